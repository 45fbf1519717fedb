#pragma once
// Glob patterns over a whole text, case-sensitive: '*' matches any run of characters ('/' too),
// '?' any one character, "[...]" one character of a set ("[!...]" outside it, "a-z" ranges).
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace duskhaven::context {

class Glob {
 public:
  static std::expected<Glob, std::string> compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  struct Token {
    enum class Kind { literal, any_one, any_run, set } kind;
    std::string chars;  // literal text, or the set as ranges: pairs of first and last character
    bool negated = false;
  };

  std::string text_;
  std::vector<Token> tokens_;
};

} // namespace duskhaven::context
