#pragma once
// Finding the inline scripts of an HTML page at build time.
#include <string>
#include <string_view>
#include <vector>

namespace duskhaven::tools {

// The text content of every non-empty script element of the page, in document order, as a
// browser reads it (and hashes it for the policy): CR LF and lone CR become LF, as HTML's input
// preprocessing makes them. Comments are skipped; a script that never closes runs to the end
// of the page.
std::vector<std::string> inline_scripts(std::string_view html);

} // namespace duskhaven::tools
