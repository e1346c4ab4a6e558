#include <array>
#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>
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

// Reads the rows of a feed answer as the parser meets them. Texts of the five fields of a row
// (depth 2: the answer's array, then the row object) are copied into `storage`, whose capacity
// is the answer's size, so it never moves: an unescaped text is never longer than its source.
// Everything else is only checked. A key given twice counts with its last value.
class FeedRowHandler {
 public:
  // The names the JSON parser asks a handler for.
  // NOLINTBEGIN(readability-identifier-naming)
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  // NOLINTEND(readability-identifier-naming)

  explicit FeedRowHandler(std::string& storage) : storage_(storage) {}

  bool top_is_array() const { return top_is_array_; }
  std::vector<FeedRow> rows() const {
    std::vector<FeedRow> rows;
    rows.reserve(rows_.size());
    for (const auto& row : rows_) {
      rows.push_back(
          FeedRow{text(row[Field::id]),
                  row[Field::created_at].is_text ? std::optional(text(row[Field::created_at]))
                                                 : std::nullopt,
                  text(row[Field::kind]), text(row[Field::org_id]), text(row[Field::resource_id])});
    }
    return rows;
  }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_array_begin(boost::system::error_code&) {
    if (depth_ == 0)
      top_is_array_ = true;
    value_not_text();
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code&) {
    --depth_;
    return true;
  }
  bool on_object_begin(boost::system::error_code&) {
    value_not_text();
    if (depth_ == 1)
      row_ = Row{};
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code&) {
    --depth_;
    if (depth_ == 1 && top_is_array_ && row_[Field::id].is_text)
      rows_.push_back(row_);
    return true;
  }
  bool on_string_part(std::string_view part, std::size_t, boost::system::error_code&) {
    if (in_row_value() && field_ != Field::none)
      storage_.append(part);
    return true;
  }
  bool on_string(std::string_view part, std::size_t size, boost::system::error_code&) {
    if (in_row_value() && field_ != Field::none) {
      storage_.append(part);
      row_[field_] = Text{storage_.size() - size, size, true};
    }
    return true;
  }
  bool on_key_part(std::string_view part, std::size_t, boost::system::error_code&) {
    if (depth_ == 2)
      key_.append(part);
    return true;
  }
  bool on_key(std::string_view part, std::size_t, boost::system::error_code&) {
    if (depth_ != 2)
      return true;
    // A key usually comes whole, needing no copy.
    if (key_.empty()) {
      field_ = field_of(part);
      return true;
    }
    key_.append(part);
    field_ = field_of(key_);
    key_.clear();
    return true;
  }
  bool on_number_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t, std::string_view, boost::system::error_code&) {
    return value_not_text();
  }
  bool on_uint64(std::uint64_t, std::string_view, boost::system::error_code&) {
    return value_not_text();
  }
  bool on_double(double, std::string_view, boost::system::error_code&) { return value_not_text(); }
  bool on_bool(bool, boost::system::error_code&) { return value_not_text(); }
  bool on_null(boost::system::error_code&) { return value_not_text(); }
  bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_comment(std::string_view, boost::system::error_code&) { return true; }

 private:
  // The five fields of a row, as indexes into a row's texts; `none` for any other key.
  enum class Field : std::size_t { id, created_at, kind, org_id, resource_id, none };
  static constexpr std::size_t kFields = static_cast<std::size_t>(Field::none);
  struct Text {
    std::size_t offset = 0;
    std::size_t size = 0;
    bool is_text = false;
  };
  struct Row {
    std::array<Text, kFields> texts{};
    Text& operator[](Field field) { return texts[static_cast<std::size_t>(field)]; }
    const Text& operator[](Field field) const { return texts[static_cast<std::size_t>(field)]; }
  };

  static Field field_of(std::string_view key) {
    switch (key.size()) {
      case 2:
        return key == "id" ? Field::id : Field::none;
      case 4:
        return key == "kind" ? Field::kind : Field::none;
      case 6:
        return key == "org_id" ? Field::org_id : Field::none;
      case 10:
        return key == "created_at" ? Field::created_at : Field::none;
      case 11:
        return key == "resource_id" ? Field::resource_id : Field::none;
      default:
        return Field::none;
    }
  }

  std::string_view text(const Text& t) const {
    return t.is_text ? std::string_view(storage_).substr(t.offset, t.size) : std::string_view();
  }
  // Inside a row object, where a key's value is read.
  bool in_row_value() const { return depth_ == 2; }
  // A value of a row's field that is no text (a number, a literal, an array or object) clears
  // what an earlier value under the same key gave.
  bool value_not_text() {
    if (in_row_value() && field_ != Field::none) {
      row_[field_] = Text{};
      field_ = Field::none;
    }
    return true;
  }

  std::string& storage_;
  std::vector<Row> rows_;
  Row row_{};
  std::string key_;
  Field field_ = Field::none;
  std::size_t depth_ = 0;
  bool top_is_array_ = false;
};

std::vector<FeedRow> rows_of(const json::array& rows) {
  std::vector<FeedRow> views;
  views.reserve(rows.size());
  for (const auto& row : rows) {
    const auto* id = text_id(row);
    if (id == nullptr)
      continue;
    const auto& object = row.get_object();
    const auto* created = object.if_contains("created_at");
    views.push_back(FeedRow{*id,
                            created && created->is_string()
                                ? std::optional<std::string_view>(created->get_string())
                                : std::nullopt,
                            text_field(object, "kind"), text_field(object, "org_id"),
                            text_field(object, "resource_id")});
  }
  return views;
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

std::optional<std::vector<FeedRow>> read_feed_rows(std::string_view body, std::string& storage) {
  storage.clear();
  storage.reserve(body.size());
  json::basic_parser<FeedRowHandler> parser(json::parse_options{}, storage);
  boost::system::error_code ec;
  const auto used = parser.write_some(false, body.data(), body.size(), ec);
  if (ec || !parser.done() || used != body.size() || !parser.handler().top_is_array())
    return std::nullopt;
  return parser.handler().rows();
}

std::optional<FeedCandidate> walk_feed_rows(AlertState& state, const json::array& rows) {
  return walk_feed_rows(state, rows_of(rows));
}

std::optional<FeedCandidate> walk_feed_rows(AlertState& state, const std::vector<FeedRow>& rows) {
  std::optional<FeedCandidate> candidate;
  std::optional<std::string_view> newest;
  for (const auto& row : rows) {
    if (row.created_at && (!newest || *row.created_at > *newest))
      newest = row.created_at;
    // Most rows of a poll were seen by the polls before: looked up in place, only a new id is
    // copied into the set.
    if (state.seen_ids.contains(row.id))
      continue;
    state.seen_ids.emplace(row.id);
    // std::string_view compares byte by byte, a proper prefix first.
    if (row.created_at.value_or(std::string_view()) < std::string_view(state.feed_baseline))
      continue;
    if (!candidate) {
      candidate = FeedCandidate{std::string(row.id), std::string(row.kind), std::string(row.org_id),
                                std::string(row.resource_id)};
    }
  }
  if (state.seen_ids.size() > kSeenIdsLimit) {
    SeenIds ids;
    for (const auto& row : rows)
      ids.emplace(row.id);
    state.seen_ids = std::move(ids);
  }
  if (newest && *newest > std::string_view(state.feed_baseline))
    state.feed_baseline = std::string(*newest);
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
