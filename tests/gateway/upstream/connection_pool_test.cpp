// Idle connections: reuse per origin, most recent first, gone after the idle limit.
#include <gtest/gtest.h>

#include "gateway/upstream/connection_pool.hpp"

namespace duskhaven::gateway {
namespace {

using Pool = ConnectionPool<int>;
using std::chrono::seconds;

TEST(ConnectionPool, TakesTheMostRecentIdleItemOfItsKey) {
  Pool pool(seconds(90));
  const Pool::Clock::time_point t0{};
  pool.put("a:443", 1, t0);
  pool.put("a:443", 2, t0 + seconds(1));
  pool.put("b:443", 3, t0 + seconds(2));
  EXPECT_EQ(pool.size(), 3u);
  EXPECT_EQ(pool.take("a:443", t0 + seconds(3)), 2);
  EXPECT_EQ(pool.take("a:443", t0 + seconds(3)), 1);
  EXPECT_EQ(pool.take("a:443", t0 + seconds(3)), std::nullopt);
  EXPECT_EQ(pool.take("c:443", t0), std::nullopt);
  EXPECT_EQ(pool.size(), 1u);
}

TEST(ConnectionPool, ItemsExpireAfterTheIdleLimitWithoutACountLimit) {
  Pool pool(seconds(90));
  const Pool::Clock::time_point t0{};
  for (int i = 0; i < 1000; ++i) pool.put("a:443", i, t0);
  pool.put("a:443", 1000, t0 + seconds(30));
  pool.put("b:443", 2000, t0 + seconds(60));
  EXPECT_EQ(pool.size(), 1002u);
  EXPECT_EQ(pool.next_expiry(), t0 + seconds(90));

  EXPECT_TRUE(pool.expire(t0 + seconds(89)).empty());
  EXPECT_EQ(pool.expire(t0 + seconds(90)).size(), 1000u);
  EXPECT_EQ(pool.next_expiry(), t0 + seconds(120));

  // A take never hands out an expired item and drops those it passes.
  EXPECT_EQ(pool.take("a:443", t0 + seconds(120)), std::nullopt);
  EXPECT_EQ(pool.take("b:443", t0 + seconds(149)), 2000);
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_EQ(pool.next_expiry(), std::nullopt);
}

} // namespace
} // namespace duskhaven::gateway
