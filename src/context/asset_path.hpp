#pragma once
// From a raw request path to the table keys the asset lookup tries.
#include <optional>
#include <string>
#include <string_view>

namespace duskhaven::context {

// The name the path asks for: one trailing "/" dropped, percent-decoded, read as UTF-8 with
// U+FFFD for invalid bytes, one leading "/" removed; "index.html" when nothing is left.
std::string request_name(std::string path);

// The name rooted as a relative Windows-syntax path: "/" and "\" separate segments, empty and
// "." segments vanish, ".." stays. A name with a drive or UNC prefix has no key.
std::optional<std::string> make_asset_key(std::string_view name);

} // namespace duskhaven::context
