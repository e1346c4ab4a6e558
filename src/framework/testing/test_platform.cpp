/*
 * Implements the platform interface in memory for tests. TestWindow keeps a window's flags,
 * position and monitors, logs every operation with whether it ran on the main thread, and can be
 * made to fail; TestPlatform records what the core asks of the desktop, injects page messages and
 * desktop events, and holds a closure queue that run, drain and run_until execute on the calling
 * thread. The page-side helpers send a bridge message through page_message and pump the queue
 * until a reply script with the matching id shows up among the window's evaluated scripts.
 * Accessors lock the owning object's mutex, and callbacks and queued closures run with it
 * released.
 */
#include "framework/testing/test_platform.hpp"

#include <atomic>
#include <charconv>

namespace lornavi::framework::testing {

// ---- TestWindow -----------------------------------------------------------------------------

TestWindow::TestWindow(WindowConfig config, TestPlatform& platform)
    : platform_(platform),
      config_(std::move(config)),
      visible_(config_.visible),
      focused_(config_.visible && config_.focused) {}

// The call is logged even when it then fails; a failure set by fail_operations makes every
// recorded operation return that error and leave state unchanged. It takes the platform's mutex
// while the window's is held, so code holding the platform's mutex must not call into a window.
Result<> TestWindow::record(std::string op) {
  // Called with mutex_ held.
  calls_.push_back({std::move(op), platform_.on_main_thread()});
  if (failure_)
    return fail(*failure_);
  return {};
}

Result<> TestWindow::show() {
  std::lock_guard lock(mutex_);
  auto r = record("show");
  if (r)
    visible_ = true;
  return r;
}

// Hiding also drops focus, keeping the constructor's rule that an invisible window is not focused.
Result<> TestWindow::hide() {
  std::lock_guard lock(mutex_);
  auto r = record("hide");
  if (r) {
    visible_ = false;
    focused_ = false;
  }
  return r;
}

Result<> TestWindow::unminimize() {
  std::lock_guard lock(mutex_);
  auto r = record("unminimize");
  if (r)
    minimized_ = false;
  return r;
}

Result<> TestWindow::set_focus() {
  std::lock_guard lock(mutex_);
  auto r = record("set_focus");
  if (r)
    focused_ = true;
  return r;
}

// Queries are recorded too, so tests can assert the order of reads as well as writes through
// call_names.
Result<bool> TestWindow::is_visible() {
  std::lock_guard lock(mutex_);
  if (auto r = record("is_visible"); !r)
    return fail(r.error());
  return visible_;
}

Result<bool> TestWindow::is_minimized() {
  std::lock_guard lock(mutex_);
  if (auto r = record("is_minimized"); !r)
    return fail(r.error());
  return minimized_;
}

Result<std::string> TestWindow::title() {
  std::lock_guard lock(mutex_);
  if (auto r = record("title"); !r)
    return fail(r.error());
  return config_.title;
}

Result<double> TestWindow::scale_factor() {
  std::lock_guard lock(mutex_);
  if (auto r = record("scale_factor"); !r)
    return fail(r.error());
  return scale_;
}

Result<PhysicalPosition> TestWindow::outer_position() {
  std::lock_guard lock(mutex_);
  if (auto r = record("outer_position"); !r)
    return fail(r.error());
  return position_;
}

// Returns the configured logical size times the scale, truncated: width 800 at scale 1.5 gives
// 1200, and 801 at 1.25 gives 1001.
Result<PhysicalSize> TestWindow::inner_size() {
  std::lock_guard lock(mutex_);
  if (auto r = record("inner_size"); !r)
    return fail(r.error());
  return PhysicalSize{static_cast<std::uint32_t>(config_.width * scale_),
                      static_cast<std::uint32_t>(config_.height * scale_)};
}

Result<> TestWindow::set_position(PhysicalPosition position) {
  std::lock_guard lock(mutex_);
  auto r = record("set_position");
  if (r)
    position_ = position;
  return r;
}

// Each successful eval keeps the script text; events() and the reply lookup behind send_raw read
// replies and events back from this list.
Result<> TestWindow::eval(std::string_view script) {
  std::lock_guard lock(mutex_);
  auto r = record("eval");
  if (r)
    scripts_.emplace_back(script);
  return r;
}

Result<std::optional<Monitor>> TestWindow::current_monitor() {
  std::lock_guard lock(mutex_);
  if (auto r = record("current_monitor"); !r)
    return fail(r.error());
  return current_monitor_;
}

Result<std::optional<Monitor>> TestWindow::primary_monitor() {
  std::lock_guard lock(mutex_);
  if (auto r = record("primary_monitor"); !r)
    return fail(r.error());
  return primary_monitor_;
}

// The accessors and setters below read or change state directly without recording a call, so test
// setup never shows up in calls().
bool TestWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}
bool TestWindow::minimized() const {
  std::lock_guard lock(mutex_);
  return minimized_;
}
bool TestWindow::focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}
PhysicalPosition TestWindow::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}
void TestWindow::set_visible(bool visible) {
  std::lock_guard lock(mutex_);
  visible_ = visible;
}
void TestWindow::set_minimized(bool minimized) {
  std::lock_guard lock(mutex_);
  minimized_ = minimized;
}
void TestWindow::set_focused(bool focused) {
  std::lock_guard lock(mutex_);
  focused_ = focused;
}
void TestWindow::set_scale(double scale) {
  std::lock_guard lock(mutex_);
  scale_ = scale;
}
void TestWindow::set_monitors(std::optional<Monitor> current, std::optional<Monitor> primary) {
  std::lock_guard lock(mutex_);
  current_monitor_ = std::move(current);
  primary_monitor_ = std::move(primary);
}
// Passing nullopt clears the failure, so later operations succeed again.
void TestWindow::fail_operations(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}
std::vector<WindowCall> TestWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
std::vector<std::string> TestWindow::call_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(calls_.size());
  for (const auto& c : calls_)
    out.push_back(c.op);
  return out;
}
std::vector<std::string> TestWindow::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}
// Clears the call and script logs only; visibility, focus and position stay as they are.
void TestWindow::clear_records() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  scripts_.clear();
}

