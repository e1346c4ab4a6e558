#include "updates/preferences_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

namespace lornavi::updates {

namespace {

constexpr int kMaxDepth = 128;

// A strict reader of the JSON text of `Preferences`.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::expected<Preferences, std::string> read() {
    Preferences out;
    skip_ws();
    if (at_end())
      return fail("EOF while parsing a value");
    const char c = text_[pos_];
    std::expected<void, std::string> r;
    if (c == '{') {
      r = read_object(out);
    } else if (c == '[') {
      r = read_array(out);
    } else {
      auto kind = describe_scalar();
      if (!kind)
        return std::unexpected(kind.error());
      return fail("invalid type: " + *kind + ", expected struct Preferences");
    }
    if (!r)
      return std::unexpected(r.error());
    skip_ws();
    if (!at_end())
      return fail("trailing characters");
    return out;
  }

 private:
  std::unexpected<std::string> fail(const std::string& reason) const {
    return std::unexpected(reason + " at byte " + std::to_string(pos_));
  }
  bool at_end() const { return pos_ >= text_.size(); }
  void skip_ws() {
    while (!at_end()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
        break;
      ++pos_;
    }
  }
  bool consume(char c) {
    skip_ws();
    if (!at_end() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::expected<void, std::string> read_object(Preferences& out) {
    bool seen_idle = false;
    bool seen_postponed = false;
    return for_each_member([&](const std::string& key) -> std::expected<void, std::string> {
      if (key == "idleMinutes") {
        if (seen_idle)
          return fail("duplicate field `idleMinutes`");
        seen_idle = true;
        return read_idle_minutes(out);
      }
      if (key == "postponedUntil") {
        if (seen_postponed)
          return fail("duplicate field `postponedUntil`");
        seen_postponed = true;
        return read_postponed_until(out);
      }
      return skip_value(1);
    });
  }

  std::expected<void, std::string> read_array(Preferences& out) {
    std::size_t index = 0;
    return for_each_element([&]() -> std::expected<void, std::string> {
      switch (index++) {
        case 0:
          return read_idle_minutes(out);
        case 1:
          return read_postponed_until(out);
        default:
          return fail("invalid length 3, expected struct Preferences with 2 elements");
      }
    });
  }

  std::expected<void, std::string> read_idle_minutes(Preferences& out) {
    auto v = read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!v)
      return std::unexpected(v.error());
    out.idle_minutes = static_cast<std::uint32_t>(*v);
    return {};
  }

  std::expected<void, std::string> read_postponed_until(Preferences& out) {
    auto v = read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
    if (!v)
      return std::unexpected(v.error());
    out.postponed_until = *v;
    return {};
  }

  // With '{' at the current position: reads each member's key and hands it to `on_value` with
  // the position at the member's value, until the closing '}'.
  template <class OnValue>
  std::expected<void, std::string> for_each_member(OnValue&& on_value) {
    ++pos_;  // '{'
    if (consume('}'))
      return {};
    for (;;) {
      skip_ws();
      if (at_end() || text_[pos_] != '"')
        return fail("key must be a string");
      auto key = read_string();
      if (!key)
        return std::unexpected(key.error());
      if (!consume(':'))
        return fail("expected `:`");
      skip_ws();
      if (auto r = on_value(*key); !r)
        return r;
      if (consume(','))
        continue;
      if (consume('}'))
        return {};
      return fail("expected `,` or `}`");
    }
  }

  // With '[' at the current position: calls `on_value` with the position at each element, until
  // the closing ']'.
  template <class OnValue>
  std::expected<void, std::string> for_each_element(OnValue&& on_value) {
    ++pos_;  // '['
    if (consume(']'))
      return {};
    for (;;) {
      skip_ws();
      if (auto r = on_value(); !r)
        return r;
      if (consume(','))
        continue;
      if (consume(']'))
        return {};
      return fail("expected `,` or `]`");
    }
  }

  // A number token: sign, integer digits, fraction and exponent as JSON writes them.
  struct Number {
    bool negative = false;
    std::string_view digits;
    bool fraction = false;
    bool exponent = false;
  };

  std::expected<Number, std::string> read_number() {
    Number n;
    if (!at_end() && text_[pos_] == '-') {
      n.negative = true;
      ++pos_;
    }
    const std::size_t start = pos_;
    if (at_end() || !is_digit(text_[pos_]))
      return fail("invalid number");
    if (text_[pos_] == '0') {
      ++pos_;
      if (!at_end() && is_digit(text_[pos_]))
        return fail("invalid number");
    } else {
      while (!at_end() && is_digit(text_[pos_]))
        ++pos_;
    }
    n.digits = text_.substr(start, pos_ - start);
    if (!at_end() && text_[pos_] == '.') {
      ++pos_;
      if (at_end() || !is_digit(text_[pos_]))
        return fail("invalid number");
      while (!at_end() && is_digit(text_[pos_]))
        ++pos_;
      n.fraction = true;
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-'))
        ++pos_;
      if (at_end() || !is_digit(text_[pos_]))
        return fail("invalid number");
      while (!at_end() && is_digit(text_[pos_]))
        ++pos_;
      n.exponent = true;
    }
    return n;
  }

  std::expected<std::uint64_t, std::string> read_unsigned(std::uint64_t max,
                                                          std::string_view expected) {
    const std::string what = "expected " + std::string(expected);
    if (at_end())
      return fail("EOF while parsing a value");
    const char c = text_[pos_];
    if (c != '-' && !is_digit(c)) {
      auto kind = describe_scalar();
      if (!kind)
        return std::unexpected(kind.error());
      return fail("invalid type: " + *kind + ", " + what);
    }
    auto n = read_number();
    if (!n)
      return std::unexpected(n.error());
    if (n->fraction || n->exponent)
      return fail("invalid type: floating point, " + what);
    if (n->negative)
      return fail("invalid value: negative integer, " + what);
    std::uint64_t value = 0;
    for (char d : n->digits) {
      const auto digit = static_cast<std::uint64_t>(d - '0');
      if (value > (max - digit) / 10)
        return fail("invalid value: integer out of range, " + what);
      value = value * 10 + digit;
    }
    return value;
  }

  // Names the kind of value at the current position (for a type error) and moves past it.
  std::expected<std::string, std::string> describe_scalar() {
    const char c = text_[pos_];
    if (c == '"') {
      auto s = read_string();
      if (!s)
        return std::unexpected(s.error());
      return "string";
    }
    if (c == '{' || c == '[') {
      const bool map = c == '{';
      auto skipped = skip_value(1);
      if (!skipped)
        return std::unexpected(skipped.error());
      return map ? "map" : "sequence";
    }
    if (c == '-' || is_digit(c)) {
      auto n = read_number();
      if (!n)
        return std::unexpected(n.error());
      if (n->fraction || n->exponent)
        return "floating point";
      return "integer";
    }
    for (std::string_view word : {"null", "true", "false"}) {
      if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return word == "null" ? std::string("null") : std::string("boolean");
      }
    }
    return std::unexpected(fail("expected value").error());
  }

