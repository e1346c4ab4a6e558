// An in-memory desktop for unit tests: windows, tray, single instance, autostart, URL opener,
// sound and idle time, recording everything asked of them. Tests drive it like a desktop would
// (page messages, close requests, tray clicks, second starts) and run posted closures with
// `drain()` / `run_until()` on the test's thread, which counts as the main thread.
//
//   auto app = testing::make_app(testing::minimal_context(), [](Builder& b) { ... }).value();
//   app.start();                                   // windows of the context, then the setup hook
//   auto reply = testing::invoke(*app.platform, "main", "plugin:app|version");
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/platform.hpp"
#include "framework/window.hpp"

namespace lornavi::framework::testing {

class TestPlatform;

struct WindowCall {
  std::string op;  // "show", "hide", "unminimize", "set_focus", "set_position", "eval", queries
  bool on_main_thread = false;
};

class TestWindow : public Window {
 public:
  TestWindow(WindowConfig config, TestPlatform& platform);

  const std::string& label() const override { return config_.label; }
  Result<> show() override;
  Result<> hide() override;
  Result<> unminimize() override;
  Result<> set_focus() override;
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Result<std::string> title() override;
  Result<double> scale_factor() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> inner_size() override;
  Result<> set_position(PhysicalPosition position) override;
  Result<> eval(std::string_view script) override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::optional<Monitor>> primary_monitor() override;

  // What the desktop shows.
  bool visible() const;
  bool minimized() const;
  bool focused() const;
  PhysicalPosition position() const;
  const WindowConfig& config() const { return config_; }

  // Set by tests.
  void set_visible(bool visible);
  void set_minimized(bool minimized);
  void set_focused(bool focused);
  void set_scale(double scale);
  void set_monitors(std::optional<Monitor> current, std::optional<Monitor> primary);
  // Every operation fails with `error` while it is set.
  void fail_operations(std::optional<std::string> error);

  // What was asked of the window, in order.
  std::vector<WindowCall> calls() const;
  std::vector<std::string> call_names() const;
  std::vector<std::string> scripts() const;
  void clear_records();

 private:
  Result<> record(std::string op);

  TestPlatform& platform_;
  const WindowConfig config_;
  mutable std::mutex mutex_;
  bool visible_;
  bool minimized_ = false;
  bool focused_;
  double scale_ = 1.0;
  PhysicalPosition position_;
  std::optional<Monitor> current_monitor_;
  std::optional<Monitor> primary_monitor_;
  std::optional<std::string> failure_;
  std::vector<WindowCall> calls_;
  std::vector<std::string> scripts_;
};

struct SingleInstanceRequest {
  std::string identifier;
  std::vector<std::string> args;
  std::string cwd;
};

class TestPlatform : public Platform {
 public:
  TestPlatform();

  // ---- Platform ----
  bool acquire_single_instance(const std::string& identifier, const std::vector<std::string>& args,
                               const std::string& cwd) override;
  void set_callbacks(PlatformCallbacks callbacks) override;
  void set_context(const AppContext* context) override;
  int run(std::function<void()> on_ready) override;
  void exit(int code) override;
  bool on_main_thread() const override;
  bool post(std::function<void()> closure) override;
  Result<WindowPtr> create_window(const WindowConfig& config) override;
  Result<> create_tray(const TrayConfig& config) override;
  Result<> autostart_enable(const std::vector<std::string>& args) override;
  Result<> autostart_disable() override;
  Result<bool> autostart_is_enabled() override;
  Result<> register_url_scheme(const std::string& scheme) override;
  Result<> open_url(const std::string& url) override;
  void beep() override;
  std::optional<std::uint64_t> idle_seconds() override;

  // ---- the loop ----
  // With a blocking run, `run` serves posted closures until `exit`; otherwise (the default) it
  // runs the ready callback and the closures queued so far and returns.
  void set_blocking_run(bool blocking);
  bool running() const;
  std::optional<int> exit_code() const;
  // Runs queued closures on the calling thread until the queue is empty; returns how many ran.
  std::size_t drain();
  // Runs queued closures until `done` holds or `timeout` passed; true when it holds.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::size_t pending() const;

  // ---- windows ----
  std::shared_ptr<TestWindow> window(std::string_view label) const;
  std::vector<WindowConfig> created_windows() const;
  void fail_window_creation(std::optional<std::string> error);

  // ---- tray ----
  std::optional<TrayConfig> tray() const;
  void fail_tray(std::optional<std::string> error);