// ---- TestPlatform ---------------------------------------------------------------------------

TestPlatform::TestPlatform() : main_thread_(std::this_thread::get_id()) {}

// Only records the request; the answer is whatever set_first_instance last chose.
bool TestPlatform::acquire_single_instance(const std::string& identifier,
                                           const std::vector<std::string>& args,
                                           const std::string& cwd) {
  std::lock_guard lock(mutex_);
  single_instance_request_ = SingleInstanceRequest{identifier, args, cwd};
  return first_instance_;
}

void TestPlatform::set_callbacks(PlatformCallbacks callbacks) {
  std::lock_guard lock(mutex_);
  callbacks_ = std::move(callbacks);
}

void TestPlatform::set_context(const AppContext* context) {
  std::lock_guard lock(mutex_);
  context_ = context;
}

// Marks the calling thread as the main thread, runs on_ready and drains what it queued. When
// blocking_run_ is false it returns at once with the exit code or 0; when true it keeps waiting
// for closures until exit() is called, so another thread or a queued closure must call exit to end
// it.
int TestPlatform::run(std::function<void()> on_ready) {
  bool blocking = false;
  {
    std::lock_guard lock(mutex_);
    main_thread_ = std::this_thread::get_id();
    running_ = true;
    blocking = blocking_run_;
  }
  if (on_ready)
    on_ready();
  drain();
  if (blocking) {
    while (true) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex_);
        // Exit wins over queued work: once an exit code is set, closures still in the queue are
        // left unrun.
        wake_.wait(lock, [this] { return !queue_.empty() || exit_code_.has_value(); });
        if (exit_code_)
          break;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      next();
    }
  }
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(0);
}

