/*
 * Tests the Phoenix codec and the postgres_changes bindings as pure functions: decoding a full v1
 * join and v2 arrays, refusing malformed input in each serializer, the exact bytes of both
 * encoders, and that the hand-built change push equals the general encoder. They also check that
 * version strings must match exactly, that bindings are validated, and that bindings match on
 * table, event and filter.
 */
#include "backend/gateway/phoenix.hpp"

#include <gtest/gtest.h>

namespace lornavi::gateway {
namespace {

TEST(Phoenix, DecodesTheShellJoinInProtocolOne) {
  const std::string join =
      R"j({"event":"phx_join","join_ref":"1","payload":{"access_token":"t","config":{"broadcast":{"ack":false,"self":false},)j"
      R"j("postgres_changes":[{"event":"INSERT","filter":"user_id=eq.U","schema":"public","table":"lq_notifications"}],)j"
      R"j("presence":{"enabled":false},"private":false}},"ref":"1","topic":"realtime:lornav-native-alerts:U"})j";
  // The refs arrive as strings, and the nested config is kept as plain JSON inside the payload.
  const auto m = decode_phoenix(join, PhoenixVsn::v1);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->event, "phx_join");
  EXPECT_EQ(m->ref, "1");
  EXPECT_EQ(m->join_ref, "1");
  EXPECT_EQ(m->topic, "realtime:lornav-native-alerts:U");
  EXPECT_EQ(m->payload.at("access_token").as_string(), "t");
}

TEST(Phoenix, DecodesArraysInProtocolTwo) {
  const auto m = decode_phoenix(R"j(["3","4","realtime:x","phx_join",{"a":1}])j", PhoenixVsn::v2);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->join_ref, "3");
  EXPECT_EQ(m->ref, "4");
  // A null join_ref in a heartbeat decodes to an empty optional, not to the text "null".
  const auto hb = decode_phoenix(R"j([null,"9","phoenix","heartbeat",{}])j", PhoenixVsn::v2);
  ASSERT_TRUE(hb);
  EXPECT_FALSE(hb->join_ref);
}

TEST(Phoenix, RefusesMalformedMessages) {
  // One reason per case: not JSON, an array in v1, an object in v2, four elements, a numeric
  // topic, an empty event, an array payload, an object ref.
  const std::vector<std::pair<std::string, PhoenixVsn>> bad = {
      {"not json", PhoenixVsn::v1},
      {R"j(["1","2","t","e",{}])j", PhoenixVsn::v1},
      {R"j({"topic":"t","event":"e","payload":{}})j", PhoenixVsn::v2},
      {R"j(["1","2","t","e"])j", PhoenixVsn::v2},
      {R"j({"topic":5,"event":"e","payload":{}})j", PhoenixVsn::v1},
      {R"j({"topic":"t","event":"","payload":{}})j", PhoenixVsn::v1},
      {R"j({"topic":"t","event":"e","payload":[]})j", PhoenixVsn::v1},
      {R"j({"topic":"t","event":"e","payload":{},"ref":{}})j", PhoenixVsn::v1},
  };
  for (const auto& [text, vsn] : bad)
    EXPECT_FALSE(decode_phoenix(text, vsn)) << text;
}

TEST(Phoenix, EncodesRepliesInEachForm) {
  // The aggregate fields are join_ref, ref, topic, event, payload, in that order.
  PhoenixMessage m{std::string("1"), std::string("2"), "phoenix", "phx_reply",
                   boost::json::object{{"response", boost::json::object{}}, {"status", "ok"}}};
  // The v1 key order is the one the encoder inserts, not alphabetical, with join_ref last.
  EXPECT_EQ(
      encode_phoenix(m, PhoenixVsn::v1),
      R"j({"event":"phx_reply","payload":{"response":{},"status":"ok"},"ref":"2","topic":"phoenix","join_ref":"1"})j");
  EXPECT_EQ(encode_phoenix(m, PhoenixVsn::v2),
            R"j(["1","2","phoenix","phx_reply",{"response":{},"status":"ok"}])j");
  m.join_ref.reset();
  m.ref.reset();
  // With both refs absent, v2 writes two nulls in their positions.
  EXPECT_EQ(encode_phoenix(m, PhoenixVsn::v2),
            R"j([null,null,"phoenix","phx_reply",{"response":{},"status":"ok"}])j");
}

