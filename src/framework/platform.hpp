// What a desktop implementation provides to the framework core. `framework/gtk` implements it
// on GTK 3 and WebKitGTK 4.1; `framework/testing` in memory, recording what was asked of it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/context.hpp"
#include "framework/types.hpp"
#include "framework/window.hpp"

namespace lornavi::framework {

// Calls from the platform into the framework core, all on the main thread.
struct PlatformCallbacks {
  // A page posted a bridge message (the JSON text of {id, cmd, args | bytes}).
  std::function<void(const WindowPtr& window, std::string_view message)> on_page_message;
  std::function<void(const WindowPtr& window, WindowEvent& event)> on_window_event;
  std::function<void(const TrayIconEvent& event)> on_tray_icon_event;
  std::function<void(const std::string& item_id)> on_tray_menu_event;
  // A second start of the program: its arguments (program path first) and working directory.
  std::function<void(std::vector<std::string> args, std::string cwd)> on_second_instance;
};

struct TrayConfig {
  std::string tooltip;
  std::optional<Icon> icon;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;
};

class Platform {
 public:
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;
  virtual ~Platform() = default;

  // Single instance, keyed by the identifier. Returns true when this process is the first; a
  // second process has handed over its arguments (waiting at most 10 s) and must exit with 0.
  virtual bool acquire_single_instance(const std::string& identifier,
                                       const std::vector<std::string>& args,
                                       const std::string& cwd) = 0;

  virtual void set_callbacks(PlatformCallbacks callbacks) = 0;
  virtual void set_context(const AppContext* context) = 0;

  // Main loop. `on_ready` runs on the main thread once the loop runs. Returns the exit code.
  virtual int run(std::function<void()> on_ready) = 0;
  virtual void exit(int code) = 0;
  virtual bool on_main_thread() const = 0;
  // Queues a closure on the main thread; false when the loop no longer accepts work.
  virtual bool post(std::function<void()> closure) = 0;

  // Must be called on the main thread.
  virtual Result<WindowPtr> create_window(const WindowConfig& config) = 0;
  virtual Result<> create_tray(const TrayConfig& config) = 0;

  // Desktop integration.
  virtual Result<> autostart_enable(const std::vector<std::string>& args) = 0;
  virtual Result<> autostart_disable() = 0;
  virtual Result<bool> autostart_is_enabled() = 0;
  virtual Result<> register_url_scheme(const std::string& scheme) = 0;
  virtual Result<> open_url(const std::string& url) = 0;
  virtual void beep() = 0;
  // Seconds since the user's last input; none when the desktop cannot say.
  virtual std::optional<std::uint64_t> idle_seconds() = 0;
};

}  // namespace lornavi::framework
