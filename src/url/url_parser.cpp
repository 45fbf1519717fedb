// The basic URL parser: a state machine over the input's bytes (UTF-8), building the URL record
// and serialising its path at the end.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "url/host.hpp"
#include "url/percent_encoding.hpp"
#include "url/schemes.hpp"
#include "url/url.hpp"

namespace duskhaven::url {
namespace {

// Bytes are read as unsigned char (0 to 255), so -1 never collides with a real byte.
constexpr int eof = -1;

enum class State {
  scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
  relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
  port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// The comparison ignores case, so "%2E" and "%2e" both count as a dot segment.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// Both "C:" and "C|" are drive letters, but only the ':' form is normalized.
bool is_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }
// "C:", "C:/x" and "C:?q" qualify; "C:x" does not, because the third character must end a segment.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || std::string_view{"/\\?#"}.find(s[2]) != std::string_view::npos;
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::string clean_input(std::string_view input) {
  // Every byte up to 0x20 counts, which covers all C0 controls and the space.
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// The URL record while parsing: the path as a list of segments unless it is opaque.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  // Segments of a hierarchical path. It stays empty when opaque_path is set.
  std::vector<std::string> path;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const { return is_special_scheme(scheme); }

  // A file URL never loses a lone normalized drive letter: with path ["C:"], ".." leaves ["C:"].
  void shorten_path() {
    if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  // Rebuilds segments from a serialized base path. "/a/b" gives ["a", "b"] and "/" gives [""]. A
  // path that has no host and no leading '/' is opaque.
  static Record from(const Url& url) {
    Record record{url.scheme, url.username, url.password, url.host, url.port, {}, {}, url.query, url.fragment};
    if (!url.host && !url.path.starts_with('/')) {
      record.opaque_path = url.path;
      return record;
    }
    for (std::size_t start = 1; start <= url.path.size();) {
      const std::size_t slash = std::min(url.path.find('/', start), url.path.size());
      record.path.push_back(url.path.substr(start, slash - start));
      start = slash + 1;
    }
    return record;
  }

  // Prefixes each segment with '/', so an empty segment list serializes as "". The call moves the
  // fields out, so the record is spent afterwards.
  Url to_url() && {
    std::string serialized_path;
    if (opaque_path) {
      serialized_path = std::move(*opaque_path);
    } else {
      for (const auto& segment : path) serialized_path += "/" + segment;
    }
    return Url{std::move(scheme), std::move(username), std::move(password), std::move(host), port,
               std::move(serialized_path), std::move(query), std::move(fragment)};
  }
};

class Parser {
public:
  // The base is turned back into segments once here, so later states can copy and shorten its
  // path.
  Parser(std::string input, const Url* base)
      : input_(std::move(input)), base_(base ? std::optional<Record>(Record::from(*base)) : std::nullopt) {}

  // The end-of-input check comes after step, so eof is delivered once. A state that reconsumes eof
  // moves the pointer back, so the loop increment presents eof again.
  std::expected<Url, ParseError> run() {
    // A state that reconsumes the end of input steps back, so the end is seen again by the next state.
    for (;; ++pointer_) {
      const int c = pointer_ < std::ssize(input_) ? static_cast<unsigned char>(input_[pointer_]) : eof;
      if (auto failed = step(c)) return std::unexpected(std::move(*failed));
      if (pointer_ >= std::ssize(input_)) break;
    }
    return std::move(url_).to_url();
  }

private:
  using Result = std::optional<ParseError>;

  static Result fail(std::string message) { return ParseError{std::move(message)}; }

  // The input after the current character, used to look one character ahead.
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? std::string_view{input_}.substr(next) : std::string_view{};
  }
  std::string_view from_pointer() const {
    return pointer_ < std::ssize(input_) ? std::string_view{input_}.substr(pointer_) : std::string_view{};
  }
  // Reconsuming lowers the pointer so that the loop's increment lands on the same character again,
  // now in the new state.
  void go(State state, bool reconsume = false) {
    state_ = state;
    if (reconsume) --pointer_;
  }
  // For special schemes a backslash counts as a slash.
  bool is_slash(int c) const { return c == '/' || (url_.special() && c == '\\'); }
  bool ends_authority(int c) const { return c == eof || c == '?' || c == '#' || is_slash(c); }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }
  // Starts an empty query or fragment and reports whether it did, so callers can stop handling c.
  bool begin_query_or_fragment(int c) {
    if (c == '?') {
      url_.query = "";
      go(State::query);
    } else if (c == '#') {
      url_.fragment = "";
      go(State::fragment);
    }
    return c == '?' || c == '#';
  }

