#include "backend/gateway/realtime.hpp"

#include <gtest/gtest.h>

#include <string>

using lornavi::gateway::PushTexts;

// A change's pushes are shared between sockets only when everything that differs between them
// is equal; a wrong hit would hand one socket another's topic or binding ids.
TEST(PushTexts, SharesATextOnlyForTheSameKey) {
  PushTexts texts;
  int made = 0;
  const auto make = [&](const std::string& key) {
    return texts.get(key, [&] {
      ++made;
      return "text of " + key;
    });
  };
  const auto first = make("1+1\nrealtime:a\n[1]");
  EXPECT_EQ(make("1+1\nrealtime:a\n[1]"), first);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(*make("1+1\nrealtime:a\n[2]"), "text of 1+1\nrealtime:a\n[2]");
  EXPECT_EQ(made, 2);
  // Past the variants it keeps, every key still gets its own text.
  for (int i = 0; i < 40; ++i) {
    const std::string key = "2-\nrealtime:" + std::to_string(i) + "\n[1]";
    EXPECT_EQ(*make(key), "text of " + key);
    EXPECT_EQ(*make(key), "text of " + key);
  }
  EXPECT_EQ(made, 2 + 14 + 2 * 26);
}
