/*
 * Compiles one component of a URL pattern in three steps. The tokenizer's tokens are grouped into
 * parts: fixed text, named or numbered segment wildcards, and full wildcards, each with prefix,
 * suffix and modifier. Fixed text is canonicalised by the component's encoder. The parts then
 * become an anchored ECMAScript regular expression held by PatternComponent.
 * matches_special_scheme tests a compiled protocol component against each special scheme.
 */
#include "url/pattern_component.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "url/pattern_tokenizer.hpp"
#include "url/schemes.hpp"

namespace duskhaven::url {
namespace {

std::string escape_regexp(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Every regular expression metacharacter, and '/', gets a backslash.
    if (std::string_view{".+*?^${}()[]|/\\"}.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string segment_wildcard(const ComponentOptions& options) {
  // Segment wildcards stop at the component's delimiter; without one they match any character.
  // Either way they match lazily and take at least one character.
  return options.delimiter.empty() ? "[\\s\\S]+?" : "[^" + escape_regexp(options.delimiter) + "]+?";
}

std::string_view modifier_text(PartModifier modifier) {
  switch (modifier) {
    case PartModifier::none: return "";
    case PartModifier::optional: return "?";
    case PartModifier::zero_or_more: return "*";
    case PartModifier::one_or_more: return "+";
  }
  return "";
}

class PatternParser {
public:
  PatternParser(std::vector<Token> tokens, const ComponentOptions& options, const ComponentEncoder& encode)
      : tokens_(std::move(tokens)), options_(options), encode_(encode) {}

  // Each pass handles one construct: a name or "*" with an optional one-character prefix, plain or
  // escaped text, a "{...}" group, or the end token. Anything else is an error.
  std::expected<std::vector<PatternPart>, ParseError> run() {
    while (index_ < tokens_.size()) {
      const Token* char_token = consume(TokenType::char_);
      const Token* name_token = consume(TokenType::name);
      const Token* wildcard = name_token ? nullptr : consume(TokenType::asterisk);
      if (name_token || wildcard) {
        std::string prefix = char_token ? char_token->value : "";
        // Only a prefix equal to the component's prefix is attached to the wildcard; any other
        // character joins the preceding fixed text. For example, with prefix "/", "/:id" gives a
        // part with prefix "/", while "-:id" keeps "-" as fixed text.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_fixed_ += prefix;
          prefix.clear();
        }
        // Fixed text gathered so far becomes its own part first, so parts stay in pattern order.
        if (auto failed = flush_pending_fixed()) return std::unexpected(*failed);
        if (auto failed = add_part(prefix, name_token, wildcard, "", consume_modifier())) return std::unexpected(*failed);
        continue;
      }
      // A character consumed above without a following name or asterisk is fixed text here.
      const Token* fixed = char_token ? char_token : consume(TokenType::escaped_char);
      if (fixed) {
        pending_fixed_ += fixed->value;
        continue;
      }
      if (consume(TokenType::open)) {
        const std::string prefix = consume_text();
        name_token = consume(TokenType::name);
        wildcard = name_token ? nullptr : consume(TokenType::asterisk);
        const std::string suffix = consume_text();
        if (!consume(TokenType::close)) return std::unexpected(ParseError{"unclosed '{' in pattern"});
        if (auto failed = add_part(prefix, name_token, wildcard, suffix, consume_modifier())) {
          return std::unexpected(*failed);
        }
        continue;
      }
      if (auto failed = flush_pending_fixed()) return std::unexpected(*failed);
      // Reaching here without an end token means a token no construct accepts, such as a stray
      // close or modifier.
      if (!consume(TokenType::end)) return std::unexpected(ParseError{"unexpected '" + tokens_[index_].value + "' in pattern"});
    }
    return std::move(parts_);
  }

private:
  using Result = std::optional<ParseError>;

  const Token* consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }

  const Token* consume_modifier() {
    const Token* token = consume(TokenType::other_modifier);
    // An asterisk directly after a part is read as its "*" modifier, not as a new wildcard.
    return token ? token : consume(TokenType::asterisk);
  }

  std::string consume_text() {
    std::string text;
    for (;;) {
      const Token* token = consume(TokenType::char_);
      if (!token) token = consume(TokenType::escaped_char);
      if (!token) return text;
      text += token->value;
    }
  }

  std::expected<std::string, ParseError> encoded(std::string_view text) const {
    if (text.empty()) return std::string{};
    return encode_(text);
  }

  Result flush_pending_fixed() {
    if (pending_fixed_.empty()) return {};
    // std::exchange empties the buffer while passing its text on, so no text is left pending even
    // when encoding fails.
    auto value = encoded(std::exchange(pending_fixed_, {}));
    if (!value) return value.error();
    parts_.push_back(PatternPart{PartType::fixed_text, std::move(*value), PartModifier::none, "", "", ""});
    return {};
  }

  Result add_part(const std::string& prefix, const Token* name_token, const Token* wildcard, const std::string& suffix,
                  const Token* modifier_token) {
    PartModifier modifier = PartModifier::none;
    if (modifier_token) {
      modifier = modifier_token->value == "?"   ? PartModifier::optional
                 : modifier_token->value == "*" ? PartModifier::zero_or_more
                                                : PartModifier::one_or_more;
    }
    // A group with no name, no wildcard and no modifier, like "{abc}", is plain text and joins the
    // pending fixed text.
    if (!name_token && !wildcard && modifier == PartModifier::none) {
      pending_fixed_ += prefix;
      return {};
    }
    if (auto failed = flush_pending_fixed()) return failed;
    // A text-only group with a modifier, e.g. "{abc}?", becomes one fixed part carrying that
    // modifier. An empty group is dropped.
    if (!name_token && !wildcard) {
      if (prefix.empty()) return {};
      auto value = encoded(prefix);
      if (!value) return value.error();
      parts_.push_back(PatternPart{PartType::fixed_text, std::move(*value), modifier, "", "", ""});
      return {};
    }
    // Unnamed parts are numbered from 0 in order of appearance. Every name, given or numbered,
    // must differ from those of the parts already added.
    const std::string name = name_token ? name_token->value : std::to_string(next_numeric_name_++);
    if (std::ranges::any_of(parts_, [&](const PatternPart& part) { return part.name == name; })) {
      return ParseError{"duplicate group name '" + name + "' in pattern"};
    }
    auto encoded_prefix = encoded(prefix);
    if (!encoded_prefix) return encoded_prefix.error();
    auto encoded_suffix = encoded(suffix);
    if (!encoded_suffix) return encoded_suffix.error();
    parts_.push_back(PatternPart{wildcard ? PartType::full_wildcard : PartType::segment_wildcard, "", modifier, name,
                                 std::move(*encoded_prefix), std::move(*encoded_suffix)});
    return {};
  }

  std::vector<Token> tokens_;
  // Held by reference; parse_pattern_string uses the parser only within its own call, where both
  // arguments are alive.
  const ComponentOptions& options_;
  const ComponentEncoder& encode_;
  std::vector<PatternPart> parts_;
  std::string pending_fixed_;
  std::size_t index_ = 0;
  int next_numeric_name_ = 0;
};

} // namespace

std::expected<std::vector<PatternPart>, ParseError> parse_pattern_string(std::string_view input,
                                                                         const ComponentOptions& options,
                                                                         const ComponentEncoder& encode) {
  // Tokenizing is strict, and tokenizer errors pass through unchanged.
  auto tokens = tokenize_pattern(input, TokenizePolicy::strict);
  if (!tokens) return std::unexpected(tokens.error());
  return PatternParser(std::move(*tokens), options, encode).run();
}

std::string pattern_regexp_source(const std::vector<PatternPart>& parts, const ComponentOptions& options) {
  std::string out = "^";
  for (const PatternPart& part : parts) {
    const std::string_view modifier = modifier_text(part.modifier);
    if (part.type == PartType::fixed_text) {
      // Fixed text with a modifier is wrapped in a non-capturing group so the modifier covers all
      // of it; e.g. "abc" with "?" gives "(?:abc)?".
      out += part.modifier == PartModifier::none ? escape_regexp(part.value)
                                                 : "(?:" + escape_regexp(part.value) + ")" + std::string(modifier);
      continue;
    }
    const std::string value = part.type == PartType::full_wildcard ? ".*" : segment_wildcard(options);
    const bool repeated = part.modifier == PartModifier::zero_or_more || part.modifier == PartModifier::one_or_more;
    if (part.prefix.empty() && part.suffix.empty()) {
      // Without prefix or suffix the wildcard is one capture group, and a repeat is placed inside
      // it. For example, a segment wildcard with "+" and delimiter "/" gives "((?:[^\/]+?)+)".
      out += repeated ? "((?:" + value + ")" + std::string(modifier) + ")" : "(" + value + ")" + std::string(modifier);
    } else if (!repeated) {
      // For example, prefix "/" with "?" gives "(?:\/([^\/]+?))?", so the prefix is optional
      // together with the value.
      out += "(?:" + escape_regexp(part.prefix) + "(" + value + ")" + escape_regexp(part.suffix) + ")" +
             std::string(modifier);
    } else {
      // Repeated parts capture all repetitions in one group, placing suffix then prefix between
      // values. For zero-or-more, the whole group is then made optional.
      out += "(?:" + escape_regexp(part.prefix) + "((?:" + value + ")(?:" + escape_regexp(part.suffix) +
             escape_regexp(part.prefix) + "(?:" + value + "))*)" + escape_regexp(part.suffix) + ")";
      if (part.modifier == PartModifier::zero_or_more) out += "?";
    }
  }
  // Anchored at both ends, so a value must match the component in full.
  return out + "$";
}

std::expected<PatternComponent, ParseError> PatternComponent::compile(std::string_view pattern,
                                                                      const ComponentOptions& options,
                                                                      const ComponentEncoder& encode) {
  auto parts = parse_pattern_string(pattern, options, encode);
  if (!parts) return std::unexpected(parts.error());
  PatternComponent component;
  component.source_ = pattern_regexp_source(*parts, options);
  try {
    // ECMAScript syntax accepts the "(?:...)" groups built above. A source the library rejects
    // throws regex_error, which becomes a ParseError.
    component.regex_ = std::regex(component.source_, std::regex::ECMAScript);
  } catch (const std::regex_error& error) {
    return std::unexpected(ParseError{std::string("pattern does not compile: ") + error.what()});
  }
  return component;
}

bool matches_special_scheme(const PatternComponent& protocol) {
  // True when the protocol component matches the name of any special scheme.
  return std::ranges::any_of(special_schemes, [&](std::string_view scheme) { return protocol.matches(std::string(scheme)); });
}

} // namespace duskhaven::url
