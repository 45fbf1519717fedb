/*
 * Splits a constructor string into the component texts of a UrlPatternInit by walking the lenient
 * pattern tokens with a small state machine. run advances index_ over the tokens, while step
 * decides, per section, which literal character ends the current component. change stores the text
 * from component_start_ up to the current token, fills the components the string skipped, and
 * moves to the next section. rewind and rewind_to return to component_start_, so the same tokens
 * are read again under another section. Tokens inside "{...}" groups are passed over so they never
 * switch sections, and parse_constructor_string rejects a result without a protocol.
 */
#include "url/url_pattern_init.hpp"

#include <vector>

#include "url/component_encoders.hpp"
#include "url/pattern_component.hpp"
#include "url/pattern_tokenizer.hpp"

namespace duskhaven::url {
namespace {

// The enumerators follow the order of the components in the string; fill_skipped compares their
// numeric values.
enum class Section { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

// Compiles the protocol text as a pattern and asks whether it can match a special scheme. A text
// that fails to compile counts as not special.
bool protocol_matches_special_scheme(std::string_view protocol) {
  auto component = PatternComponent::compile(protocol, {}, canonicalize_protocol);
  return component && matches_special_scheme(*component);
}

class ConstructorStringParser {
public:
  ConstructorStringParser(std::string_view input, std::vector<Token> tokens) : input_(input), tokens_(std::move(tokens)) {}

