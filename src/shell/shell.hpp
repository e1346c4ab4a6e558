// The desktop shell: process entry and start-up, the setup hook, the window, tray and second-start
// handlers, and the dispatcher of the application's commands.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/command.hpp"
#include "framework/context.hpp"
#include "framework/platform.hpp"

namespace lornavi::shell {

// The argument that starts the program hidden in the tray (start with the desktop session).
inline constexpr std::string_view kBackgroundArg = "--background";
// The test switch: lets WebDriver drive the web views. Read only by the desktop platform.
inline constexpr std::string_view kTestAutomationArg = "--test-automation";

// Tray menu: ids and texts (fixed, in Serbian and English).
inline constexpr std::string_view kMenuOpen = "open";
inline constexpr std::string_view kMenuDemo = "demo";
inline constexpr std::string_view kMenuExit = "exit";
inline constexpr std::string_view kMenuOpenText = "Otvori / Open Lornavi";
inline constexpr std::string_view kMenuDemoText = "Demo \u00b7 bez prijave / no login";
inline constexpr std::string_view kMenuExitText = "Izlaz / Exit";
// The demo item takes the main window to the app page's showcase route. On the app page itself
// only the fragment changes (no reload); from any other page of the app (a static guide, say)
// the app page is loaded, where setting the fragment alone would change nothing visible.
inline constexpr std::string_view kShowcaseScript = "location.assign('/index.html#/showcase')";

// ---- start-up ----

using PlatformFactory = std::function<std::shared_ptr<framework::Platform>(bool automation)>;
using ContextBuilder = std::function<framework::Result<framework::AppContext>()>;

// The process entry: the arguments as texts, then `app_main`; returns the exit status.
int process_main(int argc, char** argv, const PlatformFactory& make_platform);
int app_main(std::vector<std::string> args, const PlatformFactory& make_platform);
// Configures, builds and runs the application; returns the exit code of its event loop (0 also
// for a second start that handed its arguments over). Fatal failures end the process with 101.
int run_application(std::shared_ptr<framework::Platform> platform, std::vector<std::string> args,
                    const ContextBuilder& build_context = {});

// Builds the application context on a thread of its own with an 8 MiB stack and waits for it.
// A thread that cannot be created is fatal; a failed construction ends the process with 101 after
// one line on standard error.
framework::AppContext build_context_on_thread(const ContextBuilder& build_context);
// The body of that thread: the built-in context around the embedded front end.
framework::Result<framework::AppContext> run_context_builder();

// Registers the five shared states in their fixed order.
void register_states(framework::Builder& builder);

// ---- window, tray, second start ----

// The setup hook: updater, start with the desktop, tray, the services, the background hide.
framework::Result<> setup_app(const framework::AppHandle& app);
// The same with the services' start given (tests pass their own).
framework::Result<> setup_shell(const framework::AppHandle& app,
                                const std::function<void(const framework::AppHandle&)>& start);
// Starts the native services in their order: realtime listener, alert feed, alert diagnostics,
// update loop (those that this build carries).
void start_services(const framework::AppHandle& app);
void on_window_event(const framework::WindowPtr& window, framework::WindowEvent& event);
void on_tray_icon_event(const framework::AppHandle& app, const framework::TrayIconEvent& event);
void on_tray_menu_event(const framework::AppHandle& app, const std::string& item_id);
void on_second_instance(const framework::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);
// True when any argument, the program path included, is exactly `--background`.
bool started_in_background(const std::vector<std::string>& args);
framework::WindowPtr main_webview_window(const framework::AppHandle& app);
// Show, unminimise and focus the main window, each even when the one before failed.
void show_main_window(const framework::AppHandle& app);
// The tray of the setup hook: tooltip, icon of the context, the three menu items.
framework::TrayConfig tray_config(const framework::AppContext& context);

// ---- commands ----

// The application's commands, gathered from the tables of the modules that implement them
// (alerts, alert diagnostics, updates); each name once.
std::span<const framework::Command* const> application_commands();

// The command named exactly `name` (its length in bytes, then byte for byte), or none.
const framework::Command* find_command(std::string_view name);

// The application's command handler: answers one of the eleven commands (or starts the task that
// will) and returns true; returns false without answering for any other name.
bool dispatch_command(const framework::AppHandle& app, framework::Invoke& call);

}  // namespace lornavi::shell
