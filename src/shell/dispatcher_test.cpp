/*
 * These tests exercise the command dispatcher through the in-memory desktop. Each test gets a
 * fresh application with the states registered, `dispatch_command` as its invoke handler, no setup
 * hook and a hidden pop-up window. A test sends an invocation from the `main` or `notification`
 * window and compares the reply's ok flag and exact value. The cases cover name matching, argument
 * error texts and their order, bytes payloads, the handlers' window rules, session shapes and the
 * shape of successful replies.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "config/app_context.hpp"
#include "framework/testing/test_platform.hpp"
#include "shell/shell.hpp"

namespace lornavi::shell {
namespace {

namespace json = boost::json;
namespace testing = framework::testing;

// The shell's application on the in-memory desktop, without the setup hook (no services run):
// the main window from the configuration and the pop-up window `notification`.
class DispatcherTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. Putting the process id in the folder name keeps concurrent runs
  // of the suite from sharing preference files.
  static void SetUpTestSuite() {
    // Commands that store preferences write below a folder of this test's own.
    config_home_ = std::filesystem::temp_directory_path() /
                   ("lornavi-dispatcher-" + std::to_string(::getpid()));
    // The variable is overwritten (third argument `1`) so that preferences go below this folder
    // instead of the real configuration home.
    std::filesystem::create_directories(config_home_);
    ::setenv("XDG_CONFIG_HOME", config_home_.c_str(), 1);
  }
  // Deletes the folder together with every preference file the commands wrote there.
  static void TearDownTestSuite() { std::filesystem::remove_all(config_home_); }

  void SetUp() override {
    // Builds the application's real configuration, which provides the main window.
    auto context = config::build_app_context(nullptr);
    ASSERT_TRUE(context) << context.error();
    // No setup hook is registered, so no tray, autostart or services exist; only the states and
    // the dispatcher are present.
    auto made = testing::make_app(std::move(*context), [](framework::Builder& b) {
      b.deep_link().opener();
      register_states(b);
      b.invoke_handler(dispatch_command);
    });
    ASSERT_TRUE(made) << made.error();
    app_ = std::move(*made);
    app_.start();
    // The pop-up is created after `start`, labelled `notification`, the window that the
    // window-rule cases invoke from.
    framework::WindowConfig popup;
    popup.label = "notification";
    popup.url = "index.html?view=alert";
    popup.visible = false;
    ASSERT_TRUE(app_.app.create_window(popup));
  }

  // Sends one JSON invocation and returns the reply. If the platform gave no answer, the test
  // records a failure and gets a failed reply with the text "no answer", so the comparisons that
  // follow fail instead of crashing.
  testing::Reply call(std::string_view window, std::string_view cmd, json::object args = {}) {
    auto reply = testing::invoke(*app_.platform, window, cmd, std::move(args));
    EXPECT_TRUE(reply) << cmd << " was not answered";
    return reply.value_or(testing::Reply{false, "no answer"});
  }

  static inline std::filesystem::path config_home_;
  testing::TestApp app_;
};

// One call that must be rejected, with `error` as the exact reply text.
struct RejectCase {
  std::string_view window;
  std::string_view cmd;
  std::string_view args;  // JSON object text
  std::string_view error;
};

// Prints the window, command and argument text, so a failing expectation shows which case it came
// from.
std::ostream& operator<<(std::ostream& os, const RejectCase& c) {
  return os << c.window << " " << c.cmd << " " << c.args;
}

// Each of these names differs from a real command by case, a space, a newline, one character, a
// separator or being empty. None is matched, and the reply repeats the name exactly as it was
// sent.
TEST_F(DispatcherTest, UnknownNamesAreRejectedWithTheNameAsSent) {
  for (std::string_view name :
       {"Test_alert", "test_alert ", " test_alert", "test_alerts", "", "TEST_ALERT",
        "native_update_statuz", "alert_current_", "set_alert_sessio", "native_update_chec",
        "plugin_event|listen", "dismiss-alert", "open_alert\n"}) {
    auto reply = call("main", name);
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.value, json::value("Command " + std::string(name) + " not found")) << name;
  }
}

// For every table entry the exact name finds that entry. Subtracting 32 turns a lowercase ASCII
// first letter into its uppercase form ('t' is 116, 'T' is 84), and every command name shown
// starts lowercase. A trailing `_` must also miss.
TEST_F(DispatcherTest, EveryNameIsRecognisedByLengthThenBytes) {
  const auto commands = application_commands();
  ASSERT_FALSE(commands.empty());
  for (const auto* command : commands) {
    const std::string_view name = command->name;
    EXPECT_EQ(find_command(name), command) << name;
    std::string upper(name);
    upper[0] = static_cast<char>(upper[0] - 32);
    EXPECT_EQ(find_command(upper), nullptr) << upper;
    EXPECT_EQ(find_command(std::string(name) + "_"), nullptr) << name;
  }
  // A name with an embedded NUL of a known length is not a command either.
  EXPECT_EQ(find_command(std::string_view("test_alert\0", 11)), nullptr);
  // This text has length 10, the same as `test_alert`, but its last byte is a NUL instead of 't',
  // so it fails on the bytes.
  EXPECT_EQ(find_command(std::string_view("test_aler\0", 10)), nullptr);
}

// Arguments are read in table order; the first failure is the answer and no handler runs.
TEST_F(DispatcherTest, ArgumentErrorsInTableOrder) {
  // Within one command, the reported key is the first one in table order that is missing or of the
  // wrong type. For example, `{"edited":"yes","busy":true}` names `edited`, and integers such as
  // `1` are not accepted as booleans.
  const RejectCase cases[] = {
      // language: required string
      {"main", "test_alert", "{}",
       "invalid args `language` for command `test_alert`: command test_alert missing required key "
       "language"},
      {"main", "test_alert", R"({"language":null})",
       "invalid args `language` for command `test_alert`: invalid type: null, expected a string"},
      {"main", "test_alert", R"({"language":5})",
       "invalid args `language` for command `test_alert`: invalid type: integer `5`, expected a "
       "string"},
      {"main", "test_alert", R"({"language":["sr"]})",
       "invalid args `language` for command `test_alert`: invalid type: sequence, expected a "
       "string"},
      // title: required string
      {"notification", "alert_diagnostic_ack", R"({"titel":"x"})",
       "invalid args `title` for command `alert_diagnostic_ack`: command alert_diagnostic_ack "
       "missing required key title"},
      {"notification", "alert_diagnostic_ack", R"({"title":{}})",
       "invalid args `title` for command `alert_diagnostic_ack`: invalid type: map, expected a "
       "string"},
      // edited before busy
      {"main", "native_update_status", "{}",
       "invalid args `edited` for command `native_update_status`: command native_update_status "
       "missing required key edited"},
      {"main", "native_update_status", R"({"edited":true})",
       "invalid args `busy` for command `native_update_status`: command native_update_status "
       "missing required key busy"},
      {"main", "native_update_status", R"({"edited":"yes","busy":true})",
       "invalid args `edited` for command `native_update_status`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"main", "native_update_status", R"({"edited":true,"busy":null})",
       "invalid args `busy` for command `native_update_status`: invalid type: null, expected a "
       "boolean"},
      {"main", "native_update_status", R"({"edited":1,"busy":0})",
       "invalid args `edited` for command `native_update_status`: invalid type: integer `1`, "
       "expected a boolean"},
      // idleMinutes before postpone
      {"main", "native_update_config", R"({"idleMinutes":-5,"postpone":false})",
       "invalid args `idleMinutes` for command `native_update_config`: invalid value: integer "
       "`-5`, expected u32"},
      {"main", "native_update_config", R"({"idleMinutes":7.5,"postpone":false})",
       "invalid args `idleMinutes` for command `native_update_config`: invalid type: floating "
       "point `7.5`, expected u32"},
      {"main", "native_update_config", R"({"idleMinutes":4294967296,"postpone":false})",
       "invalid args `idleMinutes` for command `native_update_config`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"main", "native_update_config", R"({"idleMinutes":"15"})",
       "invalid args `idleMinutes` for command `native_update_config`: invalid type: string "
       "\"15\", expected u32"},
      {"main", "native_update_config", R"({"idleMinutes":15})",
       "invalid args `postpone` for command `native_update_config`: command native_update_config "
       "missing required key postpone"},
      // automatic, edited, busy
      {"main", "native_update_install", "{}",
       "invalid args `automatic` for command `native_update_install`: command "
       "native_update_install missing required key automatic"},
      {"main", "native_update_install", R"({"automatic":true})",
       "invalid args `edited` for command `native_update_install`: command native_update_install "
       "missing required key edited"},
      {"main", "native_update_install", R"({"automatic":true,"edited":false})",
       "invalid args `busy` for command `native_update_install`: command native_update_install "
       "missing required key busy"},
      // Argument errors come before the window rule of the handler.
      {"notification", "native_update_status", R"({"busy":true})",
       "invalid args `edited` for command `native_update_status`: command native_update_status "
       "missing required key edited"},
  };
  for (const auto& c : cases) {
    // `as_object` throws unless the argument text is a JSON object, so every case here is written
    // as an object.
    auto reply = call(c.window, c.cmd, json::parse(c.args).as_object());
    EXPECT_FALSE(reply.ok) << c;
    EXPECT_EQ(reply.value, json::value(c.error)) << c;
  }
}

// A bytes payload fails on the first JSON key of each command that has JSON arguments. Commands
// without JSON arguments are not listed.
TEST_F(DispatcherTest, BytesPayloadNamesTheFirstKey) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"test_alert", "language"},
      {"set_alert_session", "session"},
      {"native_update_status", "edited"},
      {"alert_diagnostic_ack", "title"},
      {"native_update_config", "idleMinutes"},
      {"native_update_install", "automatic"},
  };
  for (const auto& [cmd, key] : cases) {
    // The payload is three raw bytes, not a JSON object.
    auto reply = testing::invoke_bytes(*app_.platform, "main", cmd, {1, 2, 3});
    ASSERT_TRUE(reply) << cmd;
    EXPECT_FALSE(reply->ok);
    const std::string expected = "invalid args `" + std::string(key) + "` for command `" +
                                 std::string(cmd) + "`: command " + std::string(cmd) +
                                 " expected a value for key " + std::string(key) +
                                 " but the IPC call used a bytes payload";
    EXPECT_EQ(reply->value, json::value(expected)) << cmd;
  }
}

// Cases that pass argument reading and are rejected by the handler. `{}` is enough for
// `set_alert_session` because the session is optional. The config case with only `postpone` works
// because `idleMinutes` is optional. The value 7 is a valid u32 but is refused by the handler.
TEST_F(DispatcherTest, HandlerRejectTextsAndWindowRules) {
  const RejectCase cases[] = {
      {"notification", "wake_alert_feed", "{}", "forbidden"},
      {"notification", "set_alert_session", "{}", "forbidden"},
      {"notification", "set_alert_session", R"({"session":null})", "forbidden"},
      {"notification", "native_update_status", R"({"edited":true,"busy":false})",
       "Main window required"},
      {"notification", "native_update_config", R"({"postpone":false})", "Main window required"},
      {"notification", "native_update_install",
       R"({"automatic":false,"edited":false,"busy":false})", "Main window required"},
      {"notification", "native_update_check", "{}", "Main window required"},
      {"main", "native_update_config", R"({"idleMinutes":7,"postpone":false})",
       "Invalid idle interval"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.window, c.cmd, json::parse(c.args).as_object());
    EXPECT_FALSE(reply.ok) << c;
    EXPECT_EQ(reply.value, json::value(c.error)) << c;
  }
}

// `prefix` is the start of every session argument error.
TEST_F(DispatcherTest, SessionArgumentShapes) {
  const std::string prefix = "invalid args `session` for command `set_alert_session`: ";
  // A malformed session is an argument error from any window, before the window rule.
  for (std::string_view window : {"main", "notification"}) {
    // Five elements where the session expects six; the error text ends by naming the expected
    // length.
    auto short_array =
        call(window, "set_alert_session", {{"session", json::array{"u", "a", "r", 0, "k"}}});
    ASSERT_TRUE(short_array.value.is_string());
    std::string text(short_array.value.get_string());
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    EXPECT_TRUE(text.ends_with("struct AlertSession with 6 elements")) << text;

    // A string where an array is expected; the error ends with the struct name and no length.
    auto wrong_kind = call(window, "set_alert_session", {{"session", "token"}});
    ASSERT_TRUE(wrong_kind.value.is_string());
    text = std::string(wrong_kind.value.get_string());
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    EXPECT_TRUE(text.ends_with("struct AlertSession")) << text;
  }
  // Absent or null: no session, accepted from the main window.
  EXPECT_TRUE(call("main", "set_alert_session").ok);
  // An explicit `null` clears the session, and the unknown key `other` is ignored.
  auto cleared = call("main", "set_alert_session", {{"session", nullptr}, {"other", 1}});
  EXPECT_TRUE(cleared.ok);
  EXPECT_TRUE(cleared.value.is_null());
}

TEST_F(DispatcherTest, RepliesAreTheHandlersJson) {
  // In a fresh application the current alert has three empty strings.
  auto current = call("notification", "alert_current");
  ASSERT_TRUE(current.ok);
  EXPECT_EQ(json::serialize(current.value), R"({"title":"","body":"","route":""})");

  // Only the pop-up, in diagnostic mode, with the test alert's title, records a sample.
  auto ack = call("main", "alert_diagnostic_ack", {{"title", "Lornavi"}});
  ASSERT_TRUE(ack.ok);
  EXPECT_EQ(ack.value, json::value(false));

  auto wake = call("main", "wake_alert_feed", {{"unused", true}});
  ASSERT_TRUE(wake.ok);
  EXPECT_TRUE(wake.value.is_null());

  auto status = call("main", "native_update_status", {{"edited", false}, {"busy", false}});
  ASSERT_TRUE(status.ok) << status.value;
  ASSERT_TRUE(status.value.is_object());
  // The keys are collected in the object's own order, so the comparison checks their order as well
  // as their names.
  std::vector<std::string> keys;
  for (const auto& kv : status.value.as_object())
    keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"phase", "version", "countdown", "preferences"}));

  // Only `postpone` is sent; the absent `idleMinutes` is accepted and the reply is still an
  // object.
  auto config = call("main", "native_update_config", {{"postpone", false}});
  ASSERT_TRUE(config.ok) << config.value;
  EXPECT_TRUE(config.value.is_object());
}

}  // namespace
}  // namespace lornavi::shell
