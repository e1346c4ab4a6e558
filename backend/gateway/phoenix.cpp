/*
 * Decodes and encodes Phoenix channel messages in both serializers, and parses and matches
 * postgres_changes subscriptions. decode_phoenix reads the five fields by key (v1) or by position
 * (v2) and then validates them the same way for both; encode_phoenix writes them back.
 * encode_change_push produces the same bytes as encode_phoenix by string concatenation around data
 * that is already serialized. parse_change_binding turns one entry of a join into a ChangeBinding,
 * which binding_matches then tests against each announced change.
 */
#include "backend/gateway/phoenix.hpp"

#include "backend/gateway/json_exact.hpp"
#include "backend/gateway/query.hpp"

namespace lornavi::gateway {
namespace {

// Refs are texts on the wire; numbers are accepted and kept in their decimal form.
std::expected<std::optional<std::string>, std::string> read_ref(const boost::json::value* v) {
  // A missing key and a JSON null both mean no ref; only v1 objects can omit a key.
  if (!v || v->is_null())
    return std::optional<std::string>{};
  if (v->is_string())
    return std::optional<std::string>(std::string(v->as_string()));
  // An integer ref such as 5 becomes "5"; a double, object or array is refused.
  if (v->is_int64())
    return std::optional<std::string>(std::to_string(v->as_int64()));
  if (v->is_uint64())
    return std::optional<std::string>(std::to_string(v->as_uint64()));
  return std::unexpected("ref must be a string");
}

boost::json::value ref_value(const std::optional<std::string>& r) {
  return r ? boost::json::value(*r) : boost::json::value(nullptr);
}

// Strings give their content without quotes; any other value gives its JSON text, e.g. the number
// 5 gives "5" and true gives "true".
std::string value_text(const boost::json::value& v) {
  if (v.is_string())
    return std::string(v.as_string());
  return boost::json::serialize(v);
}

}  // namespace

std::optional<PhoenixVsn> parse_vsn(std::string_view text) {
  if (text == "1.0.0")
    return PhoenixVsn::v1;
  if (text == "2.0.0")
    return PhoenixVsn::v2;
  return std::nullopt;
}

std::expected<PhoenixMessage, std::string> decode_phoenix(std::string_view text, PhoenixVsn vsn) {
  boost::system::error_code ec;
  boost::json::value v = parse_json_exact(text, ec);
  if (ec)
    return std::unexpected("message is not JSON");
  PhoenixMessage m;
  const boost::json::value *join_ref = nullptr, *ref = nullptr, *topic = nullptr, *event = nullptr,
                           *payload = nullptr;
  if (vsn == PhoenixVsn::v1) {
    if (!v.is_object())
      return std::unexpected("message must be a JSON object");
    const auto& o = v.as_object();
    join_ref = o.if_contains("join_ref");
    ref = o.if_contains("ref");
    topic = o.if_contains("topic");
    event = o.if_contains("event");
    payload = o.if_contains("payload");
  } else {
    // v2 needs exactly five elements; the positions are fixed as join_ref, ref, topic, event,
    // payload.
    if (!v.is_array() || v.as_array().size() != 5)
      return std::unexpected("message must be an array of five");
    const auto& a = v.as_array();
    join_ref = &a[0];
    ref = &a[1];
    topic = &a[2];
    event = &a[3];
    payload = &a[4];
  }
  auto jr = read_ref(join_ref);
  if (!jr)
    return std::unexpected(jr.error());
  auto r = read_ref(ref);
  if (!r)
    return std::unexpected(r.error());
  // Topic and event must be non-empty strings; a missing key is refused just like an empty one.
  if (!topic || !topic->is_string() || topic->as_string().empty())
    return std::unexpected("topic must be a string");
  if (!event || !event->is_string() || event->as_string().empty())
    return std::unexpected("event must be a string");
  m.join_ref = std::move(*jr);
  m.ref = std::move(*r);
  m.topic = std::string(topic->as_string());
  m.event = std::string(event->as_string());
  // Only a v1 message can lack a payload, and it then gets an empty object; a payload that is
  // present must be an object.
  m.payload = payload ? *payload : boost::json::value(boost::json::object{});
  if (!m.payload.is_object())
    return std::unexpected("payload must be an object");
  return m;
}

std::string encode_phoenix(const PhoenixMessage& m, PhoenixVsn vsn) {
  if (vsn == PhoenixVsn::v1) {
    // The keys are written in the fixed order event, payload, ref, topic, then join_ref; ref is
    // written as null when absent, while join_ref is left out.
    boost::json::object o;
    o["event"] = m.event;
    o["payload"] = m.payload;
    o["ref"] = ref_value(m.ref);
    o["topic"] = m.topic;
    if (m.join_ref)
      o["join_ref"] = *m.join_ref;
    return boost::json::serialize(o);
  }
  boost::json::array a;
  a.emplace_back(ref_value(m.join_ref));
  a.emplace_back(ref_value(m.ref));
  a.emplace_back(m.topic);
  a.emplace_back(m.event);
  a.emplace_back(m.payload);
  return boost::json::serialize(a);
}

std::string encode_change_push(const std::optional<std::string>& join_ref, std::string_view topic,
                               const boost::json::array& ids, std::string_view data_json,
                               PhoenixVsn vsn) {
  // The topic goes through the JSON serializer so that quotes, backslashes and non-ASCII are
  // escaped exactly as encode_phoenix escapes them.
  const std::string topic_json = boost::json::serialize(boost::json::string_view(topic));
  const std::string join_ref_json =
      join_ref ? boost::json::serialize(boost::json::string_view(*join_ref)) : "null";
  // The payload keys come in the order ids then data, the same order encode_phoenix gets from the
  // object it is compared with.
  std::string payload = "{\"ids\":";
  payload += boost::json::serialize(ids);
  payload += ",\"data\":";
  payload += data_json;
  payload += '}';
  std::string out;
  // The 64 extra bytes cover the fixed text around the three parts.
  out.reserve(payload.size() + topic_json.size() + join_ref_json.size() + 64);
  if (vsn == PhoenixVsn::v1) {
    // A push always has a null ref, and join_ref is added only when present, as in the v1 branch
    // of encode_phoenix.
    out += "{\"event\":\"postgres_changes\",\"payload\":";
    out += payload;
    out += ",\"ref\":null,\"topic\":";
    out += topic_json;
    if (join_ref) {
      out += ",\"join_ref\":";
      out += join_ref_json;
    }
    out += '}';
    return out;
  }
  out += '[';
  out += join_ref_json;
  out += ",null,";
  out += topic_json;
  out += ",\"postgres_changes\",";
  out += payload;
  out += ']';
  return out;
}

std::expected<ChangeBinding, std::string> parse_change_binding(const boost::json::value& spec) {
  if (!spec.is_object())
    return std::unexpected("postgres_changes entry must be an object");
  const auto& o = spec.as_object();
  // A missing or null field becomes an empty string and a non-string becomes nullopt, so every
  // field is optional but must be text when given.
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto* v = o.if_contains(key);
    if (!v || v->is_null())
      return std::string();
    if (!v->is_string())
      return std::nullopt;
    return std::string(v->as_string());
  };
  const auto event = text("event");
  const auto schema = text("schema");
  const auto table = text("table");
  const auto filter = text("filter");
  if (!event || !schema || !table || !filter)
    return std::unexpected("postgres_changes fields must be strings");
  // A missing event becomes "" and is refused here, because "" is none of the four accepted
  // values.
  if (*event != "INSERT" && *event != "UPDATE" && *event != "DELETE" && *event != "*")
    return std::unexpected("unknown event " + *event);
  if (*schema != "public")
    return std::unexpected("unknown schema " + *schema);
  // The table must be an identifier with the lq_ prefix.
  if (!is_exposed_name(*table))
    return std::unexpected("unknown table " + *table);
  ChangeBinding b;
  b.event = *event;
  b.schema = *schema;
  b.table = *table;
  b.filter_text = *filter;
  // The filter splits at its first '=' and then at the first '.' after it, so the value may itself
  // hold dots: "user_id=in.(U0,U1)" gives column user_id, op in, value "(U0,U1)".
  if (!filter->empty()) {
    const auto eq = filter->find('=');
    if (eq == std::string::npos)
      return std::unexpected("invalid filter");
    const std::string column = filter->substr(0, eq);
    const std::string rest = filter->substr(eq + 1);
    const auto dot = rest.find('.');
    if (!is_identifier(column) || dot == std::string::npos)
      return std::unexpected("invalid filter");
    const std::string op = rest.substr(0, dot);
    if (op != "eq" && op != "neq" && op != "lt" && op != "lte" && op != "gt" && op != "gte" &&
        op != "in")
      return std::unexpected("unsupported filter operator " + op);
    b.filter = ChangeFilter{column, op, rest.substr(dot + 1)};
  }
  return b;
}

