/*
 * Implements the navigation and bridge rules with string and URL checks only. scheme_of and
 * equals_ignoring_case classify an address, and is_app_url parses it with Boost.URL against
 * kAppOrigin. decide_navigation combines these with the opener permission from the resolved table.
 * The bridge key comes from getrandom and is matched as a prefix of each posted message.
 */
#include "framework/navigation.hpp"

#include <sys/random.h>

#include <array>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <cstdint>

namespace lornavi::framework {

namespace {

// The command whose window permission and URL scope decide whether an external address may be
// opened.
constexpr std::string_view kOpenerCommand = "plugin:opener|open_url";

template <class Text>
std::string_view view_of(const Text& text) {
  return {text.data(), text.size()};
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // ASCII-only folding: bytes outside A–Z, including UTF-8, must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// The scheme of an absolute address, as written; empty when there is none.
std::string_view scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return {};
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(i > 0 && other))
      return {};
  }
  return url.substr(0, colon);
}

// An object address made by one of the app's pages (`blob:lornavi://localhost/<id>`).
bool is_app_object_url(std::string_view url) {
  const std::string_view scheme = scheme_of(url);
  return equals_ignoring_case(scheme, "blob") && is_app_url(url.substr(scheme.size() + 1));
}

// The inline document of a frame (`<iframe srcdoc>`): written by the page that holds the frame.
bool is_frame_document(std::string_view url) {
  return equals_ignoring_case(url, "about:srcdoc");
}

bool is_external(std::string_view url) {
  const std::string_view scheme = scheme_of(url);
  for (std::string_view allowed : {"http", "https", "mailto", "tel", "geo"}) {
    if (equals_ignoring_case(scheme, allowed))
      return true;
  }
  return false;
}

}  // namespace

bool is_app_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed)
    return false;
  const std::string_view app_scheme = kAppOrigin.substr(0, kAppOrigin.find(':'));
  const std::string_view app_host = kAppOrigin.substr(kAppOrigin.find("//") + 2);
  // Requiring a named host rules out IP literals. The host is compared in its encoded form, so a
  // percent-encoded spelling of localhost does not match.
  return equals_ignoring_case(view_of(parsed->scheme()), app_scheme) && parsed->has_authority() &&
         !parsed->has_userinfo() && !parsed->has_port() &&
         parsed->host_type() == boost::urls::host_type::name &&
         equals_ignoring_case(view_of(parsed->encoded_host()), app_host);
}

NavigationVerdict decide_navigation(const ResolvedTable& permissions, std::string_view window_label,
                                    std::string_view url, NavigationKind kind) {
  // New-window requests skip this branch, so even an app address opened with a target of its own
  // goes through the external rules and is refused there.
  if (kind != NavigationKind::new_window &&
      (is_app_url(url) || is_app_object_url(url) || is_frame_document(url))) {
    return NavigationVerdict::allow;
  }
  if (kind == NavigationKind::other || !is_external(url))
    return NavigationVerdict::refuse;
  auto grant = check_permission(permissions, kOpenerCommand, window_label);
  if (!grant || !url_in_scope(*grant, url))
    return NavigationVerdict::refuse;
  return NavigationVerdict::open_externally;
}

Result<std::string> new_bridge_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked or be interrupted by a signal. The loop continues
  // from filled until all 16 bytes are set.
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return fail("no random bytes for the bridge key");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // High nibble first, so byte 0xa7 becomes "a7".
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

std::optional<std::string_view> bridge_call(std::string_view message, std::string_view key) {
  // An empty key would match every message, so it matches none.
  if (key.empty() || message.size() < key.size())
    return std::nullopt;
  // Compared in full whatever the first difference, so that the time taken tells a frame that
  // guesses nothing about the key.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < key.size(); ++i)
    difference |= static_cast<unsigned char>(message[i] ^ key[i]);
  if (difference != 0)
    return std::nullopt;
  // Key "ab" with message "ab{...}" gives "{...}". The view points into message and is valid only
  // as long as message is.
  return message.substr(key.size());
}

}  // namespace lornavi::framework
