/*
 * Checks the glob matcher on literal, starred and empty patterns, and check_permission's deny
 * precedence, scope collection order and refusal text.
 */
#include "framework/permissions.hpp"

#include <gtest/gtest.h>

namespace lornavi::framework {
namespace {

TEST(Glob, Matching) {
  // The "*a*a*a*a*b" text has no 'b', so every star's back-tracking fails and the result must be
  // false.
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"*", "", true},
      {"*", "anything", true},
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"tel:*", "tel:+381 11 123", true},
      {"tel:*", "TEL:123", false},
      {"https://a.example/*", "https://a.example/", true},
      {"https://a.example/*", "https://a.example", false},
      {"https://a.example/*", "https://a.example.evil/x", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*a*a*a*a*b", std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), false},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& [pattern, text, expected] : cases) {
    EXPECT_EQ(glob_match(pattern, text), expected) << pattern << " ~ " << text;
  }
}

TEST(CheckPermission, DeniedWinsAndScopesCollect) {
  ResolvedTable table;
  table.allowed["plugin:x|y"] = {Grant{"main", {}, 1}, Grant{"ma*", {}, 2}, Grant{"other", {}, 3}};
  table.denied["plugin:x|y"] = {Grant{"main-blocked", {}, std::nullopt}};
  table.scopes[1] = Scope{{json::object{{"url", "a"}}}, {}};
  table.scopes[2] = Scope{{json::object{{"url", "b"}}}, {}};
  table.global_scopes["x"] = Scope{{json::object{{"url", "g"}}}, {}};

  // "main" matches the grants "main" and "ma*" but not "other", so scopes 1 and 2 come in grant
  // order, with the global scope of plugin "x" last.
  auto main = check_permission(table, "plugin:x|y", "main");
  ASSERT_TRUE(main);
  ASSERT_EQ(main->scopes.size(), 3u);  // scope 1, scope 2, the global scope
  EXPECT_EQ(main->scopes[0], &table.scopes[1]);
  EXPECT_EQ(main->scopes[1], &table.scopes[2]);
  EXPECT_EQ(main->scopes[2], &table.global_scopes["x"]);

  // "main-blocked" also matches the "ma*" allow grant, yet the deny grant wins; "notification"
  // matches no grant, and "plugin:x|z" has no entry at all.
  EXPECT_FALSE(check_permission(table, "plugin:x|y", "main-blocked"));
  EXPECT_FALSE(check_permission(table, "plugin:x|y", "notification"));
  EXPECT_FALSE(check_permission(table, "plugin:x|z", "main"));
  EXPECT_EQ(check_permission(table, "plugin:x|z", "main").error(),
            "plugin:x|z not allowed. No permission of the window `main` allows this command");
}

}  // namespace
}  // namespace lornavi::framework
