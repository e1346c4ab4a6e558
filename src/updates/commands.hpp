// The update commands the main window's page calls.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/command.hpp"
#include "framework/window.hpp"
#include "runtime/locked.hpp"
#include "updates/state.hpp"

namespace lornavi::updates {

// Runs one check-and-stage sequence (or returns at once when one runs or an update is staged)
// and then resolves; a failed check shows only as phase "error".
boost::asio::awaitable<std::expected<void, std::string>> native_update_check(
    framework::WindowPtr window, framework::AppHandle app);

// Records the page's activity flags and returns the status.
std::expected<UpdateStatus, std::string> native_update_status(const framework::WindowPtr& window,
                                                              runtime::Locked<State>& state,
                                                              bool edited, bool busy);

// Changes the idle value and/or postpones automatic installation by 12 hours, saving
// `updates.json`.
std::expected<UpdateStatus, std::string> native_update_config(
    const framework::WindowPtr& window, const framework::AppHandle& app,
    runtime::Locked<State>& state, std::optional<std::uint32_t> idle_minutes, bool postpone);

// Installs the staged update; on success the application ends.
std::expected<void, std::string> native_update_install(const framework::WindowPtr& window,
                                                       const framework::AppHandle& app,
                                                       bool automatic, bool edited, bool busy);

// {"phase":…,"version":…,"countdown":…,"preferences":{"idleMinutes":…,"postponedUntil":…}}
boost::json::value to_json(const UpdateStatus& s);

// The update commands: native_update_check (a task of the runtime), native_update_status,
// native_update_config, native_update_install.
framework::CommandTable command_table();

}  // namespace lornavi::updates
