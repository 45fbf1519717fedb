#pragma once
// The content security policy of the web client's HTML pages.
#include <array>
#include <cstddef>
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

// The policy of one page with its hashes, every constant piece rendered ahead: a call only
// draws the nonces and joins the pieces, so a page with many hashes costs a copy, not a
// composition.
class PagePolicy {
 public:
  // Fills nonce placeholders with nonces from the OS random source and renders the header
  // text with "'self'", the nonces and the hashes in script-src and style-src (unless frozen).
  // Composed afresh on every call.
  PolicyPage apply_csp_to_page(std::string page) const;

 private:
  friend class ContentSecurityPolicy;

  // The header text for one combination of kinds that got nonces: the nonces of each kind
  // go between two texts.
  struct Rendering {
    std::vector<std::string> texts;  // one more than places
    std::vector<HashKind> places;    // in header order
    std::size_t size = 0;            // of the texts together
  };
  static std::size_t rendering_index(bool script_nonces, bool style_nonces) {
    return (script_nonces ? 1 : 0) + (style_nonces ? 2 : 0);
  }

  std::array<Rendering, 4> renderings_;  // by rendering_index
  bool fills_script_ = false;            // script-src not frozen
  bool fills_style_ = false;             // style-src not frozen
};

class ContentSecurityPolicy {
 public:
  explicit ContentSecurityPolicy(CspDirectives directives = CSP_DIRECTIVES,
                                 std::vector<std::string> frozen = CSP_FROZEN_DIRECTIVES);

  // The policy of a page whose scripts and styles have these hashes (in order); the
  // configured directives never change.
  PagePolicy prepare_page(std::span<const CspHash> hashes) const;

 private:
  bool is_frozen(std::string_view name) const;
  PagePolicy::Rendering render(std::span<const CspHash> hashes, bool script_nonces, bool style_nonces) const;

  CspDirectives directives_;
  std::vector<std::string> frozen_;
};

} // namespace duskhaven::context
