// The realtime listener's watched session: written by the alert session hand-off and the alert
// feed, read by the listener's supervisor.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/watch.hpp"

namespace lornavi::native_realtime {

// The limits every reader of a session shares: the hosted backend's fixed prefix of publishable
// keys (15 characters), the length of a user id (a UUID in its 36-character form) and the largest
// token.
inline constexpr std::string_view kPublishableKeyPrefix = "sb_publishable_";
inline constexpr std::size_t kUserIdBytes = 36;
inline constexpr std::size_t kMaxTokenBytes = 8000;

struct RealtimeSession {
  std::string user_id;
  std::string access_token;
  std::string publishable_key;
  friend bool operator==(const RealtimeSession&, const RealtimeSession&) = default;

 private:
  friend std::optional<RealtimeSession> validate_realtime_session(std::string_view,
                                                                  std::string_view,
                                                                  std::string_view);
  RealtimeSession(std::string u, std::string t, std::string k)
      : user_id(std::move(u)), access_token(std::move(t)), publishable_key(std::move(k)) {}
};

// A session only when the user id is a UUID in its 36-character form, the token 1 to
// `kMaxTokenBytes` bytes of [A-Za-z0-9._-] and the key 15 to 512 such bytes beginning with the
// publishable-key prefix.
std::optional<RealtimeSession> validate_realtime_session(std::string_view user_id,
                                                         std::string_view access_token,
                                                         std::string_view publishable_key);

// The sending side of the watched session; starts with none.
class RealtimeState : public runtime::Watch<std::optional<RealtimeSession>> {};

// Stores `value` and wakes the listener only when it differs from the stored one.
bool replace_realtime_session_if_changed(RealtimeState& state,
                                         std::optional<RealtimeSession> value);

}  // namespace lornavi::native_realtime
