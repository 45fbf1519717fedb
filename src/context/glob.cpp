/*
 * Compiles a glob pattern into a token list once, then matches whole texts against it. compile
 * merges adjacent plain characters into one literal token, collapses star runs and stores each
 * bracket set as pairs of first and last character. matches walks those tokens over the text and
 * backtracks only to the latest star.
 */
#include "context/glob.hpp"

namespace duskhaven::context {

std::expected<Glob, std::string> Glob::compile(std::string_view pattern) {
  Glob glob;
  glob.text_ = pattern;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*') {
      // Consecutive stars match what one star matches.
      if (glob.tokens_.empty() || glob.tokens_.back().kind != Token::Kind::any_run)
        glob.tokens_.push_back({Token::Kind::any_run, {}});
    } else if (c == '?') {
      glob.tokens_.push_back({Token::Kind::any_one, {}});
    } else if (c == '[') {
      // Example: "[!a-c]" becomes a negated set with chars "ac", and a single character x is
      // stored as the pair "xx".
      Token set{Token::Kind::set, {}};
      std::size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '!') {
        set.negated = true;
        ++j;
      }
      // A ']' right after the opening bracket belongs to the set.
      std::size_t first = j;
      for (; j < pattern.size() && (pattern[j] != ']' || j == first); ++j) {
        char lo = pattern[j];
        char hi = lo;
        // A '-' forms a range only when a character other than ']' follows it, so in "[a-]" the
        // dash is a plain member of the set.
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          hi = pattern[j + 2];
          j += 2;
          if (hi < lo) return std::unexpected("invalid range in glob \"" + std::string(pattern) + "\"");
        }
        set.chars += lo;
        set.chars += hi;
      }
      // The loop ends either on the closing ']' or at the end of the pattern, and only the first
      // leaves j on a character.
      if (j >= pattern.size()) return std::unexpected("unclosed '[' in glob \"" + std::string(pattern) + "\"");
      glob.tokens_.push_back(std::move(set));
      // Parsing resumes after the ']' once the for loop's ++i runs.
      i = j;
    } else if (!glob.tokens_.empty() && glob.tokens_.back().kind == Token::Kind::literal) {
      glob.tokens_.back().chars += c;
    } else {
      glob.tokens_.push_back({Token::Kind::literal, std::string(1, c)});
    }
  }
  return glob;
}

bool Glob::matches(std::string_view text) const {
  // Greedy matching with one backtrack point: the most recent star.
  std::size_t t = 0;
  std::size_t k = 0;
  // star_token equal to the token count means no star has been seen yet, so a mismatch then fails
  // outright.
  std::size_t star_token = tokens_.size();
  std::size_t star_text = 0;
  auto step = [&](const Token& token) -> bool {
    switch (token.kind) {
      case Token::Kind::literal:
        if (text.substr(t).starts_with(token.chars)) {
          t += token.chars.size();
          return true;
        }
        return false;
      case Token::Kind::any_one:
        if (t < text.size()) {
          ++t;
          return true;
        }
        return false;
      case Token::Kind::set: {
        if (t >= text.size()) return false;
        bool in = false;
        for (std::size_t r = 0; r + 1 < token.chars.size(); r += 2)
          in = in || (text[t] >= token.chars[r] && text[t] <= token.chars[r + 1]);
        // The character must lie inside some range for a plain set, and outside every range for a
        // negated one.
        if (in == token.negated) return false;
        ++t;
        return true;
      }
      case Token::Kind::any_run:
        return true;
    }
    return false;
  };
  while (k < tokens_.size() || t < text.size()) {
    if (k < tokens_.size() && tokens_[k].kind == Token::Kind::any_run) {
      star_token = k++;
      star_text = t;
      continue;
    }
    if (k < tokens_.size() && step(tokens_[k])) {
      ++k;
      continue;
    }
    // Let the last star swallow one more character and retry from the token after it.
    if (star_token == tokens_.size() || star_text >= text.size()) return false;
    // Example: for "a*c" against "abbc", the literal "c" fails at 'b', so the star takes "b", then
    // "bb", and "c" matches at the end. When the tokens run out with text left, this same step
    // lets a trailing star absorb the rest.
    t = ++star_text;
    k = star_token + 1;
  }
  return true;
}

} // namespace duskhaven::context
