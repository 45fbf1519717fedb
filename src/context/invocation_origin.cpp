#include "context/invocation_origin.hpp"

#include <algorithm>

namespace duskhaven::context {

InvocationOrigin InvocationOrigin::classify(std::string_view origin,
                                            std::span<const std::string_view> custom_schemes) {
  auto parsed = url::parse(origin);
  if (!parsed) return {};
  bool local = std::ranges::find(custom_schemes, parsed->scheme) != custom_schemes.end();
  return {local, std::move(*parsed)};
}

} // namespace duskhaven::context
