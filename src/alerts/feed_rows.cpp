#include <boost/json.hpp>
#include <limits>

#include "alerts/feed.hpp"

namespace lornavi::alerts {

namespace {

namespace json = boost::json;

constexpr std::size_t kSeenIdsLimit = 1000;

std::string_view text_field(const json::object& row, std::string_view key) {
  const auto* value = row.if_contains(key);
  if (value == nullptr || !value->is_string())
    return {};
  return value->get_string();
}

const json::string* text_id(const json::value& row) {
  const auto* object = row.if_object();
  if (object == nullptr)
    return nullptr;
  const auto* id = object->if_contains("id");
  return id ? id->if_string() : nullptr;
}

std::optional<std::uint64_t> non_negative_integer(const json::value* value) {
  if (value == nullptr)
    return std::nullopt;
  if (value->is_uint64())
    return value->get_uint64();
  if (value->is_int64() && value->get_int64() >= 0) {
    return static_cast<std::uint64_t>(value->get_int64());
  }
  return std::nullopt;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

bool success(unsigned status) {
  return status >= 200 && status <= 299;
}

}  // namespace

SeenIds collect_seen_alert_ids(const json::array& rows) {
  SeenIds ids;
  for (const auto& row : rows) {
    if (const auto* id = text_id(row))
      ids.emplace(*id);
  }
  return ids;
}

std::optional<FeedCandidate> walk_feed_rows(AlertState& state, const json::array& rows) {
  std::optional<FeedCandidate> candidate;
  const json::string* newest = nullptr;
  for (const auto& row : rows) {
    const auto* id = text_id(row);
    if (id == nullptr)
      continue;
    const auto& object = row.get_object();
    if (const auto* created = object.if_contains("created_at"); created && created->is_string()) {
      if (newest == nullptr || created->get_string() > *newest)
        newest = &created->get_string();
    }
    // Most rows of a poll were seen by the polls before: looked up in place, only a new id is
    // copied into the set.
    if (state.seen_ids.contains(std::string_view(*id)))
      continue;
    state.seen_ids.emplace(*id);
    // std::string_view compares byte by byte, a proper prefix first.
    if (text_field(object, "created_at") < std::string_view(state.feed_baseline))
      continue;
    if (!candidate) {
      candidate = FeedCandidate{std::string(*id), std::string(text_field(object, "kind")),
                                std::string(text_field(object, "org_id")),
                                std::string(text_field(object, "resource_id"))};
    }
  }
  if (state.seen_ids.size() > kSeenIdsLimit)
    state.seen_ids = collect_seen_alert_ids(rows);
  if (newest != nullptr && std::string_view(*newest) > std::string_view(state.feed_baseline)) {
    state.feed_baseline = std::string(*newest);
  }
  bool was_primed = state.primed;
  state.primed = true;
  if (!was_primed)
    candidate.reset();
  return candidate;
}

std::optional<RefreshedTokens> parse_refresh_response(std::string_view body, std::uint64_t now_s) {
  boost::system::error_code ec;
  auto parsed = json::parse(body, ec);
  if (ec)
    return std::nullopt;
  const auto* object = parsed.if_object();
  if (object == nullptr)
    return std::nullopt;
  const auto* access = object->if_contains("access_token");
  const auto* refresh = object->if_contains("refresh_token");
  if (access == nullptr || !access->is_string() || refresh == nullptr || !refresh->is_string()) {
    return std::nullopt;
  }
  RefreshedTokens tokens;
  tokens.access_token = access->get_string();
  tokens.refresh_token = refresh->get_string();
  if (auto at = non_negative_integer(object->if_contains("expires_at"))) {
    tokens.expires_at = *at;
  } else if (auto in = non_negative_integer(object->if_contains("expires_in"))) {
    tokens.expires_at = saturating_add(now_s, *in);
  } else {
    tokens.expires_at = saturating_add(now_s, 3600);
  }
  return tokens;
}

bool sound_enabled(unsigned status, std::string_view body) {
  if (!success(status))
    return false;
  boost::system::error_code ec;
  auto parsed = json::parse(body, ec);
  if (ec || !parsed.is_object())
    return false;
  const auto* sound = parsed.get_object().if_contains("soundEnabled");
  return sound != nullptr && sound->is_bool() && sound->get_bool();
}

}  // namespace lornavi::alerts
