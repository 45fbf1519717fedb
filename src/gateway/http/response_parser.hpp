#pragma once
// The parser of the service's responses.
#include "gateway/http/bounded_parser.hpp"

namespace duskhaven::gateway {

using ResponseParser = BoundedParser<false>;

} // namespace duskhaven::gateway
