/*
 * Builds the JSON messages the listener sends, sorts the server's messages into signals, and holds
 * the liveness and back-off arithmetic. Each builder inserts object keys in ascending order, and
 * boost::json serializes in insertion order, so the output bytes are fixed.
 * classify_realtime_message looks for the pending heartbeat's reply first, then drops anything off
 * the user's topic, then reads the event. The join's ref "1" ties build_realtime_join_message to
 * the join-reply branch of the classifier.
 */
#include "native_realtime/protocol.hpp"

#include <algorithm>
#include <limits>

namespace lornavi::native_realtime {

namespace {

namespace json = boost::json;

constexpr std::string_view kTopicPrefix = "realtime:lornav-native-alerts:";

// Returns null when the object is null, the key is absent or the field is not an object, so chains
// such as payload, data, record need no check at each step.
const json::object* object_field(const json::object* object, std::string_view key) {
  if (object == nullptr)
    return nullptr;
  const auto* value = object->if_contains(key);
  return value ? value->if_object() : nullptr;
}

// True only when the field is present, a text, and equal to `expected`.
bool text_is(const json::object* object, std::string_view key, std::string_view expected) {
  if (object == nullptr)
    return false;
  const auto* value = object->if_contains(key);
  return value && value->is_string() && value->get_string() == expected;
}

// The keys event, filter, schema and table are inserted in ascending order, so the serialized
// change has its keys sorted.
json::object postgres_change(std::string_view filter, std::string_view table) {
  json::object change;
  change["event"] = "INSERT";
  change["filter"] = filter;
  change["schema"] = "public";
  change["table"] = table;
  return change;
}

}  // namespace

std::string realtime_topic(std::string_view user_id) {
  return std::string(kTopicPrefix) + std::string(user_id);
}

// For user id "abc" the filter is "user_id=eq.abc". Keys go in ascending order at every level;
// changing that order changes the bytes sent.
std::string build_realtime_join_message(const RealtimeSession& session) {
  std::string filter = "user_id=eq." + session.user_id;
  json::object broadcast;
  broadcast["ack"] = false;
  broadcast["self"] = false;
  json::array changes;
  changes.push_back(postgres_change(filter, "lq_notifications"));
  changes.push_back(postgres_change(filter, "lq_activity_alerts"));
  json::object presence;
  presence["enabled"] = false;
  json::object config;
  config["broadcast"] = std::move(broadcast);
  config["postgres_changes"] = std::move(changes);
  config["presence"] = std::move(presence);
  config["private"] = false;
  json::object payload;
  payload["access_token"] = session.access_token;
  payload["config"] = std::move(config);
  json::object message;
  message["event"] = "phx_join";
  message["join_ref"] = "1";
  message["payload"] = std::move(payload);
  message["ref"] = "1";
  message["topic"] = realtime_topic(session.user_id);
  return json::serialize(message);
}

std::string build_heartbeat_message(std::string_view ref) {
  json::object message;
  message["event"] = "heartbeat";
  message["payload"] = json::object();
  message["ref"] = ref;
  message["topic"] = "phoenix";
  return json::serialize(message);
}

RealtimeSignal classify_realtime_message(const json::value& message, const RealtimeSession& session,
                                         bool joined,
                                         std::optional<std::string_view> pending_heartbeat_ref) {
  // A non-object message leaves root null, so every later text_is is false and the result is
  // ignore.
  const auto* root = message.if_object();
  const auto* payload = object_field(root, "payload");

  // This check comes before the topic filter because heartbeat replies arrive on "phoenix", not on
  // the user's topic. The ref must be a string equal to the pending ref, so a numeric 3 does not
  // match "3". With no heartbeat pending, such a reply fails the topic check and is ignored.
  if (text_is(root, "topic", "phoenix") && text_is(root, "event", "phx_reply") &&
      pending_heartbeat_ref && text_is(root, "ref", *pending_heartbeat_ref)) {
    return text_is(payload, "status", "ok") ? RealtimeSignal::heartbeat_ok
                                            : RealtimeSignal::refused;
  }
  // The comparison is byte for byte, so a user id differing only in letter case is another topic.
  if (!text_is(root, "topic", realtime_topic(session.user_id)))
    return RealtimeSignal::ignore;

  if (text_is(root, "event", "postgres_changes")) {
    const auto* data = object_field(payload, "data");
    const auto* record = object_field(data, "record");
    // An insert is wanted only after the join is confirmed. The record's user_id must also match
    // the session's exactly.
    bool wanted = joined && text_is(data, "schema", "public") && text_is(data, "type", "INSERT") &&
                  (text_is(data, "table", "lq_activity_alerts") ||
                   text_is(data, "table", "lq_notifications")) &&
                  text_is(record, "user_id", session.user_id);
    return wanted ? RealtimeSignal::inserted : RealtimeSignal::ignore;
  }
  if (text_is(root, "event", "phx_error") || text_is(root, "event", "phx_close")) {
    return RealtimeSignal::refused;
  }
  if (text_is(root, "event", "phx_reply")) {
    // Only the reply to the join's ref "1" counts. A reply with no status is refused.
    if (!text_is(root, "ref", "1"))
      return RealtimeSignal::ignore;
    return text_is(payload, "status", "ok") ? RealtimeSignal::subscribed : RealtimeSignal::refused;
  }
  // A system message with any other status, or "ok" for another extension, falls through to
  // ignore.
  if (text_is(root, "event", "system")) {
    if (text_is(payload, "status", "timeout") || text_is(payload, "status", "error")) {
      return RealtimeSignal::refused;
    }
    if (text_is(payload, "status", "ok") && text_is(payload, "extension", "postgres_changes")) {
      return RealtimeSignal::subscribed;
    }
  }
  return RealtimeSignal::ignore;
}

// Both checks use >=, so reaching the limit exactly ends the connection. A heartbeat sent at 85 s
// is 15 s old at 100 s, so the result is false.
bool connection_alive(std::chrono::steady_clock::time_point now, bool joined,
                      std::chrono::steady_clock::time_point join_sent_at,
                      std::optional<std::chrono::steady_clock::time_point> heartbeat_sent_at,
                      std::chrono::steady_clock::duration limit) {
  if (!joined && now - join_sent_at >= limit) {
    return false;
  }
  if (heartbeat_sent_at && now - *heartbeat_sent_at >= limit) {
    return false;
  }
  return true;
}

// A connection of 60 s or more sets failures_ to 1 and waits 1 s, so the next short one waits 2 s.
std::chrono::seconds Backoff::next_delay(std::uint64_t lasted_seconds) {
  if (lasted_seconds >= 60) {
    failures_ = 1;
    return std::chrono::seconds(1);
  }
  // Capping the shift at 6 keeps the power at 64 at most, which is then clamped to 60. With
  // failures_ at 0, 1, ... 6 the delays are 1, 2, 4, 8, 16, 32, 60. The increment stops at the
  // maximum so the count cannot wrap to 0.
  std::uint32_t shift = std::min<std::uint32_t>(failures_, 6);
  if (failures_ < std::numeric_limits<std::uint32_t>::max())
    ++failures_;
  return std::chrono::seconds(std::min<std::int64_t>(std::int64_t{1} << shift, 60));
}

}  // namespace lornavi::native_realtime
