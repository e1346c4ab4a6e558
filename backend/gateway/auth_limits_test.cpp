#include "backend/gateway/auth_limits.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lornavi::gateway {
namespace {

using namespace std::chrono_literals;

constexpr AuthClock::time_point kStart{std::chrono::hours(1000)};

// `n` wrong guesses for `account` from `source`, all at `at`.
void fail(SignInThrottle& t, std::string_view account, std::string_view source, int n,
          AuthClock::time_point at = kStart) {
  for (int i = 0; i < n; ++i) {
    auto a = t.admit(account, source, at);
    ASSERT_TRUE(a) << "guess " << i << " refused";
    a->failed(at);
  }
}

TEST(AuthLimits, SourceIsRefusedAfterItsGuessesOthersAreNot) {
  SignInThrottle t;
  fail(t, "owner@x.test", "10.0.0.9", SignInThrottle::kSourceFailures);
  EXPECT_FALSE(t.admit("owner@x.test", "10.0.0.9", kStart));
  // The owner at another address, and the stranger at another account, still get a check.
  EXPECT_TRUE(t.admit("owner@x.test", "10.0.0.1", kStart));
  EXPECT_TRUE(t.admit("other@x.test", "10.0.0.9", kStart));
  // The window passes: the stranger may guess again.
  EXPECT_FALSE(t.admit("owner@x.test", "10.0.0.9", kStart + SignInThrottle::kWindow - 1s));
  EXPECT_TRUE(t.admit("owner@x.test", "10.0.0.9", kStart + SignInThrottle::kWindow));
}

TEST(AuthLimits, GuessesFromManySourcesDelayTheAccountUpToTheCap) {
  SignInThrottle t;
  struct Case {
    int failures;  // from sources of their own, before the attempt
    std::chrono::milliseconds delay;
  };
  const std::vector<Case> cases = {
      {0, 0ms},
      {SignInThrottle::kAccountFreeFailures - 1, 0ms},
      {SignInThrottle::kAccountFreeFailures, SignInThrottle::kFirstDelay},
      {SignInThrottle::kAccountFreeFailures + 1, 2 * SignInThrottle::kFirstDelay},
      {SignInThrottle::kAccountFreeFailures + 2, 4 * SignInThrottle::kFirstDelay},
      {SignInThrottle::kAccountFreeFailures + 40, SignInThrottle::kMaxDelay},
  };
  for (const auto& c : cases) {
    SignInThrottle fresh;
    for (int i = 0; i < c.failures; ++i)
      fail(fresh, "owner@x.test", "10.1.0." + std::to_string(i), 1);
    const auto a = fresh.admit("owner@x.test", "10.0.0.1", kStart);
    ASSERT_TRUE(a) << c.failures;
    EXPECT_EQ(a->delay(), c.delay) << c.failures;
  }
  // The delay ends with the window.
  fail(t, "owner@x.test", "10.0.0.9", SignInThrottle::kSourceFailures);
  fail(t, "owner@x.test", "10.0.0.8", 5);
  EXPECT_GT(t.admit("owner@x.test", "10.0.0.1", kStart)->delay(), 0ms);
  EXPECT_EQ(t.admit("owner@x.test", "10.0.0.1", kStart + SignInThrottle::kWindow)->delay(), 0ms);
}

TEST(AuthLimits, AttemptsInFlightCountUntilTheyEnd) {
  SignInThrottle t;
  std::vector<SignInThrottle::Attempt> open;
  open.reserve(SignInThrottle::kSourceFailures);
  for (int i = 0; i < SignInThrottle::kSourceFailures; ++i)
    open.push_back(*t.admit("owner@x.test", "10.0.0.9", kStart));
  // A burst of parallel guesses is not checked beyond the limit.
  EXPECT_FALSE(t.admit("owner@x.test", "10.0.0.9", kStart));
  // Attempts that end unjudged (the database was down) free their places.
  open.clear();
  EXPECT_TRUE(t.admit("owner@x.test", "10.0.0.9", kStart));
  // The right password clears this source's count.
  fail(t, "owner@x.test", "10.0.0.9", SignInThrottle::kSourceFailures - 1);
  t.admit("owner@x.test", "10.0.0.9", kStart)->succeeded();
  fail(t, "owner@x.test", "10.0.0.9", SignInThrottle::kSourceFailures - 1);
  EXPECT_TRUE(t.admit("owner@x.test", "10.0.0.9", kStart));
}

TEST(AuthLimits, OneMailPerAddressAndKindWithinTheInterval) {
  MailLimit m;
  using K = MailLimit::Kind;
  EXPECT_TRUE(m.reserve(K::recovery, "a@x.test", kStart));
  EXPECT_FALSE(m.reserve(K::recovery, "a@x.test", kStart + MailLimit::kInterval - 1s));
  EXPECT_TRUE(m.reserve(K::signup, "a@x.test", kStart));
  EXPECT_TRUE(m.reserve(K::resend, "a@x.test", kStart));
  EXPECT_TRUE(m.reserve(K::recovery, "b@x.test", kStart));
  EXPECT_TRUE(m.reserve(K::recovery, "a@x.test", kStart + MailLimit::kInterval));
  // A refused request gives its slot back; a later reservation is not given back by an earlier
  // request's refusal.
  const auto later = kStart + 5 * MailLimit::kInterval;
  EXPECT_TRUE(m.reserve(K::signup, "c@x.test", later));
  m.release(K::signup, "c@x.test", later);
  EXPECT_TRUE(m.reserve(K::signup, "c@x.test", later + 1s));
  m.release(K::signup, "c@x.test", later);
  EXPECT_FALSE(m.reserve(K::signup, "c@x.test", later + 2s));
}

}  // namespace
}  // namespace lornavi::gateway
