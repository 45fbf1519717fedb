#pragma once
// The content type of a served file: signatures first, then the request name's suffix.
#include <string_view>

namespace duskhaven::context {

// A bare media type (never a charset parameter). SVG names skip sniffing; a name whose suffix
// no rule knows is served as "text/html", as the single-page fallback does.
std::string_view content_type_for(std::string_view bytes, std::string_view request_name);

// The suffix rule alone: the text after the last "." (the whole name without one), case-sensitive.
std::string_view content_type_from_suffix(std::string_view request_name);

} // namespace duskhaven::context
