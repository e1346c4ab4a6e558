/*
 * Reads and writes the user's update preferences as a small JSON file. `parse_preferences` runs
 * Boost.JSON's event parser with `PreferencesHandler`, which fills a `Preferences` directly as
 * events arrive and records why it stopped. `serialize_preferences` writes the text that the
 * parser reads back. `updates_config_path` builds the path under `user_config_dir`, and
 * `load_preferences` reads and checks that file. `save_preferences` writes a pending file, flushes
 * it and renames it over the target.
 */
#include "updates/preferences_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <boost/json/basic_parser_impl.hpp>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

namespace lornavi::updates {

namespace {

namespace json = boost::json;
using boost::system::error_code;

// Containers inside the file's object or array may nest this deep (unknown keys may carry any
// value); deeper text is refused before it can exhaust anything.
constexpr std::size_t kMaxNesting = 128;

// The events of Boost.JSON's parser, read straight into `Preferences`. A tree of values would
// keep only the last of two equal keys; reading the events sees a repeated key, and refuses a
// value of the wrong kind where it stands.
class PreferencesHandler {
 public:
  // The parser asks for these names; no size limit beyond the file's own.
  // NOLINTBEGIN(readability-identifier-naming)
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  // NOLINTEND(readability-identifier-naming)

  Preferences preferences;
  // Why the handler stopped the parse; empty when the parser itself refused the text.
  std::string reason;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  // A container is itself a value, so `open` judges it at the level where it stands before the
  // depth rises. An object or array given for a known field is refused there.
  bool on_object_begin(error_code& ec) { return open(false, "map", ec); }
  bool on_object_end(std::size_t, error_code&) { return close(); }
  bool on_array_begin(error_code& ec) { return open(true, "sequence", ec); }
  bool on_array_end(std::size_t, error_code&) { return close(); }
  // A key can arrive in pieces. Only keys of the top-level object are collected, so nested keys
  // never match a field name.
  bool on_key_part(json::string_view part, std::size_t, error_code&) {
    if (depth_ == 1)
      key_.append(part);
    return true;
  }
  bool on_key(json::string_view part, std::size_t, error_code& ec) {
    if (depth_ != 1)
      return true;
    key_.append(part);
    // Reset for every top-level key, so the value of an unknown key is skipped rather than stored
    // into the field named before it.
    field_ = Field::none;
    if (key_ == "idleMinutes") {
      field_ = Field::idle_minutes;
    } else if (key_ == "postponedUntil") {
      field_ = Field::postponed_until;
    }
    key_.clear();
    if (field_ == Field::none)
      return true;
    // The flag is marked at the key, so a second occurrence is refused before its value is read.
    auto& seen = field_ == Field::idle_minutes ? seen_idle_ : seen_postponed_;
    if (seen) {
      return refuse(field_ == Field::idle_minutes ? "duplicate field `idleMinutes`"
                                                  : "duplicate field `postponedUntil`",
                    ec);
    }
    seen = true;
    return true;
  }
  bool on_string_part(json::string_view, std::size_t, error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, error_code& ec) { return value("string", ec); }
  // The pieces are gathered so that `on_int64` sees the whole text, including a leading minus
  // sign.
  bool on_number_part(json::string_view part, error_code&) {
    number_text_.append(part);
    return true;
  }
  bool on_int64(std::int64_t number, json::string_view part, error_code& ec) {
    number_text_.append(part);
    // "-0" is read as the integer 0; its sign still makes it a negative number.
    if (number < 0 || number_text_.starts_with('-'))
      return value("negative integer", ec, std::nullopt, "invalid value");
    return value("integer", ec, static_cast<std::uint64_t>(number));
  }
  // Integers above the int64 range that still fit in 64 bits arrive here.
  bool on_uint64(std::uint64_t number, json::string_view, error_code& ec) {
    return value("integer", ec, number);
  }
  // Fractions, exponents and integers beyond 64 bits.
  bool on_double(double, json::string_view, error_code& ec) { return value("floating point", ec); }
  bool on_bool(bool, error_code& ec) { return value("boolean", ec); }
  bool on_null(error_code& ec) { return value("null", ec); }
  bool on_comment_part(json::string_view, error_code&) { return true; }
  bool on_comment(json::string_view, error_code&) { return true; }

 private:
  enum class Field { none, idle_minutes, postponed_until };

  // Setting `ec` makes the parser stop. `parse_preferences` reports `reason` in place of the
  // parser's own message when `reason` is set.
  bool refuse(std::string text, error_code& ec) {
    reason = std::move(text);
    ec = json::error::syntax;
    return false;
  }

  bool open(bool array, std::string_view kind, error_code& ec) {
    if (!value(kind, ec))
      return false;
    if (depth_ == 0)
      top_is_array_ = array;
    ++depth_;
    return true;
  }
  // Only the depth is tracked; it keeps level 1 apart from deeper values.
  bool close() {
    --depth_;
    return true;
  }

