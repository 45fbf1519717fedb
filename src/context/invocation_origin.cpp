/*
 * Unparsable Origin text yields a remote origin with no URL; otherwise the parsed scheme alone
 * decides whether the origin is local.
 */
#include "context/invocation_origin.hpp"

#include <algorithm>

namespace duskhaven::context {

InvocationOrigin InvocationOrigin::classify(std::string_view origin) {
  auto parsed = url::parse(origin);
  if (!parsed) return {};
  bool local = std::ranges::find(LOCAL_CONTENT_SCHEMES, parsed->scheme) != std::end(LOCAL_CONTENT_SCHEMES);
  return {local, std::move(*parsed)};
}

} // namespace duskhaven::context