  std::expected<void, std::string> skip_value(int depth) {
    if (depth > kMaxDepth)
      return fail("recursion limit exceeded");
    skip_ws();
    if (at_end())
      return fail("EOF while parsing a value");
    const char c = text_[pos_];
    if (c == '{')
      return for_each_member([&](const std::string&) { return skip_value(depth + 1); });
    if (c == '[')
      return for_each_element([&] { return skip_value(depth + 1); });
    auto s = describe_scalar();
    if (!s)
      return std::unexpected(s.error());
    return {};
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  }

  std::expected<std::uint32_t, std::string> read_hex4() {
    if (text_.size() - pos_ < 4)
      return fail("EOF while parsing a string");
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(text_[pos_ + i]);
      if (h < 0)
        return fail("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    pos_ += 4;
    return v;
  }

  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Length of the valid UTF-8 sequence starting at `pos_`, 0 when invalid.
  std::size_t utf8_length() const {
    const auto b0 = static_cast<unsigned char>(text_[pos_]);
    std::size_t len = 0;
    std::uint32_t min = 0;
    std::uint32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2, min = 0x80, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3, min = 0x800, cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
      return 0;
    }
    if (text_.size() - pos_ < len)
      return 0;
    for (std::size_t i = 1; i < len; ++i) {
      const auto b = static_cast<unsigned char>(text_[pos_ + i]);
      if ((b & 0xC0) != 0x80)
        return 0;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return 0;
    return len;
  }

  // Reads a string token (at '"') and returns its decoded text.
  std::expected<std::string, std::string> read_string() {
    ++pos_;  // '"'
    std::string out;
    for (;;) {
      if (at_end())
        return fail("EOF while parsing a string");
      const char c = text_[pos_];
      const auto uc = static_cast<unsigned char>(c);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (uc < 0x20)
        return fail("control character while parsing a string");
      if (uc >= 0x80) {
        const std::size_t len = utf8_length();
        if (len == 0)
          return fail("invalid unicode in string");
        out.append(text_.substr(pos_, len));
        pos_ += len;
        continue;
      }
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end())
        return fail("EOF while parsing a string");
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto hi = read_hex4();
          if (!hi)
            return std::unexpected(hi.error());
          std::uint32_t cp = *hi;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u")
              return fail("lone leading surrogate");
            pos_ += 2;
            auto lo = read_hex4();
            if (!lo)
              return std::unexpected(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF)
              return fail("invalid surrogate pair");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("lone trailing surrogate");
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return fail("invalid escape");
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<Preferences, std::string> parse_preferences(std::string_view bytes) {
  return Reader(bytes).read();
}

std::string serialize_preferences(const Preferences& p) {
  return "{\"idleMinutes\":" + std::to_string(p.idle_minutes) +
         ",\"postponedUntil\":" + std::to_string(p.postponed_until) + "}";
}

std::optional<std::filesystem::path> user_config_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".config";
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir) / ".config";
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> updates_config_path(std::string_view identifier) {
  auto base = user_config_dir();
  if (!base || identifier.empty())
    return std::unexpected(std::string(kConfigUnavailable));
  return *base / std::string(identifier) / std::string(kPreferencesFileName);
}

std::optional<Preferences> load_preferences(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    return std::nullopt;
  auto parsed = parse_preferences(bytes);
  if (!parsed || !is_allowed_idle_minutes(parsed->idle_minutes))
    return std::nullopt;
  return *parsed;
}

namespace {

bool write_file(const std::filesystem::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  bool ok = true;
  std::size_t done = 0;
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
  if (ec || !std::filesystem::is_directory(folder, ec)) {
    return std::unexpected(std::string(kConfigUnavailable));
  }
  const auto pending = folder / std::string(kPendingFileName);
  if (!write_file(pending, serialize_preferences(preferences))) {
    return std::unexpected(std::string(kConfigWriteFailed));
  }
  if (::rename(pending.c_str(), file.c_str()) != 0) {
    return std::unexpected(std::string(kConfigWriteFailed));
  }
  return {};
}

}  // namespace lornavi::updates
