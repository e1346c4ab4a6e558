/*
 * Parses and orders semantic versions. parse_semver splits off build metadata at the first '+',
 * then pre-release identifiers at the first '-', then requires exactly three dot-separated numbers
 * without leading zeros. compare_semver ranks by major, minor and patch, then by pre-release
 * identifiers, and ignores build metadata.
 */
#include <charconv>

#include "framework/context.hpp"

namespace lornavi::framework {

namespace {

bool is_numeric(std::string_view s) {
  if (s.empty())
    return false;
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

// Rejects leading zeros such as "01", and values above the uint64 maximum, which from_chars
// reports as out of range.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0'))
    return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  return n;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric pre-release identifiers have no leading zero.
bool valid_identifiers(std::string_view s, bool pre_release) {
  if (s.empty())
    return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (part.empty())
      return false;
    for (char c : part) {
      bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok)
        return false;
    }
    // Build metadata is checked with pre_release false and may keep leading zeros, so "1.2.3+001"
    // parses while "1.2.3-01" does not.
    if (pre_release && is_numeric(part) && part.size() > 1 && part[0] == '0')
      return false;
    if (dot == std::string_view::npos)
      return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // '+' is split off before '-', so a hyphen inside build metadata, as in "1.2.3+b-1", stays part
  // of build.
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false))
      return std::nullopt;
    text = text.substr(0, plus);
  }
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre, true))
      return std::nullopt;
    text = text.substr(0, dash);
  }
  std::size_t d1 = text.find('.');
  if (d1 == std::string_view::npos)
    return std::nullopt;
  std::size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos)
    return std::nullopt;
  auto major = parse_number(text.substr(0, d1));
  auto minor = parse_number(text.substr(d1 + 1, d2 - d1 - 1));
  auto patch = parse_number(text.substr(d2 + 1));
  if (!major || !minor || !patch)
    return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Returns -1, 0 or 1; build metadata never takes part.
int compare_semver(const SemVer& a, const SemVer& b) {
  auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major))
    return c;
  if (int c = cmp(a.minor, b.minor))
    return c;
  if (int c = cmp(a.patch, b.patch))
    return c;
  // A version without pre-release identifiers ranks above one with them.
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() && b.pre.empty())
      return 0;
    return a.pre.empty() ? 1 : -1;
  }
  std::string_view x = a.pre;
  std::string_view y = b.pre;
  while (true) {
    std::size_t dx = x.find('.');
    std::size_t dy = y.find('.');
    std::string_view px = x.substr(0, dx);
    std::string_view py = y.substr(0, dy);
    bool nx = is_numeric(px);
    bool ny = is_numeric(py);
    int c = 0;
    if (nx && ny) {
      // Compare digit strings by length first: no overflow for long numbers.
      c = px.size() != py.size() ? (px.size() < py.size() ? -1 : 1) : px.compare(py);
    } else if (nx != ny) {
      c = nx ? -1 : 1;  // numeric identifiers rank lower
    } else {
      // Alphanumeric identifiers compare as byte strings, so uppercase letters sort before
      // lowercase ones.
      c = px.compare(py);
    }
    if (c != 0)
      return c < 0 ? -1 : 1;
    bool ex = dx == std::string_view::npos;
    bool ey = dy == std::string_view::npos;
    // All identifiers so far are equal: the shorter list ranks lower, so "alpha" is below
    // "alpha.1".
    if (ex || ey)
      return ex && ey ? 0 : (ex ? -1 : 1);
    x = x.substr(dx + 1);
    y = y.substr(dy + 1);
  }
}

}  // namespace lornavi::framework
