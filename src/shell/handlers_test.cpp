/*
 * These tests cover the shell's handlers on the in-memory desktop with the real configuration.
 * `ShellTest::start` builds the application with the dispatcher, the second-start handler, the
 * window-event handler and a setup hook. That hook calls `setup_shell` with a counter in place of
 * the services. Each tray and second-start case begins with `put_away`, then checks the result
 * with `shown_and_focused` and the window's recorded request names.
 */
#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "framework/testing/test_platform.hpp"
#include "shell/shell.hpp"

namespace lornavi::shell {
namespace {

namespace json = boost::json;
namespace testing = framework::testing;
using framework::MouseButton;
using framework::MouseButtonState;

TEST(StartedInBackground, WholeArgumentCaseSensitive) {
  // Only an argument exactly equal to `--background` counts, at any position; prefixes, suffixes,
  // case changes and leading spaces do not.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"/usr/bin/lornavi"}, false},
      {{"/usr/bin/lornavi", "--background"}, true},
      {{"--background"}, true},  // the program path counts too
      {{"/usr/bin/lornavi", "--diagnose-alert", "--background"}, true},
      {{"/usr/bin/lornavi", "--background=1"}, false},
      {{"/usr/bin/lornavi", "--Background"}, false},
      {{"/usr/bin/lornavi", "-background"}, false},
      {{"/usr/bin/lornavi", " --background"}, false},
      {{"/usr/bin/lornavi", "background"}, false},
      {{}, false},
  };
  for (const auto& [args, expected] : cases) {
    std::string shown;
    for (const auto& a : args)
      shown += "[" + a + "]";
    EXPECT_EQ(started_in_background(args), expected) << shown;
  }
}

// The shell on the in-memory desktop with its real configuration; the services are left out.
class ShellTest : public ::testing::Test {
 protected:
  // Builds and starts a fresh application on each call. The default arguments hold only a program
  // path, so the start is not in the background.
  void start(std::vector<std::string> args = {"/usr/bin/lornavi"}) {
    auto context = config::build_app_context(nullptr);
    ASSERT_TRUE(context) << context.error();
    auto made = testing::make_app(
        std::move(*context),
        [this](framework::Builder& b) {
          b.deep_link().opener();
          b.invoke_handler(dispatch_command);
          b.single_instance(on_second_instance);
          b.setup([this](const framework::AppHandle& app) {
            // `services_started_` counts how many times `setup_shell` invoked its start function.
            return setup_shell(app, [this](const framework::AppHandle&) { ++services_started_; });
          });
          b.on_window_event(on_window_event);
        },
        std::move(args));
    ASSERT_TRUE(made) << made.error();
    app_ = std::move(*made);
    app_.start();
    main_ = app_.platform->window("main");
    ASSERT_TRUE(main_);
  }

  // The main window hidden and minimised, with no record of earlier requests.
  void put_away() {
    main_->set_visible(false);
    main_->set_minimized(true);
    main_->set_focused(false);
    // Records are cleared after the three changes, so `call_names` lists only the requests that
    // follow.
    main_->clear_records();
  }

  bool shown_and_focused() const {
    return main_->visible() && !main_->minimized() && main_->focused();
  }

