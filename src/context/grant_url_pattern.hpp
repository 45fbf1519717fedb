#pragma once
// A remote entry's URL pattern, compiled with the grant's rule for empty parts: a missing or empty
// search or hash becomes "*", and a missing or empty path, or a path of exactly "/", becomes "*".
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace duskhaven::url {
class UrlPattern;
}

namespace duskhaven::context {

class GrantUrlPattern {
 public:
  static std::expected<GrantUrlPattern, std::string> compile(std::string_view text);

  bool matches(const url::Url& url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::shared_ptr<const url::UrlPattern> pattern_;  // compiled once, shared by copies
};

} // namespace duskhaven::context
