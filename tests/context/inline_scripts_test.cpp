/*
 * Tests the helpers that collect a page's inline scripts for hashing: inline_scripts returns the
 * text of each non-empty script element in order, and sha256_source puts a SHA-256 digest into the
 * CSP source form.
 */
#include "inline_scripts.hpp"

#include <gtest/gtest.h>

#include "script_hash.hpp"

namespace duskhaven::tools {
namespace {

using Scripts = std::vector<std::string>;

TEST(InlineScripts, NonEmptyScriptElementsInOrder) {
  // Empty elements, elements inside a comment and tags that only begin with "script" give nothing,
  // while an unclosed element runs to the end of the page.
  const std::pair<std::string_view, Scripts> cases[] = {
      {"<script>a()</script>", {"a()"}},
      {"<script src=\"main.js\"></script><script>b()</script>", {"b()"}},
      {"<SCRIPT type='module'>c()</Script >", {"c()"}},
      {"<script data-x=\"a>b\">d()</script>", {"d()"}},  // ">" inside a quoted attribute
      {"<script>\n  e()\n</script>", {"\n  e()\n"}},   // text content hashed as written
      {"<script>\r\n  a()\r\r\n\rb()\n\r</script>", {"\n  a()\n\n\nb()\n\n"}},  // line breaks as a browser reads them
      {"<script> </script>", {" "}},
      {"<!-- <script>no()</script> --><script>f()</script>", {"f()"}},
      {"<scripts>x</scripts><noscript>y</noscript>", {}},
      {"<script>if (a < b) g()</script><script>h()</script>", {"if (a < b) g()", "h()"}},
      {"<script>unclosed()", {"unclosed()"}},
      {"<script", {}},
      {"", {}},
  };
  for (const auto& [html, scripts] : cases) EXPECT_EQ(inline_scripts(html), scripts) << html;
}

TEST(ScriptHash, Sha256SourceForm) {
  EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

} // namespace
} // namespace duskhaven::tools
