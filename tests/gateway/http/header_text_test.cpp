// The byte tests of header texts, at every place of texts longer than one tested block.
#include "gateway/http/header_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace duskhaven::gateway {
namespace {

TEST(HeaderText, EachByteCountsWhereverItStands) {
  for (const std::size_t length : {0, 1, 31, 32, 33, 64, 100}) {
    std::string text;
    // The base text mixes tabs with printable ASCII from the space on, and both checks accept it;
    // each byte is then replaced in turn, so a bad byte must be caught wherever it stands.
    for (std::size_t i = 0; i < length; ++i) text += i % 7 == 3 ? '\t' : static_cast<char>(' ' + i % 95);
    EXPECT_TRUE(is_visible_ascii(text)) << length;
    EXPECT_TRUE(is_header_value(text)) << length;
    for (std::size_t at = 0; at < length; ++at) {
      // Control bytes and DEL fail both checks, while bytes from 0x80 up fail only
      // is_visible_ascii.
      const struct {
        char byte;
        bool visible_ascii;
        bool header_value;
      } cases[] = {{'\0', false, false}, {'\n', false, false}, {'\x1f', false, false},
                   {'\x7f', false, false}, {'\x80', false, true}, {'\xff', false, true}};
      for (const auto& c : cases) {
        std::string changed = text;
        changed[at] = c.byte;
        EXPECT_EQ(is_visible_ascii(changed), c.visible_ascii) << length << " " << at << " " << int(c.byte);
        EXPECT_EQ(is_header_value(changed), c.header_value) << length << " " << at << " " << int(c.byte);
      }
    }
  }
}

} // namespace
} // namespace duskhaven::gateway
