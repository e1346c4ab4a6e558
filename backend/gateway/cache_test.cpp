#include "backend/gateway/cache.hpp"

#include <gtest/gtest.h>

namespace lornavi::gateway {
namespace {

using namespace std::chrono_literals;

TEST(ExpiringCache, EntriesExpireAreDroppedAndNeverGrowPastTheCapacity) {
  ExpiringCache<int> cache(30s, 3);
  const auto t0 = ExpiringCache<int>::Clock::now();
  cache.put("a", 1, t0);
  EXPECT_EQ(cache.get("a", t0 + 30s), 1);
  EXPECT_FALSE(cache.get("a", t0 + 31s));
  cache.put("a", 2, t0 + 31s);
  EXPECT_EQ(cache.get("a", t0 + 40s), 2);

  cache.drop("a");
  EXPECT_FALSE(cache.get("a", t0 + 40s));

  cache.put("a", 1, t0);
  cache.put("b", 2, t0);
  cache.put("c", 3, t0);
  cache.put("c", 4, t0);  // a known key replaces its entry
  EXPECT_EQ(cache.get("a", t0), 1);
  EXPECT_EQ(cache.get("c", t0), 4);
  cache.put("d", 5, t0);  // a fourth key starts over
  EXPECT_FALSE(cache.get("a", t0));
  EXPECT_EQ(cache.get("d", t0), 5);
}

}  // namespace
}  // namespace lornavi::gateway