// Only the first exit code sticks; later calls still clear running_ and wake a blocked run.
void TestPlatform::exit(int code) {
  std::lock_guard lock(mutex_);
  if (!exit_code_)
    exit_code_ = code;
  running_ = false;
  wake_.notify_all();
}

bool TestPlatform::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

// After exit() the queue refuses work, giving the false the interface promises once the loop no
// longer accepts it.
bool TestPlatform::post(std::function<void()> closure) {
  std::lock_guard lock(mutex_);
  if (exit_code_)
    return false;
  queue_.push_back(std::move(closure));
  wake_.notify_all();
  return true;
}

// A window created with an existing label replaces the earlier one in the lookup map, while
// created_windows keeps every config in creation order.
Result<WindowPtr> TestPlatform::create_window(const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  if (window_failure_)
    return fail(*window_failure_);
  auto window = std::make_shared<TestWindow>(config, *this);
  windows_[config.label] = window;
  created_.push_back(config);
  return window;
}

Result<> TestPlatform::create_tray(const TrayConfig& config) {
  std::lock_guard lock(mutex_);
  if (tray_failure_)
    return fail(*tray_failure_);
  tray_ = config;
  return {};
}

Result<> TestPlatform::autostart_enable(const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  if (autostart_failure_)
    return fail(*autostart_failure_);
  autostart_enabled_ = true;
  autostart_args_ = args;
  return {};
}

Result<> TestPlatform::autostart_disable() {
  std::lock_guard lock(mutex_);
  if (autostart_failure_)
    return fail(*autostart_failure_);
  autostart_enabled_ = false;
  return {};
}

Result<bool> TestPlatform::autostart_is_enabled() {
  std::lock_guard lock(mutex_);
  if (autostart_failure_)
    return fail(*autostart_failure_);
  return autostart_enabled_;
}

// Scheme registration never fails here and keeps duplicates.
Result<> TestPlatform::register_url_scheme(const std::string& scheme) {
  std::lock_guard lock(mutex_);
  schemes_.push_back(scheme);
  return {};
}

Result<> TestPlatform::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  if (open_url_failure_)
    return fail(*open_url_failure_);
  opened_urls_.push_back(url);
  return {};
}

void TestPlatform::beep() {
  std::lock_guard lock(mutex_);
  ++beeps_;
}

std::optional<std::uint64_t> TestPlatform::idle_seconds() {
  std::lock_guard lock(mutex_);
  return idle_seconds_;
}

void TestPlatform::set_blocking_run(bool blocking) {
  std::lock_guard lock(mutex_);
  blocking_run_ = blocking;
}

bool TestPlatform::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::optional<int> TestPlatform::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// Takes one closure at a time and runs it with the mutex released, so closures may post more work,
// which the same call then runs too; returns how many ran.
std::size_t TestPlatform::drain() {
  std::size_t ran = 0;
  while (true) {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty())
        return ran;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    next();
    ++ran;
  }
}

// Pumps the queue, tests done after each drain, and otherwise waits up to 5 ms or until a post
// wakes it. done runs unlocked on this thread, so it may call the platform. Returns false once the
// deadline passes with done still false; even a 0 ms timeout drains and checks done once.
bool TestPlatform::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    drain();
    if (done())
      return true;
    std::unique_lock lock(mutex_);
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !queue_.empty(); });
  }
}

std::size_t TestPlatform::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Returns null for an unknown or closed label; a shared pointer already held keeps its window
// readable after request_close drops it from the map.
std::shared_ptr<TestWindow> TestPlatform::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<WindowConfig> TestPlatform::created_windows() const {
  std::lock_guard lock(mutex_);
  return created_;
}

void TestPlatform::fail_window_creation(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  window_failure_ = std::move(error);
}

std::optional<TrayConfig> TestPlatform::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

void TestPlatform::fail_tray(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  tray_failure_ = std::move(error);
}

void TestPlatform::set_first_instance(bool first) {
  std::lock_guard lock(mutex_);
  first_instance_ = first;
}

