/*
 * Tests the updates preferences file at four levels: the text reader, the writer, loading and
 * saving on disk, and where the file lives. The reader cases run through one parameterised test.
 * Each case either compares the parsed record or expects a refusal. The file tests each get a
 * fresh folder under /tmp, made in SetUp and removed in TearDown. Together they fix which forms
 * are accepted and which refused, the compact output, that no updates.pending file is left after a
 * save, and the XDG-then-HOME folder rule.
 */
#include "updates/preferences_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

namespace lornavi::updates {
namespace {

namespace fs = std::filesystem;

// One reader case: a name used as the test name and in failure output, the exact bytes given to
// the parser, and the record it must produce.
struct ReaderCase {
  const char* name;
  std::string text;
  std::optional<Preferences> expected;  // none: the file is unusable
};
// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const ReaderCase& c, std::ostream* os) {
  *os << c.name;
}

class UpdatesPreferencesReader : public ::testing::TestWithParam<ReaderCase> {};

// A case with an expected record must parse to exactly that record, defaults included; a case
// without one must be refused.
TEST_P(UpdatesPreferencesReader, ReadsOrRefuses) {
  const auto& c = GetParam();
  auto parsed = parse_preferences(c.text);
  if (c.expected) {
    // On failure the parser's error text is shown, so a wrongly refused case says why.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, *c.expected);
  } else {
    // The streamed message is only built when the expectation fails, that is when parsed holds a
    // record, so it reads the record only when there is one.
    EXPECT_FALSE(parsed) << "accepted as " << parsed->idle_minutes << "/"
                         << parsed->postponed_until;
  }
}

// Builds an object whose unknown key x holds depth nested empty arrays; for example, depth 2 gives
// {"x":[[]]}. The reader has to skip an unknown value of that shape and still respect its nesting
// limit.
std::string nested(int depth) {
  return "{\"x\":" + std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']') + "}";
}

