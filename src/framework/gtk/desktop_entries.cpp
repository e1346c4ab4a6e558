/*
 * Writes the desktop entry files that a freedesktop-style desktop reads: a scheme-handler entry
 * whose MIME default is merged into mimeapps.list, and an autostart entry. Exec values are quoted
 * for two readers, the key file's string unescaping and then the shell-like word splitting. Every
 * write goes through write_file_if_changed, which skips unchanged content and otherwise renames a
 * finished temporary over the target, so a reader sees the old file or the new one whole.
 * autostart_is_enabled reads an entry back through GLib's key-file parser.
 */
#include "framework/gtk/desktop_entries.hpp"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace lornavi::framework::gtk {

namespace {

// Characters that make an Exec argument need double quotes. An empty argument is quoted as well.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string quote_arg(std::string_view arg, bool force) {
  std::string out;
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  // force is true for argv[0], so the program is always quoted even when it holds no reserved
  // character.
  bool needs = force || out.empty() || out.find_first_of(kReserved) != std::string::npos;
  if (!needs)
    return out;
  std::string q = "\"";
  for (char c : out) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      q += '\\';
    q += c;
  }
  q += '"';
  return q;
}

// The escaping every string value of a desktop entry gets.
std::string escape_value(std::string_view v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Escaping newlines as \n keeps a value such as the app name from starting a new key line.
std::string one_line(std::string_view v) {
  return escape_value(v);
}

// Binary mode keeps the bytes exact, so write_file_if_changed compares byte for byte. Fails only
// when the file cannot be opened.
Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return fail("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// exec goes in as given and must already be escaped by desktop_exec_value. extra is appended raw
// and must end with its own newline.
std::string entry_text(std::string_view app_name, const std::string& exec, std::string_view extra) {
  std::string s = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + one_line(app_name) +
                  "\nExec=" + exec + "\nTerminal=false\n";
  s += extra;
  return s;
}

}  // namespace

std::string desktop_exec_value(const std::vector<std::string>& argv,
                               const std::vector<std::string>& field_codes) {
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0)
      line += ' ';
    line += quote_arg(argv[i], i == 0);
  }
  for (const auto& code : field_codes) {
    line += ' ';
    line += code;
  }
  // The key-file escaping runs last, over the whole line including field codes. GLib removes that
  // layer before the shell-like split, so the split sees exactly what quote_arg built.
  return escape_value(line);
}

// Splits the text at newlines, tolerating a missing final newline. Inside [Default Applications],
// the first line starting with "<mime>=" is replaced by the new entry and any later such lines are
// dropped. With no such line, the entry goes at the end of that section, before the next header.
// With no such section, one is appended. The output always ends in a newline, and a second run on
// it gives the same text.
std::string with_mime_default(std::string_view mimeapps, std::string_view mime_type,
                              std::string_view desktop_id) {
  const std::string entry = std::string(mime_type) + "=" + std::string(desktop_id);
  const std::string key = std::string(mime_type) + "=";
  std::vector<std::string> lines;
  {
    std::string cur;
    for (char c : mimeapps) {
      if (c == '\n') {
        lines.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty())
      lines.push_back(cur);
  }
  std::vector<std::string> out;
  bool in_defaults = false;
  bool seen_section = false;
  bool written = false;
  for (const auto& line : lines) {
    if (!line.empty() && line.front() == '[') {
      if (in_defaults && !written) {
        out.push_back(entry);
        written = true;
      }
      // Only an exact header match counts; a header with extra spaces is treated as another
      // section.
      in_defaults = line == "[Default Applications]";
      if (in_defaults)
        seen_section = true;
      out.push_back(line);
      continue;
    }
    if (in_defaults && line.starts_with(key)) {
      if (!written)
        out.push_back(entry);
      written = true;
      continue;
    }
    out.push_back(line);
  }
  // Covers a [Default Applications] section that is the last in the text, where no later header
  // triggers the insertion.
  if (in_defaults && !written)
    out.push_back(entry);
  if (!seen_section) {
    // A blank line separates the new section from existing text, unless the text is empty or
    // already ends in a blank line.
    if (!out.empty() && !out.back().empty())
      out.emplace_back();
    out.emplace_back("[Default Applications]");
    out.push_back(entry);
  }
  std::string text;
  for (const auto& l : out)
    text += l + "\n";
  return text;
}

Result<> write_file_if_changed(const std::filesystem::path& path, std::string_view content) {
  // Identical content returns without touching the file, so its modification time stays. A read
  // failure (for example, no file yet) falls through to writing.
  if (auto old = read_file(path); old && *old == content)
    return {};
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec)
    return fail("cannot create " + path.parent_path().string() + ": " + ec.message());
  std::filesystem::path tmp = path;
  // The process id in the temporary name keeps two processes writing the same path apart. Sitting
  // beside the target keeps the rename on one filesystem.
  tmp += ".tmp-" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out)
      return fail("cannot write " + tmp.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) {
      std::filesystem::remove(tmp, ec);
      return fail("cannot write " + tmp.string());
    }
  }
  // The rename replaces the target in one step. On failure the temporary is removed and the error
  // is returned.
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return fail("cannot replace " + path.string() + ": " + ec.message());
  }
  return {};
}

