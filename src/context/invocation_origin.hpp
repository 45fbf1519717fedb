#pragma once
// Where a command invocation comes from: the shell's own local content, or a remote page.
#include <optional>
#include <string_view>

#include "url/url.hpp"

namespace duskhaven::context {

// The shell's registered custom schemes, whose pages are local content: the command bridge's own
// and the asset scheme. The embedded front end has no address of its own (the gateway serves it,
// and its pages are remote), so these schemes are the whole of the local content.
inline constexpr std::string_view LOCAL_CONTENT_SCHEMES[] = {"ipc", "asset"};

struct InvocationOrigin {
  bool local = false;
  std::optional<url::Url> url;  // the parsed origin; absent when it was no URL (it then matches no pattern)

  // `origin` is the invocation's Origin text.
  static InvocationOrigin classify(std::string_view origin);
};

} // namespace duskhaven::context