  Result step(int c) {
    switch (state_) {
      case State::scheme_start: return scheme_start(c);
      case State::scheme: return scheme(c);
      case State::no_scheme: return no_scheme(c);
      case State::special_relative_or_authority:
        // Seeing "//" skips both slashes. Anything else, such as "http:x" against an http base, is
        // read as relative.
        if (c == '/' && remaining().starts_with('/')) {
          go(State::special_authority_ignore_slashes);
          ++pointer_;
        } else {
          go(State::relative, true);
        }
        return {};
      // The first '/' was already skipped in scheme. A second one means an authority; otherwise
      // the character is reconsumed as path.
      case State::path_or_authority: go(c == '/' ? State::authority : State::path, c != '/'); return {};
      case State::relative: relative(c); return {};
      case State::relative_slash: relative_slash(c); return {};
      case State::special_authority_slashes:
        if (c == '/' && remaining().starts_with('/')) {
          go(State::special_authority_ignore_slashes);
          ++pointer_;
        } else {
          go(State::special_authority_ignore_slashes, true);
        }
        return {};
      case State::special_authority_ignore_slashes:
        // Any run of '/' and '\' is skipped before the authority begins.
        if (c != '/' && c != '\\') go(State::authority, true);
        return {};
      case State::authority: return authority(c);
      case State::host: return host(c);
      case State::port: return port(c);
      case State::file: file(c); return {};
      case State::file_slash: file_slash(c); return {};
      case State::file_host: return file_host(c);
      case State::path_start: path_start(c); return {};
      case State::path: path(c); return {};
      case State::opaque_path: opaque_path(c); return {};
      case State::query: query(c); return {};
      case State::fragment:
        // Each byte is encoded with the fragment set as it arrives; eof leaves the fragment
        // complete.
        if (c != eof) append_percent_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        return {};
    }
    return {};
  }

  Result scheme_start(int c) {
    if (is_alpha(c)) {
      buffer_ += to_lower(c);
      go(State::scheme);
    } else {
      go(State::no_scheme, true);
    }
    return {};
  }

  Result scheme(int c) {
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += to_lower(c);
    } else if (c == ':') {
      url_.scheme = std::exchange(buffer_, {});
      if (url_.scheme == "file") {
        go(State::file);
      } else if (url_.special() && base_ && base_->scheme == url_.scheme) {
        go(State::special_relative_or_authority);
      } else if (url_.special()) {
        go(State::special_authority_slashes);
      } else if (remaining().starts_with('/')) {
        go(State::path_or_authority);
        ++pointer_;
      } else {
        url_.opaque_path = "";
        go(State::opaque_path);
      }
    } else {
      // Not a scheme after all: start over without one.
      buffer_.clear();
      go(State::no_scheme);
      // Setting -1 makes the loop's increment restart at index 0, so the whole input, such as
      // "ab/c", is read again as scheme-less.
      pointer_ = -1;
    }
    return {};
  }

  Result no_scheme(int c) {
    // A base with an opaque path can only supply a URL that is just a fragment, such as "#x".
    if (!base_ || (base_->opaque_path && c != '#')) return fail("relative URL without a base");
    if (base_->opaque_path) {
      url_.scheme = base_->scheme;
      url_.opaque_path = base_->opaque_path;
      url_.query = base_->query;
      url_.fragment = "";
      go(State::fragment);
    } else {
      go(base_->scheme == "file" ? State::file : State::relative, true);
    }
    return {};
  }

  void relative(int c) {
    url_.scheme = base_->scheme;
    if (is_slash(c)) {
      go(State::relative_slash);
      return;
    }
    copy_authority_from_base();
    url_.path = base_->path;
    url_.query = base_->query;
    if (begin_query_or_fragment(c) || c == eof) return;
    url_.query.reset();
    url_.shorten_path();
    go(State::path, true);
  }

  // Against a special base, "//" or "\\" starts a new authority; a single slash keeps the base
  // host and begins an absolute path.
  void relative_slash(int c) {
    if (url_.special() && (c == '/' || c == '\\')) {
      go(State::special_authority_ignore_slashes);
    } else if (c == '/') {
      go(State::authority);
    } else {
      copy_authority_from_base();
      go(State::path, true);
    }
  }