DesktopDirs default_desktop_dirs() {
  return {std::filesystem::path(g_get_user_data_dir()),
          std::filesystem::path(g_get_user_config_dir())};
}

Result<> register_scheme_handler(const DesktopDirs& dirs, std::string_view desktop_id,
                                 std::string_view app_name, const std::string& executable,
                                 std::string_view scheme) {
  const std::string mime = "x-scheme-handler/" + std::string(scheme);
  const std::string text = entry_text(app_name, desktop_exec_value({executable}, {"%u"}),
                                      "NoDisplay=true\nMimeType=" + mime + ";\n");
  // The entry is written before mimeapps.list, so a failure here returns before the default is
  // touched.
  if (auto r = write_file_if_changed(dirs.data_home / "applications" / desktop_id, text); !r)
    return r;
  const auto list = dirs.config_home / "mimeapps.list";
  std::string existing;
  // A missing mimeapps.list counts as empty, so with_mime_default adds the section. A list that
  // exists but cannot be read is an error rather than being overwritten.
  if (std::filesystem::exists(list)) {
    auto old = read_file(list);
    if (!old)
      return fail(old.error());
    existing = std::move(*old);
  }
  return write_file_if_changed(list, with_mime_default(existing, mime, desktop_id));
}

std::filesystem::path autostart_path(const DesktopDirs& dirs, std::string_view identifier) {
  return dirs.config_home / "autostart" / (std::string(identifier) + ".desktop");
}

Result<> autostart_enable(const DesktopDirs& dirs, std::string_view identifier,
                          std::string_view app_name, const std::string& executable,
                          const std::vector<std::string>& args) {
  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string text =
      entry_text(app_name, desktop_exec_value(argv), "X-GNOME-Autostart-enabled=true\n");
  return write_file_if_changed(autostart_path(dirs, identifier), text);
}

Result<> autostart_disable(const DesktopDirs& dirs, std::string_view identifier) {
  std::error_code ec;
  // Removing a file that is not there is not an error, so disabling twice succeeds.
  std::filesystem::remove(autostart_path(dirs, identifier), ec);
  if (ec)
    return fail("cannot remove " + autostart_path(dirs, identifier).string() + ": " + ec.message());
  return {};
}

Result<bool> autostart_is_enabled(const DesktopDirs& dirs, std::string_view identifier) {
  const auto path = autostart_path(dirs, identifier);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (ec)
      return fail("cannot read " + path.string() + ": " + ec.message());
    return false;
  }
  g_autoptr(GKeyFile) kf = g_key_file_new();
  g_autoptr(GError) err = nullptr;
  // An entry that cannot be parsed counts as disabled rather than as an error.
  if (!g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, &err))
    return false;
  if (g_key_file_get_boolean(kf, "Desktop Entry", "Hidden", nullptr))
    return false;
  g_autoptr(GError) err2 = nullptr;
  gboolean enabled =
      g_key_file_get_boolean(kf, "Desktop Entry", "X-GNOME-Autostart-enabled", &err2);
  // Hidden=true, checked first, disables. A missing or unreadable X-GNOME-Autostart-enabled key
  // sets err2 and counts as enabled, so only an explicit false disables.
  return err2 != nullptr || enabled;
}

std::string current_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An empty string means the link could not be read; callers test for it.
  return ec ? std::string() : p.string();
}

}  // namespace lornavi::framework::gtk
