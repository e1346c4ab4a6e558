// The application's shared core behind every AppHandle. Internal to the framework: users reach it
// through AppHandle, Builder and the plugin registration functions.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/app.hpp"
#include "framework/context.hpp"
#include "framework/invoke.hpp"
#include "framework/platform.hpp"
#include "runtime/runtime.hpp"

namespace lornavi::framework {

class AppCore {
 public:
  AppCore(std::shared_ptr<Platform> platform, std::vector<std::string> args)
      : platform(std::move(platform)), args(std::move(args)) {}
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;
  // Stops the runtime's threads, unless the last handle went away on one of them (a thread
  // cannot wait for itself; the process is ending then anyway).
  ~AppCore();

  std::shared_ptr<Platform> platform;
  std::vector<std::string> args;

  // Registered state; written only while building, read-only afterwards.
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  std::vector<std::type_index> state_order;

  // Set by the builder before the loop runs, never changed afterwards.
  AppContext context;
  bool built = false;
  bool deep_link_enabled = false;
  bool opener_enabled = false;
  bool single_instance_enabled = false;
  std::vector<std::string> deep_link_schemes;
  InvokeHandler invoke_handler;
  SetupHook setup_hook;
  std::vector<WindowEventHook> window_event_hooks;
  SecondInstanceHook second_instance_hook;

  // Windows by label.
  mutable std::mutex windows_mutex;
  std::map<std::string, WindowPtr, std::less<>> windows;

  // Event listeners: window label -> event name -> listener ids.
  mutable std::mutex listeners_mutex;
  std::map<std::string, std::map<std::string, std::set<std::uint64_t>, std::less<>>, std::less<>>
      listeners;
  std::uint64_t next_listener_id = 1;

  // Deep links that started the program or came with the last qualifying second start.
  mutable std::mutex deep_link_mutex;
  std::vector<std::string> current_deep_links;

  // Plugins registered at run time.
  mutable std::mutex plugins_mutex;
  bool updater_registered = false;
  std::optional<std::vector<std::string>> autostart_args;
  std::optional<TrayConfig> tray;
  TrayIconHook tray_icon_hook;
  TrayMenuHook tray_menu_hook;
  std::map<std::string, PluginCommand, std::less<>> plugin_commands;

  // The asynchronous runtime, started on first use, with this clock (set by the builder).
  runtime::Runtime& get_runtime();
  std::shared_ptr<const runtime::Clock> clock = runtime::system_clock();

  // Main-thread entry points called by the platform.
  void page_message(const WindowPtr& window, std::string_view message);
  void window_event(const WindowPtr& window, WindowEvent& event);
  void tray_icon_event(const TrayIconEvent& event);
  void tray_menu_event(const std::string& item_id);
  void second_instance(std::vector<std::string> args, std::string cwd);

  // Routes one call: permission check and plugin commands for "plugin:" keys, the application's
  // handler for every other name.
  void route(Invoke& call);

  void add_window(const WindowPtr& window);
  void remove_window(const std::string& label);

  std::weak_ptr<AppCore> self;

 private:
  std::once_flag runtime_once_;
  std::unique_ptr<runtime::Runtime> runtime_;
  std::mutex runtime_mutex_;
};

}  // namespace lornavi::framework