  // Authority text is buffered until it is known whether credentials come first. On each '@' the
  // buffer is moved into the username and password. The first ':' ever seen switches to the
  // password, and the flag stays set across later '@'s.
  Result authority(int c) {
    if (c == '@') {
      // An '@' that is not the last one becomes part of the credentials: "a@b@h" gives username
      // "a%40b". The '%' is not in the userinfo set, so "%40" stays as it is.
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char b : buffer_) {
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_percent_encoded(password_token_seen_ ? url_.password : url_.username, static_cast<unsigned char>(b),
                               EncodeSet::userinfo);
      }
      buffer_.clear();
    } else if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) return fail("credentials without a host");
      // Rewinds to just before the buffered host text, so the host state reads it again. With
      // "u@h/", the pointer moves back to '@' and the next step sees 'h'.
      pointer_ -= std::ssize(buffer_) + 1;
      buffer_.clear();
      go(State::host);
    } else {
      buffer_ += static_cast<char>(c);
    }
    return {};
  }

  Result set_host() {
    // The flag passed is whether the scheme is not special.
    auto parsed = parse_host(buffer_, !url_.special());
    if (!parsed) return std::move(parsed.error());
    url_.host = std::move(*parsed);
    buffer_.clear();
    return {};
  }

  Result host(int c) {
    // Inside brackets a ':' belongs to the IPv6 address, not to a port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return fail("missing host");
      go(State::port);
      // The state is switched before set_host, and an error from it is returned either way.
      return set_host();
    }
    if (ends_authority(c)) {
      if (url_.special() && buffer_.empty()) return fail("missing host");
      go(State::path_start, true);
      return set_host();
    }
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_ += static_cast<char>(c);
    return {};
  }

  Result port(int c) {
    if (is_digit(c)) {
      buffer_ += static_cast<char>(c);
      return {};
    }
    if (!ends_authority(c)) return fail("invalid port number");
    if (!buffer_.empty()) {
      const auto value = parse_port_number(buffer_);
      if (!value) return fail("invalid port number");
      url_.port = value == default_port(url_.scheme) ? std::nullopt : value;
      buffer_.clear();
    }
    go(State::path_start, true);
    return {};
  }

  // The host starts empty. Against a file base, "x" keeps the base host and shortens base path
  // ["d", "e"] to ["d"] before adding "x". A leading drive letter instead clears the copied path.
  void file(int c) {
    url_.scheme = "file";
    url_.host = "";
    if (c == '/' || c == '\\') {
      go(State::file_slash);
      return;
    }
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      url_.path = base_->path;
      url_.query = base_->query;
      if (begin_query_or_fragment(c) || c == eof) return;
      url_.query.reset();
      if (!starts_with_windows_drive_letter(from_pointer())) {
        url_.shorten_path();
      } else {
        url_.path.clear();
      }
    }
    go(State::path, true);
  }

  void file_slash(int c) {
    if (c == '/' || c == '\\') {
      go(State::file_host);
      return;
    }
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
          is_normalized_windows_drive_letter(base_->path[0])) {
        url_.path.push_back(base_->path[0]);
      }
    }
    go(State::path, true);
  }

  // Host bytes are buffered up to '/', '\', '?', '#' or eof. The buffer is then handled as a drive
  // letter, an empty host, or a parsed host; "localhost" becomes an empty host.
  Result file_host(int c) {
    if (!(c == eof || c == '/' || c == '\\' || c == '?' || c == '#')) {
      buffer_ += static_cast<char>(c);
      return {};
    }
    go(State::path_start, true);
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/": the drive letter is the first path segment, not a host; the buffer carries over.
      go(State::path);
      return {};
    }
    if (buffer_.empty()) {
      url_.host = "";
      return {};
    }
    if (auto failed = set_host()) return failed;
    if (url_.host == "localhost") url_.host = "";
    return {};
  }

  // For special schemes a leading '/' or '\' is consumed as the separator, and anything else is
  // reconsumed. Non-special paths may start a query or fragment here instead.
  void path_start(int c) {
    if (url_.special()) {
      go(State::path, c != '/' && c != '\\');
    } else if (!begin_query_or_fragment(c) && c != eof) {
      go(State::path, c != '/');
    }
  }

  // A segment ends at a slash, '?', '#' or eof. A dot segment that ends the path adds an empty
  // segment, so "/a/.." serializes as "/" and "/a/." as "/a/".
  void path(int c) {
    if (!(c == eof || is_slash(c) || c == '?' || c == '#')) {
      append_percent_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
      return;
    }
    if (is_double_dot(buffer_)) {
      url_.shorten_path();
      if (!is_slash(c)) url_.path.emplace_back();
    } else if (is_single_dot(buffer_)) {
      if (!is_slash(c)) url_.path.emplace_back();
    } else {
      // The first segment of a file path normalizes "C|" to "C:".
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      url_.path.push_back(buffer_);
    }
    buffer_.clear();
    begin_query_or_fragment(c);
  }

  // Bytes outside the C0 control set are kept as they are. '?' and '#' end the opaque path.
  void opaque_path(int c) {
    if (begin_query_or_fragment(c) || c == eof) return;
    if (c == ' ') {
      // A space before a query or fragment is encoded so that it cannot be trimmed off later.
      const auto rest = remaining();
      *url_.opaque_path += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
      return;
    }
    append_percent_encoded(*url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::c0_control);
  }

  // The query is buffered and encoded all at once when it ends. Special schemes also encode '\''.
  void query(int c) {
    if (c != eof && c != '#') {
      buffer_ += static_cast<char>(c);
      return;
    }
    *url_.query += percent_encode(buffer_, url_.special() ? EncodeSet::special_query : EncodeSet::query);
    buffer_.clear();
    begin_query_or_fragment(c);
  }

  std::string input_;
  std::optional<Record> base_;
  Record url_;
  State state_ = State::scheme_start;
  std::string buffer_;
  // The pointer is signed because restarting sets it to -1.
  std::ptrdiff_t pointer_ = 0;
  // These three flags belong to the authority and host states only, and are never reset during a
  // parse.
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

} // namespace

std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  // Leading and trailing controls and spaces, and all tabs and newlines, are stripped before any
  // state sees the input.
  return Parser(clean_input(input), base).run();
}

} // namespace duskhaven::url