std::optional<SingleInstanceRequest> TestPlatform::single_instance_request() const {
  std::lock_guard lock(mutex_);
  return single_instance_request_;
}

bool TestPlatform::autostart_enabled() const {
  std::lock_guard lock(mutex_);
  return autostart_enabled_;
}

std::vector<std::string> TestPlatform::autostart_args() const {
  std::lock_guard lock(mutex_);
  return autostart_args_;
}

void TestPlatform::fail_autostart(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  autostart_failure_ = std::move(error);
}

std::vector<std::string> TestPlatform::registered_schemes() const {
  std::lock_guard lock(mutex_);
  return schemes_;
}

std::vector<std::string> TestPlatform::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

void TestPlatform::fail_open_url(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  open_url_failure_ = std::move(error);
}

int TestPlatform::beeps() const {
  std::lock_guard lock(mutex_);
  return beeps_;
}

void TestPlatform::set_idle_seconds(std::optional<std::uint64_t> seconds) {
  std::lock_guard lock(mutex_);
  idle_seconds_ = seconds;
}

const AppContext* TestPlatform::context() const {
  std::lock_guard lock(mutex_);
  return context_;
}

// The message is owned by the call and freed when it returns, as the web view's buffer is, so a
// handler that keeps a view into it past the call is caught under the address sanitizer.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void TestPlatform::page_message(std::string_view label, std::string message) {
  // Looks up the window and copies the callback under the lock, then calls it unlocked so the
  // handler can post, create windows or query the platform. A message for an unknown label, or
  // with no callback set, is dropped.
  auto target = window(label);
  std::function<void(const WindowPtr&, std::string_view)> callback;
  {
    std::lock_guard lock(mutex_);
    callback = callbacks_.on_page_message;
  }
  if (callback && target)
    callback(target, message);
}

void TestPlatform::window_event(std::string_view label, WindowEvent& event) {
  auto target = window(label);
  std::function<void(const WindowPtr&, WindowEvent&)> callback;
  {
    std::lock_guard lock(mutex_);
    callback = callbacks_.on_window_event;
  }
  if (callback && target)
    callback(target, event);
}

// Mirrors a desktop close: sends CloseRequested and, unless a handler set prevent_close, sends
// Destroyed and forgets the window. Destroyed goes out while the window is still in the map, so
// handlers can still look it up. Returns whether the close was prevented.
bool TestPlatform::request_close(std::string_view label) {
  WindowEvent event = CloseRequested{};
  window_event(label, event);
  bool prevented = std::get<CloseRequested>(event).prevent_close;
  if (!prevented) {
    // The desktop closes the window: it is gone.
    if (auto target = window(label)) {
      WindowEvent destroyed = Destroyed{};
      window_event(label, destroyed);
      std::lock_guard lock(mutex_);
      windows_.erase(std::string(label));
    }
  }
  return prevented;
}

// Tray and second-instance events have no target window, so they go out whenever a callback is
// set.
void TestPlatform::tray_icon_event(const TrayIconEvent& event) {
  std::function<void(const TrayIconEvent&)> callback;
  {
    std::lock_guard lock(mutex_);
    callback = callbacks_.on_tray_icon_event;
  }
  if (callback)
    callback(event);
}

void TestPlatform::tray_menu_event(const std::string& item_id) {
  std::function<void(const std::string&)> callback;
  {
    std::lock_guard lock(mutex_);
    callback = callbacks_.on_tray_menu_event;
  }
  if (callback)
    callback(item_id);
}

void TestPlatform::second_instance(std::vector<std::string> args, std::string cwd) {
  std::function<void(std::vector<std::string>, std::string)> callback;
  {
    std::lock_guard lock(mutex_);
    callback = callbacks_.on_second_instance;
  }
  if (callback)
    callback(std::move(args), std::move(cwd));
}

// ---- page side ------------------------------------------------------------------------------