// Each case runs as its own test named by its name field. The defaults are 15 idle minutes and
// postponedUntil 0, so empty forms and unknown or wrongly cased keys give {15, 0}. An array fills
// idle, then postponed, in order. Values must be whole unsigned numbers: no sign, fraction,
// exponent, leading zero, string or null. Idle must fit 32 bits and postponed 64 bits, so
// 4294967295 passes and 4294967296 fails. Repeated known keys, extra array items, trailing bytes,
// a byte order mark, or malformed JSON anywhere, even inside an unknown value, refuse the whole
// text. Depth 100 passes and depth 100000 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdatesPreferencesReader,
    ::testing::Values(
        ReaderCase{"empty_object", "{}", Preferences{15, 0}},
        ReaderCase{"empty_array", "[]", Preferences{15, 0}},
        ReaderCase{"array_one", "[5]", Preferences{5, 0}},
        ReaderCase{"array_two", "[0, 99]", Preferences{0, 99}},
        ReaderCase{"any_key_order_and_unknown_nested",
                   R"({"postponedUntil":5,"idleMinutes":30,"x":{"a":[1,{"b":null}],"c":"s\"}"}})",
                   Preferences{30, 5}},
        ReaderCase{"surrounding_whitespace", " \t\r\n{\"idleMinutes\":5}\n ", Preferences{5, 0}},
        ReaderCase{"escaped_key_matches", R"({"idle\u004dinutes":5})", Preferences{5, 0}},
        ReaderCase{"keys_case_sensitive", R"({"IdleMinutes":5})", Preferences{15, 0}},
        ReaderCase{"unknown_key_repeated", R"({"x":1,"x":[true,false]})", Preferences{15, 0}},
        ReaderCase{"largest_values",
                   R"({"idleMinutes":4294967295,"postponedUntil":18446744073709551615})",
                   Preferences{4294967295u, 18446744073709551615ull}},
        ReaderCase{"repeated_idle", R"({"idleMinutes":5,"idleMinutes":5})", std::nullopt},
        ReaderCase{"repeated_postponed", R"({"postponedUntil":1,"postponedUntil":1})",
                   std::nullopt},
        ReaderCase{"array_three", "[5,0,1]", std::nullopt},
        ReaderCase{"idle_string", R"({"idleMinutes":"5"})", std::nullopt},
        ReaderCase{"idle_fraction", R"({"idleMinutes":5.0})", std::nullopt},
        ReaderCase{"idle_exponent", R"({"idleMinutes":5e0})", std::nullopt},
        ReaderCase{"idle_null", R"({"idleMinutes":null})", std::nullopt},
        ReaderCase{"idle_negative", R"({"idleMinutes":-5})", std::nullopt},
        ReaderCase{"idle_negative_zero", R"({"idleMinutes":-0})", std::nullopt},
        ReaderCase{"idle_leading_zero", R"({"idleMinutes":05})", std::nullopt},
        ReaderCase{"idle_over_32_bits", R"({"idleMinutes":4294967296})", std::nullopt},
        ReaderCase{"postponed_over_64_bits", R"({"postponedUntil":18446744073709551616})",
                   std::nullopt},
        ReaderCase{"array_element_string", R"(["5"])", std::nullopt},
        ReaderCase{"number", "5", std::nullopt}, ReaderCase{"string", "\"x\"", std::nullopt},
        ReaderCase{"null", "null", std::nullopt}, ReaderCase{"empty_file", "", std::nullopt},
        ReaderCase{"trailing_bytes", "{} x", std::nullopt},
        ReaderCase{"two_values", "{}{}", std::nullopt},
        ReaderCase{"trailing_nul", std::string("{}\0", 3), std::nullopt},
        ReaderCase{"byte_order_mark", "\xEF\xBB\xBF{}", std::nullopt},
        ReaderCase{"trailing_comma", R"({"idleMinutes":5,})", std::nullopt},
        ReaderCase{"unknown_value_malformed", R"({"x":[1,]})", std::nullopt},
        ReaderCase{"unknown_value_bad_literal", R"({"x":tru})", std::nullopt},
        ReaderCase{"control_character_in_string", "{\"x\":\"a\x01\"}", std::nullopt},
        ReaderCase{"invalid_utf8_in_string", "{\"x\":\"\xC3\"}", std::nullopt},
        ReaderCase{"lone_surrogate", R"({"x":"\udc00"})", std::nullopt},
        ReaderCase{"unterminated", R"({"idleMinutes":5)", std::nullopt},
        ReaderCase{"nesting_within_limit", nested(100), Preferences{15, 0}},
        ReaderCase{"nesting_too_deep", nested(100000), std::nullopt}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

// For valid JSON of the wrong shape (a bare number, or an array of three), the error text must
// contain struct Preferences, so the message names the record that could not be filled.
TEST(UpdatesPreferencesReaderText, NamesTheRecordForAWrongShape) {
  for (const char* text : {"5", "[1,2,3]"}) {
    auto parsed = parse_preferences(text);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().find("struct Preferences"), std::string::npos) << parsed.error();
  }
}

// The output is compact with no spaces, and idleMinutes comes before postponedUntil. The largest
// 64-bit postponed value is written out in full.
TEST(UpdatesPreferencesWriter, CompactKeysInDeclarationOrder) {
  EXPECT_EQ(serialize_preferences({5, 0}), R"({"idleMinutes":5,"postponedUntil":0})");
  EXPECT_EQ(serialize_preferences({0, 18446744073709551615ull}),
            R"({"idleMinutes":0,"postponedUntil":18446744073709551615})");
}

// Gives each file test a private folder made by mkdtemp from a /tmp pattern, removed with
// everything in it afterwards.
class UpdatesPreferencesFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lornavi-updates-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the created folder's name. The
    // ASSERT stops the test if no folder could be made.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Files are written and read in binary mode, so the bytes compared are exactly the bytes on
  // disk.
  static void write(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path root_;
};

