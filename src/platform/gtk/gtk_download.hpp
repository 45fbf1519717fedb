#pragma once
// Downloads in the user's download folder, never over a file they did not write.
#include <webkit2/webkit2.h>

namespace duskhaven::platform::gtk {

// Takes over a download WebKit has just started. Unless `accepted` it is cancelled before any
// byte is written. Otherwise it is written under a temporary name in the download folder and,
// once complete, renamed to the name the response suggests, made unique when taken; a failed or
// cancelled download leaves nothing.
void take_download(WebKitDownload* download, bool accepted);

} // namespace duskhaven::platform::gtk
