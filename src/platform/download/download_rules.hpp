#pragma once
// What a download may be called and who may start one; the desktop backend does the writing.
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace duskhaven::platform {

// The longest name a download gets, in bytes: room is left for " (n)" and a temporary name on
// file systems that allow 255.
inline constexpr std::size_t MAX_DOWNLOAD_NAME = 200;

// The name a response suggests, as a bare file name: its last path part (either slash), no
// leading dots or blanks, control characters as "_", at most MAX_DOWNLOAD_NAME bytes (the
// extension kept), "download" when nothing is left.
std::string download_file_name(std::string_view suggested);

// `name` for 0, else "stem (n).ext": "report.pdf", "report (1).pdf", "report (2).pdf".
std::string numbered_name(std::string_view name, unsigned n);

// Whether a download of `download` is the page's own at `home`: a URL of that origin, or a blob:
// URL made there. A data: URL names no maker: not by this rule (the window knows its page's).
bool download_of_origin(const url::Url& download, const url::Url& home);

} // namespace duskhaven::platform