  UrlPatternInit run() {
    // Each pass starts with increment_ at 1. change and rewind set it to 0, so the loop does not
    // step past the token they placed index_ on.
    while (index_ < tokens_.size()) {
      increment_ = 1;
      if (tokens_[index_].type == TokenType::end) {
        if (section_ == Section::init) {
          // No protocol: the whole string is a path, search or hash.
          rewind();
          // Only the first token decides. For example, "#x" leads to change(hash, 1) and ends with
          // hash "x".
          if (is_char(index_, "#")) change(Section::hash, 1);
          else if (is_search_prefix()) change(Section::search, 1);
          else change(Section::pathname, 0);
          index_ += increment_;
          continue;
        }
        if (section_ == Section::authority) {
          rewind_to(Section::hostname);
          index_ += increment_;
          continue;
        }
        // Any other section is closed by the end token, which stores its text.
        change(Section::done, 0);
        break;
      }
      // Inside a group only a closing token matters. It lowers the depth and still falls through
      // to step, where it matches no literal character.
      if (group_depth_ > 0) {
        if (tokens_[index_].type == TokenType::close) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      if (tokens_[index_].type == TokenType::open) {
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      step();
      index_ += increment_;
    }
    // A string that names a hostname but no port gets port "", so it matches only URLs without a
    // port, rather than the "*" a missing port would become.
    if (result_.hostname && !result_.port) result_.port = "";
    return std::move(result_);
  }

private:
  // An index past the end falls back to the last token, so look-aheads such as index_ + 2 stay
  // inside the vector. tokens_ must not be empty.
  const Token& safe_token(std::size_t index) const { return index < tokens_.size() ? tokens_[index] : tokens_.back(); }

  // A literal character of the constructor string, as opposed to pattern syntax.
  bool is_char(std::size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    return token.value == value && (token.type == TokenType::char_ || token.type == TokenType::escaped_char ||
                                    token.type == TokenType::invalid_char);
  }

  // '?' opens the search unless it is a modifier of the group before it.
  bool is_search_prefix() const {
    if (is_char(index_, "?")) return true;
    // A '?' that is not a plain character is a modifier token. It opens the search only at the
    // start, or when it follows no name, group close or asterisk it could modify.
    if (tokens_[index_].value != "?") return false;
    if (index_ == 0) return true;
    const TokenType previous = safe_token(index_ - 1).type;
    return !(previous == TokenType::name || previous == TokenType::close || previous == TokenType::asterisk);
  }

  void step() {
    switch (section_) {
      case Section::init:
        // A ':' means the text read so far is a protocol. Rewinding reads it again under the
        // protocol section.
        if (is_char(index_, ":")) rewind_to(Section::protocol);
        break;
      case Section::protocol:
        if (is_char(index_, ":")) {
          protocol_is_special_ = protocol_matches_special_scheme(component_text());
          // The skip of 3 passes over ':' and "//". A special protocol opens the authority even
          // without "//", skipping only ':'. Otherwise the rest starts an opaque pathname.
          if (is_char(index_ + 1, "/") && is_char(index_ + 2, "/")) change(Section::authority, 3);
          else if (protocol_is_special_) change(Section::authority, 1);
          else change(Section::pathname, 1);
        }
        break;
      case Section::authority:
        // The authority section only looks ahead. On '@' it rewinds to read user info; on a host
        // terminator it rewinds to read the hostname.
        if (is_char(index_, "@")) rewind_to(Section::username);
        else if (is_char(index_, "/") || is_search_prefix() || is_char(index_, "#")) rewind_to(Section::hostname);
        break;
      case Section::username:
        if (is_char(index_, ":")) change(Section::password, 1);
        else if (is_char(index_, "@")) change(Section::hostname, 1);
        break;
      case Section::password:
        if (is_char(index_, "@")) change(Section::hostname, 1);
        break;
      case Section::hostname:
        // Brackets are counted so that a ':' inside "[::1]" does not start the port.
        if (is_char(index_, "[")) ++bracket_depth_;
        else if (is_char(index_, "]")) --bracket_depth_;
        else if (is_char(index_, ":") && bracket_depth_ == 0) change(Section::port, 1);
        else after_host(true);
        break;
      case Section::port: after_host(true); break;
      case Section::pathname: after_host(false); break;
      case Section::search:
        if (is_char(index_, "#")) change(Section::hash, 1);
        break;
      case Section::hash:
      case Section::done: break;
    }
  }

  // The moves out of the hostname, port and pathname sections.
  void after_host(bool pathname_may_start) {
    // A '/' starts the pathname and stays part of it, so it is not skipped. '?' and '#' are
    // skipped, leaving them out of the search and hash texts.
    if (pathname_may_start && is_char(index_, "/")) change(Section::pathname, 0);
    else if (is_search_prefix()) change(Section::search, 1);
    else if (is_char(index_, "#")) change(Section::hash, 1);
  }

  std::optional<std::string>* slot(Section section) {
    switch (section) {
      case Section::protocol: return &result_.protocol;
      case Section::username: return &result_.username;
      case Section::password: return &result_.password;
      case Section::hostname: return &result_.hostname;
      case Section::port: return &result_.port;
      case Section::pathname: return &result_.pathname;
      case Section::search: return &result_.search;
      case Section::hash: return &result_.hash;
      default: return nullptr;
    }
  }

  std::string component_text() const {
    const std::size_t start = safe_token(component_start_).index;
    // The text runs from the input offset of the component's first token up to, but not including,
    // the current token.
    return std::string(input_.substr(start, tokens_[index_].index - start));
  }

  // Stores the current section's text and moves past skip delimiter tokens. The start of the next
  // component is marked there, and increment_ 0 keeps run from stepping past it.
  void change(Section next, std::size_t skip) {
    if (auto* current = slot(section_)) *current = component_text();
    // Leaving init, or closing the string with done, fills nothing.
    if (section_ != Section::init && next != Section::done) fill_skipped(next);
    section_ = next;
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
  }

  // Components between the one just left and the next one that the string skipped are empty.
  void fill_skipped(Section next) {
    const auto before = [](Section a, Section b) { return static_cast<int>(a) < static_cast<int>(b); };
    if (before(section_, Section::hostname) && !before(next, Section::port) && !result_.hostname) result_.hostname = "";
    if (before(section_, Section::pathname) && !before(next, Section::search) && !result_.pathname) {
      result_.pathname = protocol_is_special_ ? "/" : "";
    }
    if (before(section_, Section::search) && next == Section::hash && !result_.search) result_.search = "";
  }

  // Returns to the first token of the current component, so it is read again; increment_ 0 keeps
  // that token from being skipped.
  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }

  void rewind_to(Section section) {
    rewind();
    section_ = section;
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  Section section_ = Section::init;
  std::size_t index_ = 0;
  std::size_t increment_ = 1;
  std::size_t component_start_ = 0;
  int group_depth_ = 0;
  int bracket_depth_ = 0;
  bool protocol_is_special_ = false;
};

} // namespace

std::expected<UrlPatternInit, ParseError> parse_constructor_string(std::string_view input) {
  auto tokens = tokenize_pattern(input, TokenizePolicy::lenient);
  if (!tokens) return std::unexpected(tokens.error());
  UrlPatternInit init = ConstructorStringParser(input, std::move(*tokens)).run();
  if (!init.protocol) return std::unexpected(ParseError{"relative URL pattern without a base URL"});
  return init;
}

} // namespace duskhaven::url
