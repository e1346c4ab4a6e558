// The application: builder, state registry, windows, events, plugins and the page bridge.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/context.hpp"
#include "framework/invoke.hpp"
#include "framework/platform.hpp"
#include "framework/types.hpp"
#include "framework/window.hpp"

namespace lornavi::runtime {
class Clock;
class Runtime;
}  // namespace lornavi::runtime

namespace lornavi::framework {

class AppCore;

// Ends the process after printing the message; for impossible states (a poisoned lock, state
// asked for before it was registered).
[[noreturn]] void fatal(std::string_view message);

// A cheap, copyable handle to the running application, usable on any thread.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // Registered state by type; fatal when the type was never registered.
  template <class T>
  T& state() const {
    void* p = state_ptr(typeid(T));
    if (p == nullptr)
      fatal(std::string("state not managed: ") + typeid(T).name());
    return *static_cast<T*>(p);
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(state_ptr(typeid(T)));
  }

  WindowPtr get_window(std::string_view label) const;
  std::vector<WindowPtr> windows() const;
  // Creates a window; from another thread the creation runs on the main thread and is waited
  // for.
  Result<WindowPtr> create_window(const WindowConfig& config) const;

  // Events to every web view, or to the web view of one window.
  Result<> emit(std::string_view event, const json::value& payload) const;
  Result<> emit_to(std::string_view label, std::string_view event,
                   const json::value& payload) const;

  // Queues a closure on the main thread.
  Result<> run_on_main_thread(std::function<void()> closure) const;
  bool on_main_thread() const;
  // Ends the event loop; the process exits with `code`.
  void exit(int code) const;

  runtime::Runtime& runtime() const;
  const AppContext& context() const;
  const PackageInfo& package_info() const;
  Platform& platform() const;

  // Deep links: the addresses that started the program (or the last second start that
  // qualified), and the handling of a second start's arguments.
  std::vector<std::string> current_deep_links() const;
  void handle_deep_link_args(const std::vector<std::string>& args) const;

  // The process's own arguments.
  const std::vector<std::string>& args() const;

  explicit operator bool() const { return core_ != nullptr; }
  const std::shared_ptr<AppCore>& core() const { return core_; }

 private:
  void* state_ptr(std::type_index type) const;
  std::shared_ptr<AppCore> core_;
};

// A framework or plugin command served by the core under its key ("plugin:<ns>|<name>"), called
// on the main thread after the permission check with the scopes of the grants that matched. It
// answers the call (now or later).
using PluginCommand =
    std::function<void(const AppHandle& app, Invoke& call, const CommandGrant& grant)>;

using SetupHook = std::function<Result<>(const AppHandle& app)>;
using WindowEventHook = std::function<void(const WindowPtr& window, WindowEvent& event)>;
using TrayIconHook = std::function<void(const AppHandle& app, const TrayIconEvent& event)>;
using TrayMenuHook = std::function<void(const AppHandle& app, const std::string& item_id)>;
using SecondInstanceHook =
    std::function<void(const AppHandle& app, std::vector<std::string> args, std::string cwd)>;

class Builder {
 public:
  Builder(std::shared_ptr<Platform> platform, std::vector<std::string> args);
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;
  ~Builder();

  // Registers a state object constructed in place; a second registration of a type is fatal.
  template <class T, class... A>
  Builder& manage(A&&... a) {
    auto p = std::make_shared<T>(std::forward<A>(a)...);
    add_state(typeid(T), std::shared_ptr<void>(p, p.get()));
    return *this;
  }

  Builder& deep_link();
  Builder& opener();
  Builder& single_instance(SecondInstanceHook hook);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHook hook);
  // The clock of the application's runtime (the system's clocks when none is given).
  Builder& clock(std::shared_ptr<const runtime::Clock> clock);

  struct Built {
    AppHandle handle;
    // Runs the event loop; returns the exit code. When this process is a second start it has
    // already handed over its arguments and `is_second_instance` is set.
    std::function<int()> run;
    bool is_second_instance = false;
  };
  Result<Built> build(AppContext context);

 private:
  void add_state(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<AppCore> core_;
};

// Plugins registered by the setup hook.
Result<> register_updater(const AppHandle& app);
Result<> register_autostart(const AppHandle& app, std::vector<std::string> launch_args);
Result<> create_tray(const AppHandle& app, TrayConfig config, TrayIconHook on_icon,
                     TrayMenuHook on_menu);

// Adds (or replaces) the command served under `key`. Built-in commands can be replaced too.
void register_plugin_command(const AppHandle& app, std::string key, PluginCommand command);

// ---- page bridge ----------------------------------------------------------------------------
//
// Page -> shell: the page posts one JSON text per call to the script message handler named
// `kBridgeMessageHandler` (`window.webkit.messageHandlers.lornavi.postMessage(key + text)`), led
// by its window's channel key (navigation.hpp); the platform passes on only the text after it:
//   {"id": <n>, "cmd": "<command>", "args": {...}}     JSON arguments (an object; absent = {})
//   {"id": <n>, "cmd": "<command>", "bytes": "<base64>"}  a raw byte body
// `id` is a whole number from 0 to 2^53-1 chosen by the page; it comes back with the answer. A text
// that is not such an object (or has no usable id) is dropped: there is nobody to answer.
//
// Shell -> page, evaluated in the calling window's page:
//   window.__LORNAVI__.__reply(<id>, true, <json value>)    the call resolved with the value
//   window.__LORNAVI__.__reply(<id>, false, <json value>)   the call rejected with the value
// and for an event, in every page that listens to it (or in one window's page):
//   window.__LORNAVI__.__event("<event>", <json payload>)
// The JSON texts are written so that they are also valid script expressions.
//
// Events: a page subscribes with the command `plugin:event|listen` {event, handler}, which
// resolves with a listener id; `plugin:event|unlisten` {event, eventId} ends it. Only pages that
// listen to an event receive it.
inline constexpr std::string_view kBridgeMessageHandler = "lornavi";

std::string reply_script(std::uint64_t id, bool ok, std::string_view json_text);
std::string event_script(std::string_view event, const json::value& payload);

// The script the app's pages get at document start (top frame only), posting with
// `channel_key`: the bridge object `window.__LORNAVI__` with
//   invoke(cmd, args?) -> Promise; `args` is a plain object, or an ArrayBuffer / typed array that
//     travels as a bytes body; resolves with the reply value, rejects with the error value
//   listen(event, handler) -> Promise of a function that ends the subscription; the handler gets
//     {event, id, payload}
//   unlisten(event, id) -> Promise
// and, with the opener registered, the link interceptor: a primary-button click that no handler
// took (Meta and Alt not held) on a link with an href whose target is _blank, or clicked with
// Ctrl or Shift, and whose address is http:, https:, mailto:, tel: or geo:, is opened with the
// system's handler (`plugin:opener|open_url`) instead of in the web view.
std::string page_bridge_script(bool with_link_interceptor, std::string_view channel_key);

}  // namespace lornavi::framework
