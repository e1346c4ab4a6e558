/*
 * Validates a user id, token and key before building a session; the constructor is private, so
 * validate_realtime_session is the only way to make one. Also replaces the watched session only
 * when the new one differs.
 */
#include "native_realtime/realtime_state.hpp"

#include "encoding/encoding.hpp"

namespace lornavi::native_realtime {

namespace {

bool is_token_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Needs 36 characters with dashes at 8, 13, 18 and 23 and hex digits everywhere else.
// "0f8fad5bd-..." fails at index 8.
bool is_uuid(std::string_view text) {
  if (text.size() != kUserIdBytes)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_position ? text[i] != '-' : encoding::hex_digit_value(text[i]) < 0)
      return false;
  }
  return true;
}

// Empty text passes here, so callers check lengths themselves.
bool is_token_text(std::string_view text) {
  for (char c : text) {
    if (!is_token_byte(c))
      return false;
  }
  return true;
}

}  // namespace

std::optional<RealtimeSession> validate_realtime_session(std::string_view user_id,
                                                         std::string_view access_token,
                                                         std::string_view publishable_key) {
  if (!is_uuid(user_id))
    return std::nullopt;
  if (access_token.empty() || access_token.size() > kMaxTokenBytes ||
      !is_token_text(access_token)) {
    return std::nullopt;
  }
  if (publishable_key.size() < kPublishableKeyPrefix.size() || publishable_key.size() > 512 ||
      !publishable_key.starts_with(kPublishableKeyPrefix) || !is_token_text(publishable_key)) {
    return std::nullopt;
  }
  return RealtimeSession(std::string(user_id), std::string(access_token),
                         std::string(publishable_key));
}

bool replace_realtime_session_if_changed(RealtimeState& state,
                                         std::optional<RealtimeSession> value) {
  // Returning false tells the watch nothing changed, so subscribers are not woken. Equality
  // compares all three fields, and two nullopts count as equal.
  return state.send_if_modified([&](std::optional<RealtimeSession>& stored) {
    if (stored == value)
      return false;
    stored = std::move(value);
    return true;
  });
}

}  // namespace lornavi::native_realtime