namespace {

// Only scripts starting with one of these prefixes and ending in ')' are read back as replies or
// events.
constexpr std::string_view kReplyPrefix = "window.__LORNAVI__.__reply(";
constexpr std::string_view kEventPrefix = "window.__LORNAVI__.__event(";

// Shared by invoke and invoke_bytes; being atomic, it hands out distinct ids even when tests call
// from several threads.
std::atomic<std::uint64_t> next_test_call_id{1'000'000};

}  // namespace

// Expects "<prefix><id>, <true|false>, <json>)": a script with id 7, ", true, " and {"a":1} yields
// 7 and an ok reply holding {"a":1}. A missing id, any other separator or invalid JSON gives
// nullopt.
std::optional<std::pair<std::uint64_t, Reply>> parse_reply_script(std::string_view script) {
  if (!script.starts_with(kReplyPrefix) || !script.ends_with(")"))
    return std::nullopt;
  std::string_view rest = script.substr(kReplyPrefix.size());
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  if (ec != std::errc())
    return std::nullopt;
  rest = rest.substr(static_cast<std::size_t>(end - rest.data()));
  Reply reply;
  if (rest.starts_with(", true, ")) {
    reply.ok = true;
    // 8 and 9 are the lengths of ", true, " and ", false, ".
    rest.remove_prefix(8);
  } else if (rest.starts_with(", false, ")) {
    rest.remove_prefix(9);
  } else {
    return std::nullopt;
  }
  // Drops the closing ')' checked above, leaving only the JSON value.
  rest.remove_suffix(1);
  boost::system::error_code pec;
  reply.value = json::parse(rest, pec);
  if (pec)
    return std::nullopt;
  return std::make_pair(id, std::move(reply));
}

std::optional<Delivery> parse_event_script(std::string_view script) {
  if (!script.starts_with(kEventPrefix) || !script.ends_with(")"))
    return std::nullopt;
  std::string_view rest = script.substr(kEventPrefix.size());
  rest.remove_suffix(1);
  // The event name is a JSON string without commas (event names are restricted).
  auto comma = rest.find(", ");
  if (comma == std::string_view::npos)
    return std::nullopt;
  boost::system::error_code pec;
  json::value name = json::parse(rest.substr(0, comma), pec);
  if (pec || !name.is_string())
    return std::nullopt;
  json::value payload = json::parse(rest.substr(comma + 2), pec);
  if (pec)
    return std::nullopt;
  return Delivery{std::string(name.get_string()), std::move(payload)};
}

// Returns events in eval order, skipping replies and any other scripts.
std::vector<Delivery> events(const TestWindow& window) {
  std::vector<Delivery> out;
  for (const auto& script : window.scripts()) {
    if (auto d = parse_event_script(script))
      out.push_back(std::move(*d));
  }
  return out;
}

namespace {

// Scans every script from the start, so the first reply carrying the id wins and repeated lookups
// see the same one.
std::optional<Reply> find_reply(const TestWindow& window, std::uint64_t id) {
  for (const auto& script : window.scripts()) {
    if (auto r = parse_reply_script(script); r && r->first == id)
      return r->second;
  }
  return std::nullopt;
}

}  // namespace

// Sends raw message text and waits up to `wait` for a reply with `id`; the id is not checked
// against the message, so malformed text can be sent while waiting on any id. Returns nullopt for
// an unknown window or when no reply came in time.
std::optional<Reply> send_raw(TestPlatform& platform, std::string_view label, std::string message,
                              std::uint64_t id, std::chrono::milliseconds wait) {
  auto window = platform.window(label);
  if (!window)
    return std::nullopt;
  // The window pointer was taken before sending, so replies stay readable even if handling the
  // message closes the window.
  platform.page_message(label, std::move(message));
  std::optional<Reply> reply;
  platform.run_until(
      [&] {
        reply = find_reply(*window, id);
        return reply.has_value();
      },
      wait);
  return reply;
}

