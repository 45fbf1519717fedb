#pragma once
// Where a command invocation comes from: the shell's own local content, or a remote page.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace duskhaven::context {

struct InvocationOrigin {
  bool local = false;
  std::optional<url::Url> url;  // the parsed origin; absent when it was no URL (it then matches no pattern)

  // Local content: the origin of one of the shell's own custom schemes. The embedded front end has
  // no address of its own (the gateway serves it, and its pages are remote), so these schemes are
  // the whole of the local content.
  static InvocationOrigin classify(std::string_view origin, std::span<const std::string_view> custom_schemes);
};

} // namespace duskhaven::context
