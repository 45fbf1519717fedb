#pragma once
// The content security policy of the web client's HTML pages.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_store.hpp"

namespace duskhaven::context {

// One directive with its sources as one text, separated by single blanks.
struct CspDirective {
  std::string name;
  std::string sources;
};

// The configured directives, in the order the header renders them.
using CspDirectives = std::vector<CspDirective>;

extern const CspDirectives CSP_DIRECTIVES;
// Directives the page step leaves exactly as configured.
extern const std::vector<std::string> CSP_FROZEN_DIRECTIVES;

// Markers a page build may write into nonce attributes; each is replaced by a fresh nonce.
inline constexpr std::string_view SCRIPT_NONCE_PLACEHOLDER = "{{DUSKHAVEN_SCRIPT_NONCE}}";
inline constexpr std::string_view STYLE_NONCE_PLACEHOLDER = "{{DUSKHAVEN_STYLE_NONCE}}";

struct PolicyPage {
  std::string page;    // the page with its placeholders filled
  std::string policy;  // the Content-Security-Policy header value
};

class ContentSecurityPolicy {
 public:
  explicit ContentSecurityPolicy(CspDirectives directives = CSP_DIRECTIVES,
                                 std::vector<std::string> frozen = CSP_FROZEN_DIRECTIVES);

  // Fills nonce placeholders with nonces from the OS random source, adds "'self'", the nonces
  // and the hashes to script-src and style-src (unless frozen) and renders the header text.
  // Composed afresh on every call; the configured directives never change.
  PolicyPage apply_csp_to_page(std::string page, std::span<const CspHash> hashes) const;

 private:
  CspDirectives directives_;
  std::vector<std::string> frozen_;
};

} // namespace duskhaven::context
