// Desktop entry files: the handler entry of the deep-link scheme with its mimeapps default, and
// the autostart entry. Every function takes its folders explicitly so that it can be pointed at
// a scratch tree.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/types.hpp"

namespace lornavi::framework::gtk {

// The value of an `Exec` key for `argv`: the program quoted, each argument quoted when it holds
// a reserved character, and every character the key's own string escaping needs escaped. Field
// codes in `field_codes` (such as "%u") are appended unquoted.
std::string desktop_exec_value(const std::vector<std::string>& argv,
                               const std::vector<std::string>& field_codes = {});

// `mimeapps.list` text with `mime_type` made to default to `desktop_id` under
// [Default Applications]; everything else is kept as it was.
std::string with_mime_default(std::string_view mimeapps, std::string_view mime_type,
                              std::string_view desktop_id);

// Writes `content` to `path` through a temporary file beside it, unless it already holds exactly
// that; creates the parent folders.
Result<> write_file_if_changed(const std::filesystem::path& path, std::string_view content);

struct DesktopDirs {
  std::filesystem::path data_home;    // $XDG_DATA_HOME
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME
};
DesktopDirs default_desktop_dirs();

// `<data_home>/applications/<desktop_id>` handling `x-scheme-handler/<scheme>` with
// `<executable> %u`, and the scheme's default in `<config_home>/mimeapps.list`.
Result<> register_scheme_handler(const DesktopDirs& dirs, std::string_view desktop_id,
                                 std::string_view app_name, const std::string& executable,
                                 std::string_view scheme);

// `<config_home>/autostart/<identifier>.desktop` running `<executable> <args…>`.
std::filesystem::path autostart_path(const DesktopDirs& dirs, std::string_view identifier);
Result<> autostart_enable(const DesktopDirs& dirs, std::string_view identifier,
                          std::string_view app_name, const std::string& executable,
                          const std::vector<std::string>& args);
Result<> autostart_disable(const DesktopDirs& dirs, std::string_view identifier);
// Enabled when the entry exists and is not marked hidden.
Result<bool> autostart_is_enabled(const DesktopDirs& dirs, std::string_view identifier);

// The running program's path (/proc/self/exe).
std::string current_executable();

}  // namespace lornavi::framework::gtk
