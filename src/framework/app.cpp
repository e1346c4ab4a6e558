/*
 * Builds and runs the application around one shared AppCore. Builder collects state, plugins and
 * hooks into the core. build() reads the configuration, takes the single-instance lock when asked,
 * wires platform callbacks through weak pointers and returns a closure that runs the platform
 * loop. When the loop is ready, it registers URL schemes, creates the configured windows and runs
 * the setup hook, ending the process on any failure. AppHandle copies share the core and reach
 * windows, listeners, plugins and deep links under separate mutexes.
 */
#include "framework/app.hpp"

#include <boost/url/parse.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <system_error>

#include "framework/app_core.hpp"
#include "framework/builtin_commands.hpp"

namespace lornavi::framework {

void fatal(std::string_view message) {
  std::string line(message);
  // Line breaks become blanks, so the message always prints as one line on stderr.
  for (char& c : line) {
    if (c == '\n' || c == '\r')
      c = ' ';
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::fflush(stdout);
  // `_Exit` skips destructors and exit handlers, so the flushes above are the only chance for
  // buffered output to leave; the status is 101.
  std::_Exit(101);
}

// ---- AppCore --------------------------------------------------------------------------------

runtime::Runtime& AppCore::get_runtime() {
  // The runtime is created on first demand. Concurrent first callers wait in `call_once`, and the
  // mutex orders creation against the destructor.
  std::call_once(runtime_once_, [this] {
    std::lock_guard lock(runtime_mutex_);
    runtime_ = std::make_unique<runtime::Runtime>(2, 2, clock);
  });
  return *runtime_;
}

AppCore::~AppCore() {
  std::lock_guard lock(runtime_mutex_);
  if (!runtime_)
    return;
  if (runtime_->io().get_executor().running_in_this_thread()) {
    // The last handle went away inside a task of the runtime; in the shell that happens only
    // after the event loop has returned, while the process ends. Shutting down here would join
    // the thread we are running on, and destroying the runtime would free the io_context under
    // its own `run`; so the runtime is left to the end of the process, which reclaims it.
    (void)runtime_.release();
    return;
  }
  // This is reached only off the runtime's own threads, and the mutex is still held, so a late
  // creation cannot overlap the shutdown.
  runtime_->shutdown();
}

void AppCore::add_window(const WindowPtr& window) {
  std::lock_guard lock(windows_mutex);
  // `operator[]` replaces a window already stored under the label; the creation path checks for
  // duplicates beforehand.
  windows[window->label()] = window;
}

void AppCore::remove_window(const std::string& label) {
  {
    std::lock_guard lock(windows_mutex);
    windows.erase(label);
  }
  // The window's listeners go too, so `emit` stops selecting the label. The two mutexes are taken
  // one after the other, never together.
  std::lock_guard lock(listeners_mutex);
  listeners.erase(label);
}

void AppCore::window_event(const WindowPtr& window, WindowEvent& event) {
  for (const auto& hook : window_event_hooks)
    hook(window, event);
  // Hooks see the Destroyed event before the window leaves the table, so they can still look it up
  // by label.
  if (std::holds_alternative<Destroyed>(event) && window)
    remove_window(window->label());
}

void AppCore::tray_icon_event(const TrayIconEvent& event) {
  TrayIconHook hook;
  {
    std::lock_guard lock(plugins_mutex);
    // The hook is copied and called after the lock is released. A hook that calls `create_tray` or
    // `register_plugin_command`, which take the same non-recursive mutex, would otherwise
    // deadlock.
    hook = tray_icon_hook;
  }
  if (hook)
    hook(AppHandle(self.lock()), event);
}

void AppCore::tray_menu_event(const std::string& item_id) {
  TrayMenuHook hook;
  {
    std::lock_guard lock(plugins_mutex);
    hook = tray_menu_hook;
  }
  if (hook)
    hook(AppHandle(self.lock()), item_id);
}

void AppCore::second_instance(std::vector<std::string> second_args, std::string cwd) {
  if (second_instance_hook) {
    second_instance_hook(AppHandle(self.lock()), std::move(second_args), std::move(cwd));
  }
}

// ---- AppHandle ------------------------------------------------------------------------------

void* AppHandle::state_ptr(std::type_index type) const {
  // A default-constructed handle has no core, so `try_state` gives nullptr and `state` ends the
  // process.
  if (!core_)
    return nullptr;
  auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second.get();
}

WindowPtr AppHandle::get_window(std::string_view label) const {
  std::lock_guard lock(core_->windows_mutex);
  auto it = core_->windows.find(label);
  return it == core_->windows.end() ? nullptr : it->second;
}

std::vector<WindowPtr> AppHandle::windows() const {
  std::lock_guard lock(core_->windows_mutex);
  std::vector<WindowPtr> out;
  out.reserve(core_->windows.size());
  for (const auto& [label, window] : core_->windows)
    out.push_back(window);
  return out;
}

namespace {

Result<WindowPtr> create_window_on_main(AppCore& core, const WindowConfig& config) {
  if (config.label.empty())
    return fail("a window needs a label");
  {
    std::lock_guard lock(core.windows_mutex);
    if (core.windows.contains(config.label)) {
      return fail("a window with the label `" + config.label + "` already exists");
    }
  }
  // A failed platform result is passed back unchanged, and nothing is added to the table.
  auto created = core.platform->create_window(config);
  if (!created)
    return created;
  core.add_window(*created);
  return created;
}

}  // namespace

Result<WindowPtr> AppHandle::create_window(const WindowConfig& config) const {
  if (core_->platform->on_main_thread())
    return create_window_on_main(*core_, config);
  // The closure and this frame share the promise. If the loop drops the closure without running
  // it, the promise dies unanswered and `get` throws the `future_error` handled below.
  auto promise = std::make_shared<std::promise<Result<WindowPtr>>>();
  auto future = promise->get_future();
  // A weak pointer keeps a queued closure from holding the core alive; a core already gone is
  // answered with a failure.
  std::weak_ptr<AppCore> weak = core_;
  bool posted = core_->platform->post([weak, promise, config] {
    auto core = weak.lock();
    if (!core) {
      promise->set_value(fail("the application has ended"));
      return;
    }
    promise->set_value(create_window_on_main(*core, config));
  });
  if (!posted)
    return fail("the event loop no longer accepts work");
  try {
    // This blocks the calling thread until the main thread runs the closure. Doing this on the
    // main thread itself would never return, hence the check at the top.
    return future.get();
  } catch (const std::future_error&) {
    return fail("the event loop ended before the window was created");
  }
}

Result<> AppHandle::emit(std::string_view event, const json::value& payload) const {
  // Labels are gathered under the listeners lock and the scripts are evaluated after it is
  // released. A label whose set of listeners for the event is empty is skipped.
  std::vector<std::string> labels;
  {
    std::lock_guard lock(core_->listeners_mutex);
    for (const auto& [label, events] : core_->listeners) {
      auto it = events.find(event);
      if (it != events.end() && !it->second.empty())
        labels.push_back(label);
    }
  }
  if (labels.empty())
    return {};
  // One script serves every window. Evaluation results are ignored, so `emit` always succeeds.
  const std::string script = event_script(event, payload);
  for (const auto& label : labels) {
    // A window closed since the labels were gathered is simply skipped.
    if (auto window = get_window(label))
      (void)window->eval(script);
  }
  return {};
}

Result<> AppHandle::emit_to(std::string_view label, std::string_view event,
                            const json::value& payload) const {
  {
    std::lock_guard lock(core_->listeners_mutex);
    // Without a listener for the event in that window, nothing is sent and the call still
    // succeeds.
    auto w = core_->listeners.find(label);
    if (w == core_->listeners.end())
      return {};
    auto e = w->second.find(event);
    if (e == w->second.end() || e->second.empty())
      return {};
  }
  if (auto window = get_window(label))
    (void)window->eval(event_script(event, payload));
  return {};
}

Result<> AppHandle::run_on_main_thread(std::function<void()> closure) const {
  if (!core_->platform->post(std::move(closure))) {
    return fail("the event loop no longer accepts work");
  }
  return {};
}

bool AppHandle::on_main_thread() const {
  return core_->platform->on_main_thread();
}

void AppHandle::exit(int code) const {
  core_->platform->exit(code);
}

runtime::Runtime& AppHandle::runtime() const {
  return core_->get_runtime();
}

const AppContext& AppHandle::context() const {
  return core_->context;
}

const PackageInfo& AppHandle::package_info() const {
  return core_->context.package_info;
}

Platform& AppHandle::platform() const {
  return *core_->platform;
}

std::vector<std::string> AppHandle::current_deep_links() const {
  std::lock_guard lock(core_->deep_link_mutex);
  return core_->current_deep_links;
}

namespace {

// The address when `args` is exactly the program path and one URL of a configured scheme.
std::optional<std::string> deep_link_of(const AppCore& core, const std::vector<std::string>& args) {
  if (!core.deep_link_enabled || args.size() != 2)
    return std::nullopt;
  auto url = boost::urls::parse_absolute_uri(args[1]);
  if (!url)
    return std::nullopt;
  // Only the scheme is lowercased, for comparison with the lowercased configured list. The address
  // is returned as given.
  std::string scheme(url->scheme());
  for (char& c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& configured : core.deep_link_schemes) {
    if (configured == scheme)
      return args[1];
  }
  return std::nullopt;
}

}  // namespace

void AppHandle::handle_deep_link_args(const std::vector<std::string>& args) const {
  auto url = deep_link_of(*core_, args);
  if (!url)
    return;
  {
    std::lock_guard lock(core_->deep_link_mutex);
    // The list is replaced by this one address, not appended to.
    core_->current_deep_links = {*url};
  }
  json::array payload;
  // The payload is a one-element array holding the address, sent to every page listening for the
  // event.
  payload.emplace_back(*url);
  (void)emit("deep-link://new-url", payload);
}

const std::vector<std::string>& AppHandle::args() const {
  return core_->args;
}

// ---- Builder --------------------------------------------------------------------------------

Builder::Builder(std::shared_ptr<Platform> platform, std::vector<std::string> args)
    : core_(std::make_shared<AppCore>(std::move(platform), std::move(args))) {
  // This weak self-reference lets the tray and second-instance paths build handles without the
  // core owning itself.
  core_->self = core_;
  // Built-in commands exist from construction; `register_plugin_command` can later replace any of
  // them under the same key.
  register_core_commands(*core_);
}

Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

void Builder::add_state(std::type_index type, std::shared_ptr<void> value) {
  if (core_->states.contains(type)) {
    fatal(std::string("state already managed: ") + type.name());
  }
  core_->states.emplace(type, std::move(value));
  core_->state_order.push_back(type);
}

Builder& Builder::deep_link() {
  core_->deep_link_enabled = true;
  register_deep_link_commands(*core_);
  return *this;
}

Builder& Builder::opener() {
  core_->opener_enabled = true;
  register_opener_commands(*core_);
  return *this;
}

Builder& Builder::single_instance(SecondInstanceHook hook) {
  core_->single_instance_enabled = true;
  core_->second_instance_hook = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  core_->invoke_handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  core_->setup_hook = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHook hook) {
  core_->window_event_hooks.push_back(std::move(hook));
  return *this;
}

Builder& Builder::clock(std::shared_ptr<const runtime::Clock> clock) {
  // A null clock is ignored, and the current one is kept.
  if (clock)
    core_->clock = std::move(clock);
  return *this;
}

namespace {

// The path read is plugins["deep-link"].desktop.schemes. An absent "deep-link" entry gives an
// empty list, but a present one without that path fails. For example,
// {"desktop":{"schemes":["MyApp"]}} gives ["myapp"].
Result<std::vector<std::string>> configured_schemes(const AppConfig& config) {
  std::vector<std::string> out;
  const auto* plugin = config.plugins.if_contains("deep-link");
  if (plugin == nullptr)
    return out;
  const json::value* schemes = nullptr;
  if (const auto* obj = plugin->if_object()) {
    if (const auto* desktop = obj->if_contains("desktop")) {
      if (const auto* d = desktop->if_object())
        schemes = d->if_contains("schemes");
    }
  }
  if (schemes == nullptr)
    return fail("deep-link settings hold no desktop schemes");
  const auto* list = schemes->if_array();
  if (list == nullptr)
    return fail("deep-link schemes must be a list");
  for (const auto& s : *list) {
    const auto* text = s.if_string();
    if (text == nullptr || text->empty())
      return fail("a deep-link scheme must be a text");
    std::string scheme(*text);
    for (char& c : scheme)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.push_back(std::move(scheme));
  }
  return out;
}

void on_loop_ready(const std::shared_ptr<AppCore>& core) {
  AppHandle app(core);
  if (core->deep_link_enabled) {
    // The desktop learns the scheme; a failure leaves sign-in through the browser unavailable
    // but the program usable.
    for (const auto& scheme : core->deep_link_schemes) {
      (void)core->platform->register_url_scheme(scheme);
    }
  }
  // Windows are created in configuration order. The first failure ends the process, so later
  // windows and the setup hook never run.
  for (const auto& config : core->context.config.windows) {
    auto window = create_window_on_main(*core, config);
    if (!window)
      fatal("Failed to setup app: " + window.error());
  }
  if (core->setup_hook) {
    auto done = core->setup_hook(app);
    if (!done)
      fatal("Failed to setup app: " + done.error());
  }
}

}  // namespace

Result<Builder::Built> Builder::build(AppContext context) {
  if (!core_)
    return fail("the builder was moved from");
  if (core_->built)
    return fail("the application was already built");
  if (!core_->platform)
    return fail("no platform");
  // The context is stored first because the scheme lookup below reads the configuration from it.
  core_->context = std::move(context);

  if (core_->deep_link_enabled) {
    auto schemes = configured_schemes(core_->context.config);
    if (!schemes)
      return fail(schemes.error());
    core_->deep_link_schemes = std::move(*schemes);
    // The program's own arguments may already carry the link that started it.
    if (auto url = deep_link_of(*core_, core_->args))
      core_->current_deep_links = {*url};
  }

  Built built;
  built.handle = AppHandle(core_);

  if (core_->single_instance_enabled) {
    if (core_->context.config.identifier.empty()) {
      return fail("the single instance needs an application identifier");
    }
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    // When the lock is refused, this process is a second start. `run` returns 0 without a loop, no
    // callbacks are installed, and `built` is set so a later `build` fails.
    if (!core_->platform->acquire_single_instance(core_->context.config.identifier, core_->args,
                                                  cwd)) {
      built.is_second_instance = true;
      built.run = [] { return 0; };
      core_->built = true;
      return built;
    }
  }

  // With weak captures, the callbacks the platform keeps do not hold the core alive; once the core
  // is gone they do nothing.
  std::weak_ptr<AppCore> weak = core_;
  PlatformCallbacks callbacks;
  callbacks.on_page_message = [weak](const WindowPtr& window, std::string_view message) {
    if (auto core = weak.lock())
      core->page_message(window, message);
  };
  callbacks.on_window_event = [weak](const WindowPtr& window, WindowEvent& event) {
    if (auto core = weak.lock())
      core->window_event(window, event);
  };
  callbacks.on_tray_icon_event = [weak](const TrayIconEvent& event) {
    if (auto core = weak.lock())
      core->tray_icon_event(event);
  };
  callbacks.on_tray_menu_event = [weak](const std::string& item_id) {
    if (auto core = weak.lock())
      core->tray_menu_event(item_id);
  };
  callbacks.on_second_instance = [weak](std::vector<std::string> args, std::string cwd) {
    if (auto core = weak.lock())
      core->second_instance(std::move(args), std::move(cwd));
  };
  core_->platform->set_callbacks(std::move(callbacks));
  // The platform gets a pointer into the core, which stays valid while the core lives.
  core_->platform->set_context(&core_->context);
  core_->built = true;

  std::shared_ptr<AppCore> core = core_;
  // The closure holds the core strongly, so the core outlives the Builder and every handle while
  // the loop runs. `on_loop_ready` is handed to the platform as the loop's ready callback.
  built.run = [core] { return core->platform->run([core] { on_loop_ready(core); }); };
  return built;
}

// ---- plugins registered at run time ---------------------------------------------------------

Result<> register_updater(const AppHandle& app) {
  auto& core = *app.core();
  const auto* settings = core.context.config.plugins.if_contains("updater");
  // Settings must be a JSON object. Registration only sets a flag under the plugins lock.
  if (settings == nullptr || !settings->is_object())
    return fail("the updater has no settings");
  std::lock_guard lock(core.plugins_mutex);
  core.updater_registered = true;
  return {};
}

Result<> register_autostart(const AppHandle& app, std::vector<std::string> launch_args) {
  auto& core = *app.core();
  {
    std::lock_guard lock(core.plugins_mutex);
    core.autostart_args = std::move(launch_args);
  }
  register_autostart_commands(core);
  return {};
}

Result<> create_tray(const AppHandle& app, TrayConfig config, TrayIconHook on_icon,
                     TrayMenuHook on_menu) {
  auto& core = *app.core();
  // There is one tray per application, and it is created only on the main thread.
  if (!core.platform->on_main_thread())
    return fail("the tray is built on the main thread");
  {
    std::lock_guard lock(core.plugins_mutex);
    if (core.tray)
      return fail("the tray icon already exists");
  }
  // The platform creates the tray outside the lock. Config and hooks are stored only after
  // success, so a failed creation leaves no tray recorded.
  auto created = core.platform->create_tray(config);
  if (!created)
    return created;
  std::lock_guard lock(core.plugins_mutex);
  core.tray = std::move(config);
  core.tray_icon_hook = std::move(on_icon);
  core.tray_menu_hook = std::move(on_menu);
  return {};
}

void register_plugin_command(const AppHandle& app, std::string key, PluginCommand command) {
  auto& core = *app.core();
  std::lock_guard lock(core.plugins_mutex);
  // An existing command under the same key, built-in or not, is replaced.
  core.plugin_commands[std::move(key)] = std::move(command);
}

}  // namespace lornavi::framework
