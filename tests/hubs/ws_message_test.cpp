// The bridge's message conversion in both directions.
#include <gtest/gtest.h>

#include "gateway/hubs/ws_message.hpp"

namespace duskhaven::gateway {
namespace {

using Kind = WsMessage::Kind;

// Each read message is converted in both directions. Data, ping and pong messages keep their kind
// and payload. A close keeps its kind but loses its code and reason. A raw frame gives no browser
// message.
TEST(WsMessageConversion, DataAndControlsPassUnchangedClosesLoseCodeAndReason) {
  const struct {
    WsMessage read;
    std::optional<WsMessage> to_browser;  // to_service is the same but for raw frames
  } cases[] = {
      {{Kind::text, "héllo", std::nullopt}, WsMessage{Kind::text, "héllo", std::nullopt}},
      {{Kind::binary, std::string_view("\0\xff", 2), std::nullopt},
       WsMessage{Kind::binary, std::string_view("\0\xff", 2), std::nullopt}},
      {{Kind::ping, "p", std::nullopt}, WsMessage{Kind::ping, "p", std::nullopt}},
      {{Kind::pong, "", std::nullopt}, WsMessage{Kind::pong, "", std::nullopt}},
      {{Kind::close, "going away", 1008}, WsMessage{Kind::close, "", std::nullopt}},
      {{Kind::close, "", std::nullopt}, WsMessage{Kind::close, "", std::nullopt}},
      {{Kind::raw_frame, "frame", std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto to_browser = to_browser_message(c.read);
    ASSERT_EQ(to_browser.has_value(), c.to_browser.has_value());
    // When no browser message is expected, the service-side conversion is not checked for that
    // case.
    if (!to_browser) continue;
    // Both conversions are compared with the same expected message, which is why one expected
    // field serves both directions.
    for (const WsMessage& converted : {*to_browser, to_service_message(c.read)}) {
      EXPECT_EQ(converted.kind, c.to_browser->kind);
      EXPECT_EQ(converted.payload, c.to_browser->payload);
      EXPECT_EQ(converted.close_code, c.to_browser->close_code);
    }
  }
}

} // namespace
} // namespace duskhaven::gateway
