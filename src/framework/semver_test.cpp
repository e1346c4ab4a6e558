/*
 * Exercises parse_semver on valid and malformed inputs and checks compare_semver's precedence
 * along a strictly increasing chain of versions.
 */
#include <gtest/gtest.h>

#include "framework/context.hpp"

namespace lornavi::framework {
namespace {

TEST(SemVer, Parse) {
  auto v = parse_semver("1.2.3-rc.1+build.7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre, "rc.1");
  EXPECT_EQ(v->build, "build.7");
  // Each string breaks one rule: missing or extra parts, leading zeros, a stray prefix or space,
  // an empty or malformed identifier, or a major number beyond uint64.
  for (std::string_view bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3",
                               "1.2.3-", "1.2.3+", "1.2.3-a..b", "1.2.3-01", "1.2.3-a_b", " 1.2.3",
                               "1.2.3 ", "-1.2.3", "1.2.x", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
  EXPECT_TRUE(parse_semver("0.0.0"));
  EXPECT_TRUE(parse_semver("1.2.3-0.a-b.0x"));
  EXPECT_TRUE(parse_semver("1.2.3+001"));  // build metadata may have leading zeros
}

// The last entry's major is the largest uint64 value, the highest one that parses.
TEST(SemVer, PrecedenceChain) {
  // Each version ranks strictly below the next one.
  const char* chain[] = {"0.9.5",
                         "0.9.6-alpha",
                         "0.9.6-alpha.1",
                         "0.9.6-alpha.beta",
                         "0.9.6-beta",
                         "0.9.6-beta.2",
                         "0.9.6-beta.11",
                         "0.9.6-rc.1",
                         "0.9.6",
                         "0.9.7",
                         "0.10.0",
                         "1.0.0",
                         "2.0.0",
                         "10.0.0",
                         "18446744073709551615.0.0"};
  // Both directions are checked for each neighbour; "beta.2" before "beta.11" shows numeric rather
  // than textual ordering.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    auto a = parse_semver(chain[i]);
    auto b = parse_semver(chain[i + 1]);
    ASSERT_TRUE(a && b) << chain[i] << " " << chain[i + 1];
    EXPECT_LT(compare_semver(*a, *b), 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(compare_semver(*b, *a), 0) << chain[i + 1] << " > " << chain[i];
  }
  // Versions differing only in build metadata compare equal.
  EXPECT_EQ(compare_semver(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")), 0);
}

}  // namespace
}  // namespace lornavi::framework
