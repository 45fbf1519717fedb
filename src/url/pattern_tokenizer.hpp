#pragma once
// The tokenizer of URL pattern strings.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.hpp"

namespace duskhaven::url {

enum class TokenType { open, close, name, char_, escaped_char, other_modifier, asterisk, end, invalid_char };

struct Token {
  TokenType type;
  std::size_t index;  // where the token starts in the input
  std::string value;  // the name without ':', the escaped character without '\'
};

// strict: a malformed escape or name fails; lenient: it becomes an invalid_char token.
enum class TokenizePolicy { strict, lenient };

// Regular-expression groups "(...)" are not supported and always fail.
std::expected<std::vector<Token>, ParseError> tokenize_pattern(std::string_view input, TokenizePolicy policy);

} // namespace duskhaven::url