std::optional<Reply> invoke(TestPlatform& platform, std::string_view label, std::string_view cmd,
                            json::object args, std::chrono::milliseconds wait) {
  // Each call takes a fresh id; the message is the {id, cmd, args} object the bridge carries.
  std::uint64_t id = next_test_call_id++;
  json::object message{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
  return send_raw(platform, label, json::serialize(message), id, wait);
}

std::optional<Reply> invoke_bytes(TestPlatform& platform, std::string_view label,
                                  std::string_view cmd, std::vector<std::uint8_t> bytes,
                                  std::chrono::milliseconds wait) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  // Standard base64 with '=' padding: every 3 bytes become 4 characters; a final group of 1 byte
  // yields 2 characters plus "==", of 2 bytes 3 characters plus "=". Empty input gives an empty
  // string.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Packs up to three bytes into the low 24 bits of n, missing bytes left zero.
    std::uint32_t n = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size())
      n |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size())
      n |= bytes[i + 2];
    encoded += kAlphabet[(n >> 18) & 63];
    encoded += kAlphabet[(n >> 12) & 63];
    encoded += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    encoded += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  std::uint64_t id = next_test_call_id++;
  json::object message{{"id", id}, {"cmd", cmd}, {"bytes", encoded}};
  return send_raw(platform, label, json::serialize(message), id, wait);
}

// ---- applications ---------------------------------------------------------------------------

AppContext minimal_context() {
  // A config with one "main" window, a deep-link scheme and a permission table: "main" and
  // "notification" may both use the event, app and window query commands, while only "main" may
  // use deep-link, autostart and opener, the last bounded by scope 1.
  AppContext ctx;
  ctx.config.product_name = "Test";
  ctx.config.version = "1.0.0";
  ctx.config.identifier = "dev.test.app";
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Test window";
  ctx.config.windows.push_back(main);
  ctx.config.plugins["deep-link"] =
      json::object{{"desktop", json::object{{"schemes", json::array{"lornavi-test"}}}}};
  ctx.package_info.name = "Test";
  ctx.package_info.version = SemVer{1, 0, 0, "", ""};
  ctx.package_info.version_text = "1.0.0";
  ctx.package_info.crate_name = "test";

  auto both = [&](const std::string& key) {
    ctx.permissions.allowed[key] = {Grant{"main", {}, std::nullopt},
                                    Grant{"notification", {}, std::nullopt}};
  };
  auto main_only = [&](const std::string& key, std::optional<std::uint32_t> scope = {}) {
    ctx.permissions.allowed[key] = {Grant{"main", {}, scope}};
  };
  for (const char* key :
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
        "plugin:app|version", "plugin:app|name", "plugin:app|identifier",
        "plugin:window|is_visible", "plugin:window|is_minimized", "plugin:window|title",
        "plugin:window|scale_factor", "plugin:window|outer_position", "plugin:window|inner_size",
        "plugin:window|current_monitor", "plugin:window|primary_monitor"}) {
    both(key);
  }
  main_only("plugin:deep-link|get_current");
  main_only("plugin:autostart|enable");
  main_only("plugin:autostart|disable");
  main_only("plugin:autostart|is_enabled");
  main_only("plugin:opener|open_url", 1);
  ctx.permissions.scopes[1] = Scope{
      {json::object{{"url", "https://allowed.example/*"}}, json::object{{"url", "mailto:*"}}}, {}};
  return ctx;
}

Result<TestApp> make_app(AppContext context, const std::function<void(Builder&)>& configure,
                         std::vector<std::string> args, std::shared_ptr<TestPlatform> platform) {
  // A caller may pass its own platform, such as one set to fail or with set_first_instance(false);
  // otherwise a fresh one is made.
  if (!platform)
    platform = std::make_shared<TestPlatform>();
  Builder builder(platform, std::move(args));
  // configure sees the builder before build is called.
  if (configure)
    configure(builder);
  auto built = builder.build(std::move(context));
  // A failed build returns only its error text.
  if (!built)
    return fail(built.error());
  TestApp out;
  out.platform = platform;
  out.app = built->handle;
  out.run = built->run;
  out.is_second_instance = built->is_second_instance;
  return out;
}

}  // namespace lornavi::framework::testing