  // A value of `kind` (with its number when it is a non-negative integer) where the parse stands.
  bool value(std::string_view kind, error_code& ec,
             std::optional<std::uint64_t> number = std::nullopt,
             std::string_view problem = "invalid type") {
    // Cleared for every value, so the text of one number never prefixes the next.
    number_text_.clear();
    if (depth_ == 0) {
      if (kind == "map" || kind == "sequence")
        return true;
      return refuse(
          std::string(problem) + ": " + std::string(kind) + ", expected struct Preferences", ec);
    }
    // A value at this depth can only lie under an unknown key, because containers inside known
    // fields were already refused.
    if (depth_ > 1)
      return true;
    Field field = field_;
    if (top_is_array_) {
      // Counts the elements of a top-level array. In [5,0,1], the third element gets index 2 and
      // is refused as "invalid length 3".
      const std::size_t index = elements_++;
      if (index > 1)
        return refuse("invalid length 3, expected struct Preferences with 2 elements", ec);
      field = index == 0 ? Field::idle_minutes : Field::postponed_until;
    }
    if (field == Field::none)
      return true;
    const bool idle = field == Field::idle_minutes;
    const std::string expected = idle ? "expected u32" : "expected u64";
    if (!number)
      return refuse(std::string(problem) + ": " + std::string(kind) + ", " + expected, ec);
    if (idle) {
      // For example, 4294967296 fits in u64 but not in u32, so it is refused.
      if (*number > std::numeric_limits<std::uint32_t>::max())
        return refuse("invalid value: integer out of range, " + expected, ec);
      preferences.idle_minutes = static_cast<std::uint32_t>(*number);
    } else {
      preferences.postponed_until = *number;
    }
    return true;
  }

  // 0 before the top-level value, 1 inside it, and higher for nested containers.
  std::size_t depth_ = 0;
  bool top_is_array_ = false;
  std::size_t elements_ = 0;
  Field field_ = Field::none;
  bool seen_idle_ = false;
  bool seen_postponed_ = false;
  std::string key_;
  std::string number_text_;
};

}  // namespace

std::expected<Preferences, std::string> parse_preferences(std::string_view bytes) {
  json::parse_options options;
  // With 128, a top-level object may hold containers nested 128 deep; `max_depth` is 129.
  options.max_depth = kMaxNesting + 1;  // the file's own object or array, then what it holds
  json::basic_parser<PreferencesHandler> parser(options);
  error_code ec;
  // `more` is false, so the input is treated as complete. `used` is the number of bytes the parser
  // consumed before it stopped.
  const std::size_t used = parser.write_some(false, bytes.data(), bytes.size(), ec);
  auto& handler = parser.handler();
  // A finished document with bytes left over is reported as trailing characters. A parser error
  // without a handler reason takes the error code's message.
  if (!ec && used < bytes.size())
    handler.reason = "trailing characters";
  else if (ec && handler.reason.empty())
    handler.reason = ec.message();
  if (!handler.reason.empty())
    return std::unexpected(handler.reason + " at byte " + std::to_string(used));
  return handler.preferences;
}

std::string serialize_preferences(const Preferences& p) {
  return "{\"idleMinutes\":" + std::to_string(p.idle_minutes) +
         ",\"postponedUntil\":" + std::to_string(p.postponed_until) + "}";
}

std::optional<std::filesystem::path> user_config_dir() {
  // A relative `XDG_CONFIG_HOME` is ignored, and the lookup falls through to `HOME`.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".config";
  }
  // `sysconf` returns -1 when it gives no limit; the buffer then holds 16384 bytes.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // A lookup error, a missing entry or a relative home folder all lead to `nullopt`.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir) / ".config";
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> updates_config_path(std::string_view identifier) {
  auto base = user_config_dir();
  // An empty identifier is refused along with a missing base folder, so the file is never placed
  // directly in the configuration folder.
  if (!base || identifier.empty())
    return std::unexpected(std::string(kConfigUnavailable));
  return *base / std::string(identifier) / std::string(kPreferencesFileName);
}

std::optional<Preferences> load_preferences(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::nullopt;
  // Reads the whole file. `bad()` separates a read error from the normal end of the file.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    return std::nullopt;
  auto parsed = parse_preferences(bytes);
  // A file that parses but holds a disallowed idle value is treated the same as a missing or
  // broken file.
  if (!parsed || !is_allowed_idle_minutes(parsed->idle_minutes))
    return std::nullopt;
  return *parsed;
}

namespace {

bool write_file(const std::filesystem::path& path, std::string_view data) {
  // `O_TRUNC` replaces any pending file left by an earlier attempt. The 0644 mode is still reduced
  // by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  bool ok = true;
  std::size_t done = 0;
  // `write` may write only part of the data. The loop resumes at `done` and retries calls
  // interrupted by a signal.
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The new content must be on disk before it replaces the old file.
  if (ok && ::fsync(fd) != 0)
    ok = false;
  // The descriptor is closed even after a failed write, and a failing close also counts as a
  // failed write.
  if (::close(fd) != 0)
    ok = false;
  return ok;
}

}  // namespace

std::expected<void, std::string> save_preferences(const std::filesystem::path& file,
                                                  const Preferences& preferences) {
  const auto folder = file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Also catches a path that exists but is not a directory, which `create_directories` may not
  // report.
  if (ec || !std::filesystem::is_directory(folder, ec)) {
    return std::unexpected(std::string(kConfigUnavailable));
  }
  // The pending file sits in the same folder as the target, so `rename` never has to cross file
  // systems.
  const auto pending = folder / std::string(kPendingFileName);
  if (!write_file(pending, serialize_preferences(preferences))) {
    return std::unexpected(std::string(kConfigWriteFailed));
  }
  // If the rename fails, the pending file stays behind; the next save truncates it.
  if (::rename(pending.c_str(), file.c_str()) != 0) {
    return std::unexpected(std::string(kConfigWriteFailed));
  }
  return {};
}

}  // namespace lornavi::updates
