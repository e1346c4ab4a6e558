// Phoenix channel messages in the two serializers the realtime clients use: protocol 1.0.0
// (a JSON object with topic, event, payload, ref, join_ref) and 2.0.0 (a JSON array
// [join_ref, ref, topic, event, payload]).
#pragma once

#include <boost/json.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lornavi::gateway {

enum class PhoenixVsn { v1, v2 };

// "1.0.0" or "2.0.0"; anything else is refused.
std::optional<PhoenixVsn> parse_vsn(std::string_view text);

struct PhoenixMessage {
  std::optional<std::string> join_ref;
  std::optional<std::string> ref;
  std::string topic;
  std::string event;
  boost::json::value payload;
};

std::expected<PhoenixMessage, std::string> decode_phoenix(std::string_view text, PhoenixVsn vsn);
std::string encode_phoenix(const PhoenixMessage& message, PhoenixVsn vsn);

// The postgres_changes push of one channel, {"ids": ids, "data": <data_json>} with no ref, as
// `encode_phoenix` writes it. `data_json` is the change's data already serialized: one change
// goes to every subscribed socket, and serializing its record once instead of once per socket
// keeps a large fan-out cheap.
std::string encode_change_push(const std::optional<std::string>& join_ref, std::string_view topic,
                               const boost::json::array& ids, std::string_view data_json,
                               PhoenixVsn vsn);

// A postgres_changes subscription of a join: `event` INSERT, UPDATE, DELETE or *, schema and
// table, and an optional filter `column=op.value` with op one of eq, neq, lt, lte, gt, gte, in.
struct ChangeFilter {
  std::string column;
  std::string op;
  std::string value;
};

struct ChangeBinding {
  long long id = 0;
  std::string event;
  std::string schema;
  std::string table;
  std::string filter_text;  // as the client sent it, echoed in the join reply
  std::optional<ChangeFilter> filter;
};

std::expected<ChangeBinding, std::string> parse_change_binding(const boost::json::value& spec);

// Whether an announced change (schema, table, type, record) matches the binding.
bool binding_matches(const ChangeBinding& binding, std::string_view schema, std::string_view table,
                     std::string_view type, const boost::json::object& record);

}  // namespace lornavi::gateway