// The change push is written by hand around a data object serialized once; a client must not be
// able to tell it from the general encoder's output.
TEST(Phoenix, ChangePushesMatchTheGeneralEncoder) {
  // The note's quote and newline check that data_json is inserted verbatim and matches the general
  // encoder's escaping.
  const boost::json::object data{{"schema", "public"},
                                 {"record", boost::json::object{{"note", "a \"quoted\"\nline"}}},
                                 {"errors", nullptr}};
  const std::string data_json = boost::json::serialize(data);
  const boost::json::array ids{7, 12};
  for (const auto vsn : {PhoenixVsn::v1, PhoenixVsn::v2}) {
    for (const auto& join_ref : {std::optional<std::string>("3"), std::optional<std::string>()}) {
      // The second topic holds a quote, a backslash and a non-ASCII letter, so the escaping of
      // topic_json is exercised.
      for (const std::string topic : {"realtime:user", "realtime:\"odd\\topic\u00e9"}) {
        // The ref is nullopt because a change push never carries one.
        const PhoenixMessage m{join_ref, std::nullopt, topic, "postgres_changes",
                               boost::json::object{{"ids", ids}, {"data", data}}};
        EXPECT_EQ(encode_change_push(join_ref, topic, ids, data_json, vsn), encode_phoenix(m, vsn))
            << topic;
      }
    }
  }
}

TEST(Phoenix, VersionsAreExact) {
  EXPECT_EQ(parse_vsn("1.0.0"), PhoenixVsn::v1);
  EXPECT_EQ(parse_vsn("2.0.0"), PhoenixVsn::v2);
  // A shortened version string is refused; only the two full strings are accepted.
  EXPECT_FALSE(parse_vsn("2.0"));
  EXPECT_FALSE(parse_vsn(""));
}

boost::json::value spec(std::string_view json) {
  return boost::json::parse(json);
}

TEST(Phoenix, ChangeBindingsAreValidated) {
  EXPECT_TRUE(parse_change_binding(
      spec(R"j({"event":"INSERT","schema":"public","table":"lq_notifications"})j")));
  EXPECT_TRUE(parse_change_binding(spec(
      R"j({"event":"*","schema":"public","table":"lq_activity_alerts","filter":"user_id=eq.x"})j")));
  // The cases fail in turn on: a TRUNCATE event, a non-public schema, a table without the lq_
  // prefix, a filter without '=', a hyphen in the column, the like operator, a numeric event, and
  // a spec that is not an object.
  for (const char* bad : {
           R"j({"event":"TRUNCATE","schema":"public","table":"lq_notifications"})j",
           R"j({"event":"INSERT","schema":"auth","table":"users"})j",
           R"j({"event":"INSERT","schema":"public","table":"pg_authid"})j",
           R"j({"event":"INSERT","schema":"public","table":"lq_x","filter":"user_id"})j",
           R"j({"event":"INSERT","schema":"public","table":"lq_x","filter":"user-id=eq.1"})j",
           R"j({"event":"INSERT","schema":"public","table":"lq_x","filter":"user_id=like.1"})j",
           R"j({"event":5,"schema":"public","table":"lq_x"})j",
           R"j([1])j",
       })
    EXPECT_FALSE(parse_change_binding(spec(bad))) << bad;
}

TEST(Phoenix, BindingsMatchOnTableEventAndFilter) {
  // These dereference the result directly, so each of these specs must parse.
  const auto b = *parse_change_binding(spec(
      R"j({"event":"INSERT","schema":"public","table":"lq_notifications","filter":"user_id=eq.U1"})j"));
  const boost::json::object mine{{"user_id", "U1"}, {"n", 5}};
  const boost::json::object other{{"user_id", "U2"}};
  EXPECT_TRUE(binding_matches(b, "public", "lq_notifications", "INSERT", mine));
  EXPECT_FALSE(binding_matches(b, "public", "lq_notifications", "INSERT", other));
  EXPECT_FALSE(binding_matches(b, "public", "lq_notifications", "UPDATE", mine));
  EXPECT_FALSE(binding_matches(b, "public", "lq_activity_alerts", "INSERT", mine));
  EXPECT_FALSE(binding_matches(b, "private", "lq_notifications", "INSERT", mine));
  // The empty record has no user_id, so the filtered binding cannot match.
  EXPECT_FALSE(binding_matches(b, "public", "lq_notifications", "INSERT", boost::json::object{}));

  const auto gt = *parse_change_binding(
      spec(R"j({"event":"*","schema":"public","table":"lq_t","filter":"n=gt.4"})j"));
  // The event * admits DELETE, and mine has n = 5, which passes gt.4.
  EXPECT_TRUE(binding_matches(gt, "public", "lq_t", "DELETE", mine));
  const auto in = *parse_change_binding(
      spec(R"j({"event":"*","schema":"public","table":"lq_t","filter":"user_id=in.(U0,U1)"})j"));
  EXPECT_TRUE(binding_matches(in, "public", "lq_t", "INSERT", mine));
  // U2 is not in the list (U0,U1).
  EXPECT_FALSE(binding_matches(in, "public", "lq_t", "INSERT", other));
}

}  // namespace
}  // namespace lornavi::gateway
