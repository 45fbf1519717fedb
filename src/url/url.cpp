#include "url/url.hpp"

namespace duskhaven::url {

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (path.starts_with("//")) {
    // Without the "/." a first empty segment would read back as an authority.
    out += "/.";
  }
  out += path_and_query();
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::path_and_query() const {
  return query ? path + "?" + *query : path;
}

} // namespace duskhaven::url
