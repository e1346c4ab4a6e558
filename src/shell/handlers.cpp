// The setup hook and the handlers of window events, the tray and second starts.
#include <algorithm>

#include "alert_diagnostics/service.hpp"
#include "alerts/feed.hpp"
#include "native_realtime/service.hpp"
#include "shell/shell.hpp"
#include "updates/service.hpp"

namespace lornavi::shell {

// Matches only a whole argument equal to `kBackgroundArg`, at any position, the program path
// included. An empty list gives `false`.
bool started_in_background(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& arg) { return arg == kBackgroundArg; });
}

framework::WindowPtr main_webview_window(const framework::AppHandle& app) {
  return app.get_window("main");
}

// Does nothing when no main window exists.
void show_main_window(const framework::AppHandle& app) {
  auto window = main_webview_window(app);
  if (!window)
    return;
  // Each request is made even when the one before failed; failures are ignored.
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

// Every item is enabled and has no accelerator (`std::nullopt`). Because `menu_on_left_click` is
// off, a left click reaches `on_tray_icon_event` instead of opening the menu.
framework::TrayConfig tray_config(const framework::AppContext& context) {
  framework::TrayConfig tray;
  tray.tooltip = context.config.product_name + " \u00b7 Transport";
  tray.icon = context.default_window_icon;
  tray.menu = {
      {std::string(kMenuOpen), std::string(kMenuOpenText), true, std::nullopt},
      {std::string(kMenuDemo), std::string(kMenuDemoText), true, std::nullopt},
      {std::string(kMenuExit), std::string(kMenuExitText), true, std::nullopt},
  };
  tray.menu_on_left_click = false;
  return tray;
}

void start_services(const framework::AppHandle& app) {
  native_realtime::start_native_realtime(app);
  alerts::start_alert_feed(app);
  alert_diagnostics::start_alert_diagnostics(app);
  updates::start_updates(app);
}

// Registers the updater, then autostart with the background argument, then the tray. The first
// failure is returned, and nothing after it runs, the services included. The main window is hidden
// only after `start` has run.
framework::Result<> setup_shell(const framework::AppHandle& app,
                                const std::function<void(const framework::AppHandle&)>& start) {
  if (auto r = framework::register_updater(app); !r)
    return r;
  if (auto r = framework::register_autostart(app, {std::string(kBackgroundArg)}); !r)
    return r;
  if (auto r = framework::create_tray(app, tray_config(app.context()), on_tray_icon_event,
                                      on_tray_menu_event);
      !r) {
    return r;
  }
  if (start)
    start(app);
  if (started_in_background(app.args())) {
    if (auto window = main_webview_window(app))
      (void)window->hide();
  }
  return {};
}

framework::Result<> setup_app(const framework::AppHandle& app) {
  return setup_shell(app, start_services);
}

// Every close request is cancelled and the window is hidden, so closing never ends the
// application; only the tray's exit does.
void on_window_event(const framework::WindowPtr& window, framework::WindowEvent& event) {
  if (auto* close = std::get_if<framework::CloseRequested>(&event)) {
    close->prevent_close = true;
    if (window)
      (void)window->hide();
  }
}

void on_tray_icon_event(const framework::AppHandle& app, const framework::TrayIconEvent& event) {
  const auto* click = std::get_if<framework::TrayClick>(&event);
  if (click != nullptr && click->button == framework::MouseButton::left &&
      click->state == framework::MouseButtonState::up) {
    show_main_window(app);
  }
}

// `exit` ends with code 0 without showing anything. Every other id, unknown ones included, shows
// the main window, and `demo` then also runs the showcase script in it.
void on_tray_menu_event(const framework::AppHandle& app, const std::string& item_id) {
  if (item_id == kMenuExit) {
    app.exit(0);
    return;
  }
  show_main_window(app);
  if (item_id == kMenuDemo) {
    if (auto window = main_webview_window(app))
      (void)window->eval(kShowcaseScript);
  }
}

void on_second_instance(const framework::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& /*cwd: not used*/) {
  // Deep-link arguments are handed over before the background check, so a background start still
  // passes its arguments on.
  app.handle_deep_link_args(args);
  if (started_in_background(args))
    return;
  show_main_window(app);
}

}  // namespace lornavi::shell