  testing::TestApp app_;
  std::shared_ptr<testing::TestWindow> main_;
  int services_started_ = 0;
};

TEST_F(ShellTest, SetupBuildsTrayAutostartAndStartsServicesOnce) {
  start();
  EXPECT_EQ(services_started_, 1);
  EXPECT_TRUE(main_->visible());

  auto tray = app_.platform->tray();
  ASSERT_TRUE(tray);
  // The bytes C2 B7 are the UTF-8 form of U+00B7, the middle dot that `tray_config` writes.
  EXPECT_EQ(tray->tooltip, "Lornavi \xC2\xB7 Transport");
  EXPECT_FALSE(tray->menu_on_left_click);
  ASSERT_TRUE(tray->icon);
  ASSERT_EQ(tray->menu.size(), 3u);
  const std::pair<std::string, std::string> items[] = {
      {"open", "Otvori / Open Lornavi"},
      {"demo", "Demo \xC2\xB7 bez prijave / no login"},
      {"exit", "Izlaz / Exit"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tray->menu[i].id, items[i].first);
    EXPECT_EQ(tray->menu[i].text, items[i].second);
    EXPECT_TRUE(tray->menu[i].enabled);
    EXPECT_FALSE(tray->menu[i].accelerator);
  }

  // The pages switch start with the desktop; the entry carries exactly `--background`.
  EXPECT_FALSE(app_.platform->autostart_enabled());
  auto enabled = testing::invoke(*app_.platform, "main", "plugin:autostart|enable");
  ASSERT_TRUE(enabled && enabled->ok) << (enabled ? json::serialize(enabled->value) : "");
  EXPECT_EQ(app_.platform->autostart_args(), std::vector<std::string>{"--background"});
  auto query = testing::invoke(*app_.platform, "main", "plugin:autostart|is_enabled");
  ASSERT_TRUE(query && query->ok);
  EXPECT_EQ(query->value, json::value(true));
  // The deep-link scheme is made known to the desktop.
  EXPECT_EQ(app_.platform->registered_schemes(), std::vector<std::string>{"lornavi-transport"});
}

TEST_F(ShellTest, BackgroundStartHidesTheMainWindowAfterTheServicesStarted) {
  start({"/usr/bin/lornavi", "--background"});
  EXPECT_EQ(services_started_, 1);
  EXPECT_TRUE(app_.platform->tray());
  // The window is hidden after the services were counted, matching the order in `setup_shell`.
  EXPECT_FALSE(main_->visible());
}

// Both the main window and a pop-up created afterwards stay open after a close request; they are
// only hidden.
TEST_F(ShellTest, CloseRequestHidesEveryWindowAndKeepsItAlive) {
  start();
  framework::WindowConfig popup;
  popup.label = "notification";
  ASSERT_TRUE(app_.app.create_window(popup));
  for (std::string_view label : {"main", "notification"}) {
    auto window = app_.platform->window(label);
    ASSERT_TRUE(window->visible());
    EXPECT_TRUE(app_.platform->request_close(label)) << label;
    EXPECT_FALSE(window->visible()) << label;
    EXPECT_TRUE(app_.app.get_window(label)) << label;
  }
  // No exit code was set, so the application is still running.
  EXPECT_FALSE(app_.platform->exit_code());

  // A failing hide is ignored; the close is still prevented.
  main_->fail_operations("gone");
  // `request_close` still reports the close as handled, even though the hide inside the handler
  // failed.
  EXPECT_TRUE(app_.platform->request_close("main"));
}

TEST_F(ShellTest, TrayIconOnlyLeftReleaseShowsTheWindow) {
  start();
  // Of all these events, only a left-button release shows the window.
  const std::pair<framework::TrayIconEvent, bool> cases[] = {
      {framework::TrayClick{MouseButton::left, MouseButtonState::up}, true},
      {framework::TrayClick{MouseButton::left, MouseButtonState::down}, false},
      {framework::TrayClick{MouseButton::right, MouseButtonState::up}, false},
      {framework::TrayClick{MouseButton::middle, MouseButtonState::up}, false},
      {framework::TrayDoubleClick{MouseButton::left}, false},
      {framework::TrayEnter{}, false},
      {framework::TrayMove{}, false},
      {framework::TrayLeave{}, false},
  };
  for (const auto& [event, shows] : cases) {
    put_away();
    app_.platform->tray_icon_event(event);
    // The variant index identifies the failing case.
    EXPECT_EQ(shown_and_focused(), shows) << event.index();
    if (shows) {
      EXPECT_EQ(main_->call_names(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
    } else {
      EXPECT_TRUE(main_->call_names().empty());
    }
  }
}

TEST_F(ShellTest, MenuItems) {
  start();
  put_away();
  app_.platform->tray_menu_event("open");
  EXPECT_TRUE(shown_and_focused());
  EXPECT_TRUE(main_->scripts().empty());

  put_away();
  app_.platform->tray_menu_event("demo");
  EXPECT_TRUE(shown_and_focused());
  // `demo` shows the window first and then runs exactly this script.
  EXPECT_EQ(main_->scripts(), std::vector<std::string>{"location.assign('/index.html#/showcase')"});

  // An unknown id behaves like `open`.
  put_away();
  app_.platform->tray_menu_event("something");
  EXPECT_TRUE(shown_and_focused());
  EXPECT_TRUE(main_->scripts().empty());

  put_away();
  // `exit` sets code 0 and makes no window requests.
  app_.platform->tray_menu_event("exit");
  EXPECT_EQ(app_.platform->exit_code(), 0);
  EXPECT_TRUE(main_->call_names().empty());
}

TEST_F(ShellTest, ShowingGoesOnAfterFailuresAndWithoutAMainWindow) {
  start();
  put_away();
  // From here on every window operation fails with the text "not now".
  main_->fail_operations("not now");
  app_.platform->tray_menu_event("demo");
  // Every request was made although each failed.
  EXPECT_EQ(main_->call_names(),
            (std::vector<std::string>{"show", "unminimize", "set_focus", "eval"}));

  // Without a main window the handlers do nothing.
  main_->fail_operations(std::nullopt);
  framework::WindowEvent destroyed = framework::Destroyed{};
  // After the destroy event the application no longer knows `main`, while `main_` still holds the
  // test window so its records can be checked.
  app_.platform->window_event("main", destroyed);
  ASSERT_FALSE(app_.app.get_window("main"));
  main_->clear_records();
  app_.platform->tray_menu_event("demo");
  app_.platform->tray_icon_event(framework::TrayClick{});
  app_.platform->second_instance({"/usr/bin/lornavi"});
  EXPECT_TRUE(main_->call_names().empty());
}

// The page of the main window listens to the deep-link event.
class SecondStartTest : public ShellTest {
 protected:
  // The page's listener on the deep-link event is registered first, so that deliveries are
  // recorded on the main window.
  void SetUp() override {
    start();
    auto listen = testing::invoke(*app_.platform, "main", "plugin:event|listen",
                                  {{"event", "deep-link://new-url"}});
    ASSERT_TRUE(listen && listen->ok);
  }
  std::vector<testing::Delivery> deep_link_events() const { return testing::events(*main_); }
};

TEST_F(SecondStartTest, Rules) {
  const std::string callback = "lornavi-transport://auth?code=abcdefghij0123456789";
  struct Case {
    std::vector<std::string> args;
    bool event;  // the deep link is announced with args[1]
    bool shown;
  };
  // In these cases a link is announced only when the arguments are exactly a program path and a
  // link of the scheme, written in either case. A third argument stops the announcement.
  // `--background` also stops the window from showing.
  const Case cases[] = {
      {{"/usr/bin/lornavi"}, false, true},
      {{"/usr/bin/lornavi", callback}, true, true},
      {{"/usr/bin/lornavi", "LORNAVI-TRANSPORT://auth?code=abcdefghij0123456789"}, true, true},
      {{"/usr/bin/lornavi", callback, "--extra"}, false, true},
      {{"/usr/bin/lornavi", "--background"}, false, false},
      {{"/usr/bin/lornavi", callback, "--background"}, false, false},
      {{"/usr/bin/lornavi", "--background=1"}, false, true},
      {{"/usr/bin/lornavi", "https://example.com/auth?code=abcdefghij0123456789"}, false, true},
      {{"/usr/bin/lornavi", "lornavi-transport"}, false, true},
      {{"/usr/bin/lornavi", "not a url at all"}, false, true},
      {{"/usr/bin/lornavi", ""}, false, true},
      {{}, false, true},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args)
      shown += "[" + a + "]";
    put_away();
    // Captured before the call, so the cases without an announcement can check that the current
    // links did not change.
    auto links_before = app_.app.current_deep_links();
    app_.platform->second_instance(c.args, "/tmp");
    auto delivered = deep_link_events();
    if (c.event) {
      ASSERT_EQ(delivered.size(), 1u) << shown;
      EXPECT_EQ(delivered[0].event, "deep-link://new-url");
      EXPECT_EQ(delivered[0].payload, (json::array{json::value(c.args[1])})) << shown;
      EXPECT_EQ(app_.app.current_deep_links(), std::vector<std::string>{c.args[1]});
    } else {
      EXPECT_TRUE(delivered.empty()) << shown;
      EXPECT_EQ(app_.app.current_deep_links(), links_before) << shown;
    }
    EXPECT_EQ(shown_and_focused(), c.shown) << shown;
    if (!c.shown) {
      EXPECT_TRUE(main_->call_names().empty()) << shown;
    }
  }
}

// A second start whose argument is not of the scheme leaves the last qualifying link current.
TEST_F(SecondStartTest, CurrentDeepLinkIsTheLastQualifyingOne) {
  auto none = testing::invoke(*app_.platform, "main", "plugin:deep-link|get_current");
  ASSERT_TRUE(none && none->ok);
  EXPECT_TRUE(none->value.is_null());
  app_.platform->second_instance({"/usr/bin/lornavi", "lornavi-transport://auth?code=first"});
  app_.platform->second_instance({"/usr/bin/lornavi", "lornavi-transport://auth?code=second"});
  app_.platform->second_instance({"/usr/bin/lornavi", "https://example.com/"});
  auto current = testing::invoke(*app_.platform, "main", "plugin:deep-link|get_current");
  ASSERT_TRUE(current && current->ok);
  EXPECT_EQ(current->value, (json::array{"lornavi-transport://auth?code=second"}));
}

// On the first start a link in the program's arguments becomes the current link without any
// second-start handling.
TEST(FirstStart, DeepLinkArgumentIsTheCurrentLink) {
  auto context = config::build_app_context(nullptr);
  ASSERT_TRUE(context);
  auto made =
      testing::make_app(std::move(*context), [](framework::Builder& b) { b.deep_link(); },
                        {"/usr/bin/lornavi", "lornavi-transport://auth?code=abcdefghij0123456789"});
  ASSERT_TRUE(made);
  EXPECT_EQ(made->app.current_deep_links(),
            std::vector<std::string>{"lornavi-transport://auth?code=abcdefghij0123456789"});
}

// When another instance is already running, `run_application` hands the full arguments and the
// working folder to it under the application's identifier. It then returns 0 without creating a
// window or a tray.
TEST(SecondProcess, HandsOverAndEndsWithoutWindows) {
  auto platform = std::make_shared<testing::TestPlatform>();
  platform->set_first_instance(false);
  int code = run_application(platform, {"/usr/bin/lornavi", "lornavi-transport://auth?code=x"});
  EXPECT_EQ(code, 0);
  auto request = platform->single_instance_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->identifier, "dev.lornav.workspace");
  EXPECT_EQ(request->args,
            (std::vector<std::string>{"/usr/bin/lornavi", "lornavi-transport://auth?code=x"}));
  EXPECT_FALSE(request->cwd.empty());
  EXPECT_TRUE(platform->created_windows().empty());
  EXPECT_FALSE(platform->tray());
}

}  // namespace
}  // namespace lornavi::shell