bool binding_matches(const ChangeBinding& b, std::string_view schema, std::string_view table,
                     std::string_view type, const boost::json::object& record) {
  if (b.schema != schema || b.table != table)
    return false;
  if (b.event != "*" && b.event != type)
    return false;
  if (!b.filter)
    return true;
  const auto* v = record.if_contains(b.filter->column);
  // A filtered binding never matches a record that lacks the column or holds null in it.
  if (!v || v->is_null())
    return false;
  const std::string actual = value_text(*v);
  const std::string& want = b.filter->value;
  const std::string& op = b.filter->op;
  if (op == "eq")
    return actual == want;
  if (op == "neq")
    return actual != want;
  if (op == "in") {
    // The list is split at commas with no trimming or quoting: "(U0,U1)" is tested as "U0", then
    // "U1", so a record value U1 matches on the second item.
    if (want.size() < 2 || want.front() != '(' || want.back() != ')')
      return false;
    std::string_view list(want);
    list = list.substr(1, list.size() - 2);
    while (!list.empty()) {
      const auto comma = list.find(',');
      if (list.substr(0, comma) == actual)
        return true;
      if (comma == std::string_view::npos)
        break;
      list.remove_prefix(comma + 1);
    }
    return false;
  }
  // Order comparisons: numbers by value, everything else as text.
  int cmp = 0;
  // Numbers are compared as doubles, e.g. n=5 against gt.4 gives 5 > 4; a value that std::stod
  // cannot read makes the match false.
  if (v->is_number()) {
    try {
      const double a = v->to_number<double>();
      const double w = std::stod(want);
      cmp = a < w ? -1 : (a > w ? 1 : 0);
    } catch (...) {
      return false;
    }
  } else {
    // Anything else is compared bytewise on its value_text, i.e. the raw string content or the
    // JSON text.
    cmp = actual.compare(want);
    cmp = cmp < 0 ? -1 : (cmp > 0 ? 1 : 0);
  }
  if (op == "lt")
    return cmp < 0;
  if (op == "lte")
    return cmp <= 0;
  if (op == "gt")
    return cmp > 0;
  // Any other op ends here as gte; parse_change_binding admits only gte at this point.
  return cmp >= 0;
}

}  // namespace lornavi::gateway
