/*
 * Splits a URL pattern string into tokens in one left-to-right pass, recording the index where
 * each token starts. The policy only decides whether a malformed escape or name fails the call or
 * becomes an invalid_char token. A successful result always ends with an end token.
 */
#include "url/pattern_tokenizer.hpp"

namespace duskhaven::url {
namespace {

// Names are ASCII identifiers here: no Unicode ID_Start or ID_Continue beyond ASCII.
bool is_name_code_point(char c, bool first) {
  // A name must start with a letter, '_' or '$'; digits count only after that, so ":2a" has no
  // name.
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
  return letter || (!first && c >= '0' && c <= '9');
}

} // namespace

std::expected<std::vector<Token>, ParseError> tokenize_pattern(std::string_view input, TokenizePolicy policy) {
  std::vector<Token> tokens;
  const auto add = [&](TokenType type, std::size_t index, std::string value) {
    tokens.push_back(Token{type, index, std::move(value)});
  };
  std::size_t i = 0;
  while (i < input.size()) {
    const char c = input[i];
    const std::size_t start = i;
    // '+' and '?' share the other_modifier type, while '*', '{' and '}' each get their own.
    if (c == '*' || c == '+' || c == '?' || c == '{' || c == '}') {
      const TokenType type = c == '*' ? TokenType::asterisk
                           : c == '{' ? TokenType::open
                           : c == '}' ? TokenType::close
                                      : TokenType::other_modifier;
      add(type, start, std::string(1, c));
      ++i;
    } else if (c == '\\') {
      // A backslash as the last character has nothing to escape.
      if (i + 1 == input.size()) {
        if (policy == TokenizePolicy::strict) return std::unexpected(ParseError{"pattern ends in a lone '\\'"});
        add(TokenType::invalid_char, start, "\\");
        ++i;
        continue;
      }
      add(TokenType::escaped_char, start, std::string(1, input[i + 1]));
      i += 2;
    } else if (c == ':') {
      // The name takes the longest run of name characters: ":id2/x" gives name "id2" at index 0,
      // and '/' then starts at index 4.
      std::size_t end = i + 1;
      while (end < input.size() && is_name_code_point(input[end], end == i + 1)) ++end;
      if (end == i + 1) {
        if (policy == TokenizePolicy::strict) return std::unexpected(ParseError{"':' without a group name in pattern"});
        add(TokenType::invalid_char, start, ":");
        ++i;
        continue;
      }
      add(TokenType::name, start, std::string(input.substr(i + 1, end - i - 1)));
      i = end;
    } else if (c == '(') {
      // This fails under either policy.
      return std::unexpected(ParseError{"regular expression groups are not supported in patterns"});
    } else {
      add(TokenType::char_, start, std::string(1, c));
      ++i;
    }
  }
  // The end token's index is the input size, one past the last character.
  add(TokenType::end, input.size(), "");
  return tokens;
}

} // namespace duskhaven::url
