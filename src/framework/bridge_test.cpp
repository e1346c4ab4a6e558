/*
 * Tests the native half of the page bridge through the test platform. The BridgeTest fixture
 * builds a minimal app whose handler answers a set of test commands, starts it, opens a second
 * window named notification and keeps both test windows. Each test sends calls as a page would,
 * through testing::invoke, send_raw or page_message. It then checks the replies and the scripts
 * and events recorded on the windows. The tests cover event listening and emitting, validation of
 * messages and arguments, permission routing, the strict JSON check and escaping of reply texts,
 * window queries, the opener's URL scope and creating a window from another thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "framework/app.hpp"
#include "framework/testing/test_platform.hpp"
#include "runtime/runtime.hpp"

namespace lornavi::framework {
namespace {

namespace testing = framework::testing;

// The minimal application with an application handler that knows `echo` (answers its args),
// `echo_later` (answers its args from another thread), `later` (answers from another thread),
// `reply_text` (answers with its `text` argument as the reply's JSON text), `throws` and
// `bad_json`; windows `main` and `notification`.
class BridgeTest : public ::testing::Test {
 protected:
  // Tests that need other permissions call start again with their own context.
  void SetUp() override { start(testing::minimal_context()); }

  // Order matters: the app must be started before the notification window is created, and both
  // test windows are looked up only afterwards; a failed ASSERT returns early and leaves the
  // fields unset.
  void start(AppContext context) {
    auto made = testing::make_app(std::move(context), [](Builder& b) {
      // Turns on the deep-link and opener plugin commands that Routing and OpenerChecksTheScope
      // call.
      b.deep_link().opener();
      // Returning true claims a command; false lets the bridge answer "Command X not found", as
      // Routing expects for unknown.
      b.invoke_handler([](const AppHandle& app, Invoke& call) {
        if (call.command == "echo") {
          // Calls made with raw bytes carry no object body, so echo answers the JSON text "bytes"
          // for them.
          const auto* body = std::get_if<json::object>(&call.body);
          call.responder->resolve(body ? json::serialize(*body) : "\"bytes\"");
          return true;
        }
        if (call.command == "later") {
          // The lambda keeps its own copy of the call, so its responder stays usable after the
          // handler returns; the page still gets 42.
          app.runtime().spawn_blocking([call] { call.responder->resolve("42"); });
          return true;
        }
        if (call.command == "echo_later") {
          // The copy of the call outlives the message it was read from.
          app.runtime().spawn_blocking([call] {
            call.responder->resolve(json::serialize(std::get<json::object>(call.body)));
          });
          return true;
        }
        if (call.command == "reply_text") {
          const auto& body = std::get<json::object>(call.body);
          // The text is passed on unchanged as the reply's JSON text, so the bridge's own JSON
          // check decides what the page gets.
          call.responder->resolve(std::string(body.at("text").as_string()));
          return true;
        }
        if (call.command == "throws")
          throw std::runtime_error("boom");
        if (call.command == "bad_json") {
          // Answers with the rejection "the command's reply is not JSON".
          call.responder->resolve("{not json");
          return true;
        }
        // The page then gets the rejection "the command ended without an answer".
        if (call.command == "drops")
          return true;  // claims the call, never answers
        if (call.command == "twice") {
          // Only the first answer counts, so the page sees success with 1 and the later rejection
          // is dropped.
          call.responder->resolve("1");
          call.responder->reject_text("second");
          return true;
        }
        return false;
      });
    });
    ASSERT_TRUE(made) << made.error();
    app_ = std::move(*made);
    app_.start();
    WindowConfig popup;
    popup.label = "notification";
    ASSERT_TRUE(app_.app.create_window(popup));
    main_ = app_.platform->window("main");
    popup_ = app_.platform->window("notification");
  }

  // Records a failure when no answer arrives and then returns a failed Reply with "no answer", so
  // callers can keep comparing without a crash.
  testing::Reply call(std::string_view window, std::string_view cmd, json::object args = {}) {
    auto reply = testing::invoke(*app_.platform, window, cmd, std::move(args));
    EXPECT_TRUE(reply) << cmd << " was not answered";
    return reply.value_or(testing::Reply{false, "no answer"});
  }

  // The returned number is the listener's event id, which unlisten needs as eventId.
  std::uint64_t listen(std::string_view window, std::string_view event) {
    auto reply = call(window, "plugin:event|listen", {{"event", event}});
    EXPECT_TRUE(reply.ok) << reply.value;
    return reply.value.to_number<std::uint64_t>();
  }

  // Event names in delivery order, for comparing whole sequences.
  static std::vector<std::string> names(const testing::TestWindow& window) {
    std::vector<std::string> out;
    for (const auto& d : testing::events(window))
      out.push_back(d.event);
    return out;
  }

  // Replaced on each start, together with the two window pointers below.
  testing::TestApp app_;
  std::shared_ptr<testing::TestWindow> main_;
  std::shared_ptr<testing::TestWindow> popup_;
};

// Three listeners across two windows. Broadcasts reach only pages listening to that event, and
// emit_to reaches the named window only if it listens. An unheard event or a missing target window
// still counts as a successful emit.
TEST_F(BridgeTest, EventsReachOnlyListeningPages) {
  listen("main", "lornav-alert");
  listen("notification", "lornav-alert");
  const auto other = listen("notification", "update-restart-request");

  ASSERT_TRUE(app_.app.emit("lornav-alert", json::object{{"title", "T"}}));
  ASSERT_TRUE(app_.app.emit("update-restart-request", nullptr));
  ASSERT_TRUE(app_.app.emit("nobody-listens", 1));
  ASSERT_TRUE(app_.app.emit_to("main", "update-restart-request", 2));  // main does not listen
  ASSERT_TRUE(app_.app.emit_to("notification", "update-restart-request", 3));
  ASSERT_TRUE(app_.app.emit_to("missing", "lornav-alert", 4));

  EXPECT_EQ(names(*main_), std::vector<std::string>{"lornav-alert"});
  auto popup_events = testing::events(*popup_);
  ASSERT_EQ(popup_events.size(), 3u);
  EXPECT_EQ(popup_events[0].event, "lornav-alert");
  EXPECT_EQ(popup_events[0].payload, (json::object{{"title", "T"}}));
  EXPECT_EQ(popup_events[1].event, "update-restart-request");
  EXPECT_TRUE(popup_events[1].payload.is_null());
  // The third popup event is the targeted one with payload 3; the broadcast with payload 2 went to
  // main, which does not listen, so main saw nothing.
  EXPECT_EQ(popup_events[2].payload, json::value(3));

  // After the last listener of an event went, the page no longer receives it.
  auto done = call("notification", "plugin:event|unlisten",
                   {{"event", "update-restart-request"}, {"eventId", other}});
  ASSERT_TRUE(done.ok) << done.value;
  // Cleared so that only events sent after the unlisten are counted.
  popup_->clear_records();
  ASSERT_TRUE(app_.app.emit("update-restart-request", nullptr));
  EXPECT_TRUE(testing::events(*popup_).empty());
}

// A page's emit reaches every listening window, the sender included; emit_to with a WebviewWindow
// target reaches only that label, so main has 2 events and the popup stays at 1.
TEST_F(BridgeTest, PagesEmitToListenersAndListenersGoWithTheirWindow) {
  listen("main", "page-event");
  listen("notification", "page-event");
  auto sent = call("notification", "plugin:event|emit", {{"event", "page-event"}, {"payload", 7}});
  ASSERT_TRUE(sent.ok) << sent.value;
  EXPECT_EQ(names(*main_), std::vector<std::string>{"page-event"});
  EXPECT_EQ(names(*popup_), std::vector<std::string>{"page-event"});

  auto targeted = call("notification", "plugin:event|emit_to",
                       {{"target", json::object{{"kind", "WebviewWindow"}, {"label", "main"}}},
                        {"event", "page-event"},
                        {"payload", "x"}});
  ASSERT_TRUE(targeted.ok) << targeted.value;
  EXPECT_EQ(names(*main_).size(), 2u);
  EXPECT_EQ(names(*popup_).size(), 1u);

  // A window that is gone takes its listeners with it.
  WindowEvent destroyed = Destroyed{};
  // A Destroyed event from the platform drops the popup's listeners; main, still listening, gets
  // its third event.
  app_.platform->window_event("notification", destroyed);
  popup_->clear_records();
  ASSERT_TRUE(app_.app.emit("page-event", nullptr));
  EXPECT_TRUE(testing::events(*popup_).empty());
  EXPECT_EQ(names(*main_).size(), 3u);
}

TEST_F(BridgeTest, EventNamesAreChecked) {
  // Empty names, spaces, quotes, semicolons, dots and non-ASCII bytes all get the same rejection
  // text.
  for (std::string_view bad : {"", "with space", "quote\"", "semi;colon", "dot.name", "\xC3\xA9"}) {
    auto reply = call("main", "plugin:event|listen", {{"event", bad}});
    EXPECT_FALSE(reply.ok) << bad;
    EXPECT_EQ(reply.value,
              json::value("invalid args `event` for command `listen`: Event name must include only "
                          "alphanumeric characters, `-`, `/`, `:` and `_`."))
        << bad;
  }
  auto missing = call("main", "plugin:event|emit");
  EXPECT_EQ(missing.value, json::value("invalid args `event` for command `emit`: command emit "
                                       "missing required key event"));
  // Slash, colon and dash are allowed characters, so this deep-link name passes.
  EXPECT_TRUE(call("main", "plugin:event|listen", {{"event", "deep-link://new-url"}}).ok);
}

// When no id can be read (not an object, no id, or an id that is negative, fractional, text or too
// large, truncated or invalid UTF-8 text), no reply can be addressed, so the page gets no script
// at all.
TEST_F(BridgeTest, MalformedMessagesWithoutAUsableIdGetNoAnswer) {
  for (std::string_view text :
       {"", "not json", "[]", "null", "42", R"({"cmd":"echo"})", R"({"id":-1,"cmd":"echo"})",
        R"({"id":1.5,"cmd":"echo"})", R"({"id":"7","cmd":"echo"})",
        R"({"id":9007199254740992,"cmd":"echo"})", R"({"id":18446744073709551615,"cmd":"echo"})",
        "{\"id\":1,\"cmd\":\"echo\"", "\xff\xfe"}) {
    main_->clear_records();
    app_.platform->page_message("main", std::string(text));
    // Runs queued work so that any reply would already have been recorded.
    app_.platform->drain();
    EXPECT_TRUE(main_->scripts().empty()) << text;
  }
}

// With a readable id, each malformed field is answered with a rejection instead. Bytes must be
// text of valid base64 length, alphabet and padding, and a call may not carry both args and bytes,
// even when bytes is empty.
TEST_F(BridgeTest, MalformedCallsAreRejected) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"id":1})", "invalid call: `cmd` must be a text"},
      {R"({"id":1,"cmd":7})", "invalid call: `cmd` must be a text"},
      {R"({"id":1,"cmd":"echo","args":[1]})", "invalid call: `args` must be an object"},
      {R"({"id":1,"cmd":"echo","args":"x"})", "invalid call: `args` must be an object"},
      {R"({"id":1,"cmd":"echo","bytes":"a"})", "invalid call: `bytes` must be base64 text"},
      {R"({"id":1,"cmd":"echo","bytes":"AQ=A"})", "invalid call: `bytes` must be base64 text"},
      {R"({"id":1,"cmd":"echo","bytes":"@@@@"})", "invalid call: `bytes` must be base64 text"},
      {R"({"id":1,"cmd":"echo","bytes":7})", "invalid call: `bytes` must be base64 text"},
      {R"({"id":1,"cmd":"echo","args":{},"bytes":""})",
       "invalid call: both `args` and `bytes` given"},
  };
  for (const auto& [text, error] : cases) {
    main_->clear_records();
    auto reply = testing::send_raw(*app_.platform, "main", std::string(text), 1);
    ASSERT_TRUE(reply) << text;
    EXPECT_FALSE(reply->ok) << text;
    EXPECT_EQ(reply->value, json::value(error)) << text;
  }
  // Absent or null args are an empty object; bytes arrive decoded.
  auto none = testing::send_raw(*app_.platform, "main", R"({"id":5,"cmd":"echo","args":null})", 5);
  ASSERT_TRUE(none && none->ok);
  EXPECT_EQ(none->value, json::object());
  // The bytes reach the handler as a non-object body, so echo answers "bytes".
  auto bytes = testing::invoke_bytes(*app_.platform, "main", "echo", {0, 255, 7});
  ASSERT_TRUE(bytes && bytes->ok);
  EXPECT_EQ(bytes->value, json::value("bytes"));
}

// Each row sends a call with no arguments and compares the reply's success flag and value. Plugin
// commands missing from the permission table, even the bare prefix "plugin:", get the not-allowed
// text that names the calling window.
TEST_F(BridgeTest, Routing) {
  struct Case {
    std::string_view window;
    std::string_view cmd;
    bool ok;
    json::value value;
  };
  const Case cases[] = {
      {"main", "echo", true, json::object()},
      {"notification", "echo", true, json::object()},
      {"main", "unknown", false, "Command unknown not found"},
      {"main", "throws", false, "command failed: boom"},
      {"main", "bad_json", false, "the command's reply is not JSON"},
      {"main", "twice", true, 1},
      {"main", "drops", false, "the command ended without an answer"},
      {"main", "plugin:app|version", true, "1.0.0"},
      {"main", "plugin:app|name", true, "Test"},
      {"notification", "plugin:app|identifier", true, "dev.test.app"},
      // Granted only to main.
      {"notification", "plugin:deep-link|get_current", false,
       "plugin:deep-link|get_current not allowed. No permission of the window `notification` "
       "allows this command"},
      // Not in the table at all.
      {"main", "plugin:updater|check", false,
       "plugin:updater|check not allowed. No permission of the window `main` allows this "
       "command"},
      {"main", "plugin:", false,
       "plugin: not allowed. No permission of the window `main` allows this command"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.window, c.cmd);
    EXPECT_EQ(reply.ok, c.ok) << c.cmd;
    EXPECT_EQ(reply.value, c.value) << c.cmd;
  }
  // An answer from another thread reaches the page too.
  auto later = call("main", "later");
  EXPECT_TRUE(later.ok);
  EXPECT_EQ(later.value, json::value(42));
}

TEST_F(BridgeTest, GrantedCommandWithoutImplementationIsNotFound) {
  auto context = testing::minimal_context();
  // With a grant for main, the permission check passes, so the missing implementation shows as not
  // found rather than not allowed.
  context.permissions.allowed["plugin:updater|check"] = {Grant{"main", {}, std::nullopt}};
  start(std::move(context));
  auto reply = call("main", "plugin:updater|check");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, json::value("Command plugin:updater|check not found"));
}

// Overrides the built-in plugin:app|name with a reply holding U+2028, U+2029 and a closing script
// tag. The page must receive the value unchanged, while the script text holds the two separators
// only in escaped form.
TEST_F(BridgeTest, RepliesAreSafeScript) {
  register_plugin_command(
      app_.app, "plugin:app|name", [](const AppHandle&, Invoke& call, const CommandGrant&) {
        call.responder->resolve(json::serialize(json::value("a\u2028b\u2029c</script>\")")));
      });
  main_->clear_records();
  auto reply = call("main", "plugin:app|name");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, json::value("a\u2028b\u2029c</script>\")"));
  ASSERT_EQ(main_->scripts().size(), 1u);
  const std::string script = main_->scripts()[0];
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
  EXPECT_EQ(script.find("\u2029"), std::string::npos);
  EXPECT_NE(script.find("\\u2028"), std::string::npos);
}

// A reply text goes into the page's script as it stands once it has read as one strict JSON text;
// anything else would run as script in the page.
TEST_F(BridgeTest, ReplyTextsMustBeOneJsonText) {
  // A 5000-character string checks that long replies pass the JSON check too.
  const std::string long_text(5000, 'x');
  const std::pair<std::string, json::value> accepted[] = {
      {" {\"a\" :\n [1, 2.5, null]} ", json::object{{"a", json::array{1, 2.5, nullptr}}}},
      {"\"\u20ac a\u2028b\"", json::value("\u20ac a\u2028b")},
      {"\"" + long_text + "\"", json::value(long_text)},
  };
  for (const auto& [text, value] : accepted) {
    main_->clear_records();
    auto reply = call("main", "reply_text", {{"text", text}});
    EXPECT_TRUE(reply.ok) << text;
    EXPECT_EQ(reply.value, value) << text;
    ASSERT_EQ(main_->scripts().size(), 1u);
    EXPECT_EQ(main_->scripts()[0].find("\u2028"), std::string::npos) << text;
  }
  // Each of these would run as script or fail to parse as one JSON text: an injected call, two
  // texts, a trailing comma, a comment, a truncated object, single quotes, NaN and the empty text.
  for (std::string_view text :
       {"1); window.taken = (2", "{} {}", "[1,]", "// note\n1", "{\"a\":1", "'x'", "NaN", ""}) {
    auto reply = call("main", "reply_text", {{"text", text}});
    EXPECT_FALSE(reply.ok) << text;
    EXPECT_EQ(reply.value, json::value("the command's reply is not JSON")) << text;
  }
}

TEST_F(BridgeTest, ArgumentsOutliveTheMessage) {
  // Small enough for the message's buffer on the stack, and large enough to spill from it.
  for (std::size_t size : {10u, 50000u}) {
    const json::object args{{"text", std::string(size, 'y')},
                            {"nested", json::object{{"list", json::array{1, "two", nullptr}}}}};
    // echo_later serializes the arguments on another thread after the message has been handled, so
    // equality shows they stayed readable.
    auto reply = call("main", "echo_later", args);
    EXPECT_TRUE(reply.ok) << size;
    EXPECT_EQ(reply.value, args) << size;
  }
}

TEST(ReplyScript, OnlyLineAndParagraphSeparatorsAreEscaped) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\"\u2028\"", "\"\\u2028\""},
      {"\"a\u2029\u2028b\"", "\"a\\u2029\\u2028b\""},
      // Other characters that start with the same byte stay as they are.
      {"\"\u20ac\u2027\u202a\"", "\"\u20ac\u2027\u202a\""},
      {"[1,2]", "[1,2]"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(reply_script(7, true, text),
              "window.__LORNAVI__.__reply(7, true, " + std::string(expected) + ")")
        << text;
  }
  EXPECT_EQ(reply_script(8, false, "\"no\""), "window.__LORNAVI__.__reply(8, false, \"no\")");
}

TEST_F(BridgeTest, WindowQueries) {
  // Monitor name, full bounds, a smaller work area and scale 1.5; the serialized form below shows
  // how each maps to JSON.
  Monitor monitor{"HDMI-1", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.5};
  main_->set_monitors(monitor, std::nullopt);
  main_->set_scale(1.5);
  EXPECT_EQ(call("main", "plugin:window|title").value, json::value("Test window"));
  EXPECT_EQ(call("main", "plugin:window|is_visible").value, json::value(true));
  EXPECT_EQ(call("main", "plugin:window|scale_factor").value, json::value(1.5));
  // Whole numbers serialize as integers, and the scale factor as 1.5E0.
  EXPECT_EQ(json::serialize(call("main", "plugin:window|current_monitor").value),
            R"({"name":"HDMI-1","size":{"width":1920,"height":1080},"position":{"x":0,"y":0},)"
            R"("workArea":{"position":{"x":0,"y":0},"size":{"width":1920,"height":1040}},)"
            R"("scaleFactor":1.5E0})");
  // Null because set_monitors was given no primary monitor.
  EXPECT_TRUE(call("main", "plugin:window|primary_monitor").value.is_null());
  // Another window by label; an unknown label is an error.
  EXPECT_EQ(call("main", "plugin:window|is_visible", {{"label", "notification"}}).value,
            json::value(true));
  auto missing = call("main", "plugin:window|title", {{"label", "nope"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, json::value("window not found"));
  // Every operation on main now fails with this text, which reaches the caller as its rejection
  // even when another window asks.
  main_->fail_operations("window is gone");
  auto failed = call("notification", "plugin:window|title", {{"label", "main"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, json::value("window is gone"));
}

// Only https URLs on allowed.example with a path, and mailto URLs, pass the scope; look-alike
// hosts, http, other hosts, file, javascript and the empty text are refused with a message naming
// the URL.
TEST_F(BridgeTest, OpenerChecksTheScope) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://allowed.example/page", true},
      {"mailto:someone@example.com", true},
      {"https://allowed.example", false},
      {"https://allowed.example.evil.com/page", false},
      {"http://allowed.example/page", false},
      {"https://other.example/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    auto reply = call("main", "plugin:opener|open_url", {{"url", url}});
    EXPECT_EQ(reply.ok, allowed) << url;
    if (!allowed) {
      EXPECT_EQ(reply.value, json::value("Not allowed to open url " + std::string(url)));
    }
  }
  // Refused URLs never reach the platform; the two allowed ones are opened in order.
  EXPECT_EQ(app_.platform->opened_urls(), (std::vector<std::string>{"https://allowed.example/page",
                                                                    "mailto:someone@example.com"}));

  // The with argument is rejected even for an allowed URL.
  auto with = call("main", "plugin:opener|open_url",
                   {{"url", "https://allowed.example/x"}, {"with", "/bin/sh"}});
  EXPECT_FALSE(with.ok);
  auto missing = call("main", "plugin:opener|open_url");
  EXPECT_EQ(missing.value, json::value("invalid args `url` for command `open_url`: command "
                                       "open_url missing required key url"));
  // The platform's failure text is passed to the page as the rejection.
  app_.platform->fail_open_url("no handler for the address");
  auto failed = call("main", "plugin:opener|open_url", {{"url", "https://allowed.example/y"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, json::value("no handler for the address"));
  // The pop-up holds no opener grant at all.
  auto popup = call("notification", "plugin:opener|open_url", {{"url", "mailto:a@b.c"}});
  EXPECT_FALSE(popup.ok);
}

TEST_F(BridgeTest, StateRegistryAndWindowsFromOtherThreads) {
  // Nothing of type int is managed, so the lookup gives null rather than failing.
  EXPECT_EQ(app_.app.try_state<int>(), nullptr);

  // A window asked for from another thread is created on the main thread.
  Result<WindowPtr> created;
  std::thread other([&] {
    WindowConfig config;
    config.label = "third";
    created = app_.app.create_window(config);
  });
  // The test thread pumps the platform until the window exists, and joins the other thread only
  // after that.
  ASSERT_TRUE(app_.platform->run_until([&] { return app_.platform->window("third") != nullptr; }));
  other.join();
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ((*created)->label(), "third");
  EXPECT_EQ(app_.app.get_window("third"), *created);
  WindowConfig again;
  again.label = "third";
  // A second window with a label already in use is refused.
  EXPECT_FALSE(app_.app.create_window(again));
}

// Both scripts post to the lornavi message handler, but only the one asked for with true holds the
// opener call of the link interceptor.
TEST(BridgeScript, InterceptorOnlyWhenAsked) {
  const std::string plain = page_bridge_script(false, "0123456789abcdef0123456789abcdef");
  const std::string with = page_bridge_script(true, "0123456789abcdef0123456789abcdef");
  EXPECT_NE(plain.find("messageHandlers.lornavi"), std::string::npos);
  EXPECT_EQ(plain.find("plugin:opener|open_url"), std::string::npos);
  EXPECT_NE(with.find("plugin:opener|open_url"), std::string::npos);
}

}  // namespace
}  // namespace lornavi::framework
