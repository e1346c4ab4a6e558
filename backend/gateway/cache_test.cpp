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

// A checked token stands for its caller only up to its own expiry, and only under its exact
// text: a token that differs anywhere (another signature, a cut-off copy) is checked afresh.
TEST(TokenCache, AnswersTheExactTokenUntilItExpires) {
  TokenCache<std::string> cache(8);
  const std::int64_t now = 1'000;
  cache.put("head.claims.signature", now + 60, "caller", now);
  struct Case {
    std::string_view token;
    std::int64_t at;
    bool known;
  };
  for (const Case& c :
       {Case{"head.claims.signature", now, true}, Case{"head.claims.signature", now + 59, true},
        Case{"head.claims.signature", now + 60, false}, Case{"head.claims.signaturf", now, false},
        Case{"head.claims.signatur", now, false}, Case{"head.claims.signature ", now, false},
        Case{"", now, false}}) {
    SCOPED_TRACE(std::string(c.token) + " at " + std::to_string(c.at));
    const auto found = cache.get(c.token, c.at);
    EXPECT_EQ(found.has_value(), c.known);
    if (found) {
      EXPECT_EQ(*found, "caller");
    }
  }
}

// Tokens come from requests: a flood of distinct ones never grows the map past its capacity,
// and the expired ones are the first to go.
TEST(TokenCache, StaysWithinItsCapacityDroppingExpiredTokensFirst) {
  TokenCache<int> cache(3);
  const std::int64_t now = 1'000;
  cache.put("short", now + 10, 1, now);
  cache.put("long-a", now + 600, 2, now);
  cache.put("long-b", now + 600, 3, now);
  cache.put("long-b", now + 600, 4, now);  // a known token replaces its entry
  EXPECT_EQ(cache.size(), 3u);
  cache.put("long-c", now + 600, 5, now + 20);  // "short" has expired: only it goes
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.get("long-a", now + 20), 2);
  EXPECT_EQ(cache.get("long-b", now + 20), 4);
  EXPECT_EQ(cache.get("long-c", now + 20), 5);
  cache.put("long-d", now + 600, 6, now + 20);  // none expired: the map starts over
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_FALSE(cache.get("long-a", now + 20));
  EXPECT_EQ(cache.get("long-d", now + 20), 6);
  for (int i = 0; i < 100; ++i)
    cache.put("flood-" + std::to_string(i), now + 600, i, now + 20);
  EXPECT_LE(cache.size(), 3u);
}

}  // namespace
}  // namespace lornavi::gateway
