/*
 * Checks the argument readers against their exact error texts. The first test covers the edges of
 * optional_u32's range and the kinds it rejects. The second shows that a present null counts as a
 * value for lookup but is a type error for the required readers. The third shows that reading
 * several arguments together through all_of_as reports the first argument's failure.
 */
#include "framework/args.hpp"

#include <gtest/gtest.h>

#include "framework/command.hpp"

namespace lornavi::framework::args {
namespace {

Invoke call_with(std::string_view args_json) {
  Invoke call;
  call.command = "cmd";
  // Every call is named "cmd", which is why each expected text says for command `cmd`, and the
  // body is always an object, never bytes.
  call.body = json::parse(args_json).as_object();
  return call;
}

TEST(Args, OptionalU32Bounds) {
  struct Case {
    std::string_view args;
    std::optional<std::uint32_t> value;
    std::string_view error;  // empty: accepted
  };
  // 4294967295 is 2^32 - 1, the largest accepted value, and 4294967296 is the first value
  // rejected. 18446744073709551615 goes through the unsigned-integer branch. 15.0 and 1e3 parse as
  // floating point even though they are whole numbers, and their descriptions use the shortest
  // form.
  const Case cases[] = {
      {"{}", std::nullopt, ""},
      {R"({"n":null})", std::nullopt, ""},
      {R"({"n":0})", 0u, ""},
      {R"({"n":4294967295})", 4294967295u, ""},
      {R"({"n":4294967296})", std::nullopt,
       "invalid args `n` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
      {R"({"n":18446744073709551615})", std::nullopt,
       "invalid args `n` for command `cmd`: invalid value: integer `18446744073709551615`, "
       "expected u32"},
      {R"({"n":-1})", std::nullopt,
       "invalid args `n` for command `cmd`: invalid value: integer `-1`, expected u32"},
      {R"({"n":15.0})", std::nullopt,
       "invalid args `n` for command `cmd`: invalid type: floating point `15`, expected u32"},
      {R"({"n":1e3})", std::nullopt,
       "invalid args `n` for command `cmd`: invalid type: floating point `1000`, expected u32"},
      {R"({"n":true})", std::nullopt,
       "invalid args `n` for command `cmd`: invalid type: boolean `true`, expected u32"},
  };
  for (const auto& c : cases) {
    auto result = optional_u32(call_with(c.args), "n");
    if (c.error.empty()) {
      // ASSERT ends the test at the first bad case, so the value of a failed result is never read.
      ASSERT_TRUE(result) << c.args << ": " << result.error();
      EXPECT_EQ(*result, c.value) << c.args;
    } else {
      ASSERT_FALSE(result) << c.args;
      // The whole text is compared, so any change to invalid_args, type_mismatch or describe shows
      // up here.
      EXPECT_EQ(result.error(), c.error) << c.args;
    }
  }
}

TEST(Args, PresentNullIsAValueForLookupButNotForRequiredKinds) {
  auto call = call_with(R"({"k":null})");
  auto found = lookup(call, "k");
  ASSERT_TRUE(found);
  EXPECT_TRUE((*found)->is_null());
  EXPECT_EQ(required_bool(call, "k").error(),
            "invalid args `k` for command `cmd`: invalid type: null, expected a boolean");
  EXPECT_EQ(required_string(call_with(R"({"k":"a\"b"})"), "k").value(), "a\"b");
  // call_with sets no window, so the window reader fails with its fixed text.
  EXPECT_EQ(window(call).error(), "current webview is not a WebviewWindow");
}

TEST(Args, ArgumentsReadTogetherReportTheFirstFailureInOrder) {
  struct Pair {
    bool first;
    std::string second;
  };
  auto read = [](std::string_view json) {
    const Invoke call = call_with(json);
    return all_of_as<Pair>(required_bool(call, "a"), required_string(call, "b"));
  };
  auto both = read(R"({"a":true,"b":"x"})");
  ASSERT_TRUE(both.has_value()) << both.error();
  EXPECT_TRUE(both->first);
  EXPECT_EQ(both->second, "x");
  // Both wrong: the error is the first argument's, whatever order the readers ran in.
  auto neither = read(R"({"a":1,"b":2})");
  ASSERT_FALSE(neither.has_value());
  EXPECT_NE(neither.error().find("`a`"), std::string::npos) << neither.error();
  // Only "b" is wrong here, so the error must name `b`: a first reader that passes must not hide
  // the second reader's failure.
  auto second = read(R"({"a":false,"b":2})");
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().find("`b`"), std::string::npos) << second.error();
}

}  // namespace
}  // namespace lornavi::framework::args