  // ---- single instance ----
  // What `acquire_single_instance` answers (true: this is the first process).
  void set_first_instance(bool first);
  std::optional<SingleInstanceRequest> single_instance_request() const;

  // ---- desktop integration ----
  bool autostart_enabled() const;
  std::vector<std::string> autostart_args() const;
  void fail_autostart(std::optional<std::string> error);
  std::vector<std::string> registered_schemes() const;
  std::vector<std::string> opened_urls() const;
  void fail_open_url(std::optional<std::string> error);
  int beeps() const;
  void set_idle_seconds(std::optional<std::uint64_t> seconds);
  const AppContext* context() const;

  // ---- the desktop acting (each runs on the calling thread, as the main thread) ----
  // A page of window `label` posts a bridge message.
  void page_message(std::string_view label, std::string message);
  // The user asks to close a window; true when the close was prevented.
  bool request_close(std::string_view label);
  void window_event(std::string_view label, WindowEvent& event);
  void tray_icon_event(const TrayIconEvent& event);
  void tray_menu_event(const std::string& item_id);
  void second_instance(std::vector<std::string> args, std::string cwd = "/");

 private:
  friend class TestWindow;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::thread::id main_thread_;
  PlatformCallbacks callbacks_;
  const AppContext* context_ = nullptr;
  bool blocking_run_ = false;
  bool running_ = false;
  std::optional<int> exit_code_;
  std::deque<std::function<void()>> queue_;
  std::map<std::string, std::shared_ptr<TestWindow>, std::less<>> windows_;
  std::vector<WindowConfig> created_;
  std::optional<std::string> window_failure_;
  std::optional<TrayConfig> tray_;
  std::optional<std::string> tray_failure_;
  bool first_instance_ = true;
  std::optional<SingleInstanceRequest> single_instance_request_;
  bool autostart_enabled_ = false;
  std::vector<std::string> autostart_args_;
  std::optional<std::string> autostart_failure_;
  std::vector<std::string> schemes_;
  std::vector<std::string> opened_urls_;
  std::optional<std::string> open_url_failure_;
  int beeps_ = 0;
  std::optional<std::uint64_t> idle_seconds_;
};

// ---- the page side of the bridge ----

struct Reply {
  bool ok = false;
  json::value value;
};

// Reads a script of the form `window.__LORNAVI__.__reply(id, ok, value)`.
std::optional<std::pair<std::uint64_t, Reply>> parse_reply_script(std::string_view script);

struct Delivery {
  std::string event;
  json::value payload;
};
// Reads a script of the form `window.__LORNAVI__.__event("name", payload)`.
std::optional<Delivery> parse_event_script(std::string_view script);
// Every event delivered to the window's page so far, in order.
std::vector<Delivery> events(const TestWindow& window);

// Sends a call from the page of window `label` and waits (running posted closures) until its
// answer has been evaluated in that window; none when no answer came within `wait`.
std::optional<Reply> invoke(TestPlatform& platform, std::string_view label, std::string_view cmd,
                            json::object args = {},
                            std::chrono::milliseconds wait = std::chrono::seconds(5));
// The same with a raw byte body.
std::optional<Reply> invoke_bytes(TestPlatform& platform, std::string_view label,
                                  std::string_view cmd, std::vector<std::uint8_t> bytes,
                                  std::chrono::milliseconds wait = std::chrono::seconds(5));
// Sends a raw message text and returns the answer to `id`, if any came.
std::optional<Reply> send_raw(TestPlatform& platform, std::string_view label, std::string message,
                              std::uint64_t id,
                              std::chrono::milliseconds wait = std::chrono::milliseconds(200));

// ---- applications for tests ----

// A small context: application "Test" 1.0.0 (`dev.test.app`), the window `main`, the deep-link
// scheme `lornavi-test`, and permissions: events, application and window queries for `main`
// and `notification`; deep link, autostart and the opener (scope `https://allowed.example/*`,
// `mailto:*`) for `main` only.
AppContext minimal_context();

struct TestApp {
  std::shared_ptr<TestPlatform> platform;
  AppHandle app;
  std::function<int()> run;
  bool is_second_instance = false;
  // Runs the loop start: the context's windows, then the setup hook, then queued closures.
  void start() const { run(); }
};

Result<TestApp> make_app(AppContext context, const std::function<void(Builder&)>& configure = {},
                         std::vector<std::string> args = {"/usr/bin/lornavi"},
                         std::shared_ptr<TestPlatform> platform = nullptr);

}  // namespace lornavi::framework::testing
