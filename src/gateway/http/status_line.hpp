#pragma once
// The status line of a response the gateway writes as text.
#include <string>
#include <string_view>

namespace duskhaven::gateway {

// The reason phrase the status code is registered with ("Not Found" for 404); empty for a code
// that has none, such as 418 or 299.
std::string_view reason_phrase(unsigned status);

// Appends "HTTP/<major>.<minor> <status> <reason>\r\n"; `version` as Beast counts it (11 is 1.1).
void append_status_line(std::string& head, unsigned version, unsigned status);

} // namespace duskhaven::gateway