// Loading yields nothing for a missing file, for a file whose idle value is not one of the allowed
// ones, and for text the reader refuses.
TEST_F(UpdatesPreferencesFiles, LoadTakesOnlyAllowedIdleValues) {
  const auto file = root_ / "updates.json";
  EXPECT_FALSE(load_preferences(file));  // missing

  write(file, R"({"idleMinutes":30,"postponedUntil":99})");
  EXPECT_EQ(load_preferences(file), (Preferences{30, 99}));

  // A disallowed idle value discards the whole file, the postponement included.
  for (const char* text : {R"({"idleMinutes":10,"postponedUntil":99})", R"([20,99])"}) {
    // Both the object form and the array form are tried, because 10 and 20 are whole numbers the
    // reader itself accepts; only the allowed-values rule refuses them.
    write(file, text);
    EXPECT_FALSE(load_preferences(file)) << text;
  }
  // 5 is an allowed value, so this refusal comes from the trailing text and not from the idle
  // rule.
  write(file, "[5, 99] trailing");
  EXPECT_FALSE(load_preferences(file));
}

// Saving into a path whose two parent folders do not exist creates them, and a second save
// overwrites the first. After a save, no updates.pending file is left beside the target.
TEST_F(UpdatesPreferencesFiles, SaveCreatesFoldersAndReplacesThroughPending) {
  const auto file = root_ / "a" / "b" / "updates.json";
  ASSERT_TRUE(save_preferences(file, {5, 0}));
  EXPECT_EQ(read(file), R"({"idleMinutes":5,"postponedUntil":0})");
  EXPECT_FALSE(fs::exists(file.parent_path() / "updates.pending"));

  ASSERT_TRUE(save_preferences(file, {30, 7}));
  EXPECT_EQ(read(file), R"({"idleMinutes":30,"postponedUntil":7})");
}

// Each failure returns its own error text. Where an old file exists, it is left byte for byte as
// it was.
TEST_F(UpdatesPreferencesFiles, SaveFailuresLeaveTheOldFile) {
  // The folder cannot be created: a plain file stands where a parent folder should be.
  write(root_ / "blocker", "x");
  EXPECT_EQ(save_preferences(root_ / "blocker" / "dev.x" / "updates.json", {5, 0}).error(),
            "Config unavailable");

  // The pending file cannot be written.
  const auto folder = root_ / "cfg";
  // A non-empty folder named updates.pending stands where the pending file would be written, so
  // writing fails before the target is touched.
  fs::create_directories(folder / "updates.pending" / "inside");
  write(folder / "updates.json", R"({"idleMinutes":15,"postponedUntil":0})");
  EXPECT_EQ(save_preferences(folder / "updates.json", {5, 0}).error(), "Config write failed");
  EXPECT_EQ(read(folder / "updates.json"), R"({"idleMinutes":15,"postponedUntil":0})");

  // The rename cannot replace the target.
  const auto other = root_ / "cfg2";
  // A non-empty folder at the target path keeps the rename from replacing it.
  fs::create_directories(other / "updates.json" / "inside");
  EXPECT_EQ(save_preferences(other / "updates.json", {5, 0}).error(), "Config write failed");
}

// XDG_CONFIG_HOME is used when it holds an absolute path; otherwise HOME/.config is used. Either
// way, the identifier folder and updates.json are appended.
TEST_F(UpdatesPreferencesFiles, ConfigFolderFollowsXdgThenHome) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  // The values are copied into strings because later setenv calls may change the storage getenv
  // pointed to; the pointers are kept only to tell unset from set.
  const std::string saved_xdg = old_xdg ? old_xdg : "";
  const std::string saved_home = old_home ? old_home : "";

  setenv("XDG_CONFIG_HOME", (root_ / "xdg").c_str(), 1);
  EXPECT_EQ(updates_config_path("dev.lornav.workspace").value(),
            root_ / "xdg" / "dev.lornav.workspace" / "updates.json");

  // A relative XDG value is not a usable folder; the home folder's .config is used.
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  setenv("HOME", (root_ / "home").c_str(), 1);
  EXPECT_EQ(updates_config_path("dev.lornav.workspace").value(),
            root_ / "home" / ".config" / "dev.lornav.workspace" / "updates.json");

  // The checks above use EXPECT, so this restoring always runs. A variable that was unset before
  // is unset again, so later tests in the process see the original environment.
  if (old_xdg) {
    setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  if (old_home) {
    setenv("HOME", saved_home.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

}  // namespace
}  // namespace lornavi::updates
