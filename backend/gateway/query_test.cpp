/*
 * Tests of the read-query layer: query strings are decoded into pairs, and build_read turns those
 * pairs into SQL whose values travel only in the params list. Most cases pass text through
 * parse_query_string, then build_read, and compare either the SQL text or the bound parameters.
 * Range headers, percent-decoding and array literals are checked on their own.
 */
#include "backend/gateway/query.hpp"

#include <gtest/gtest.h>

namespace lornavi::gateway {
namespace {

// Dereferences without a check, so it suits only strings that are known to decode; malformed ones
// go to parse_query_string directly.
QueryParams q(std::string_view text) {
  return *parse_query_string(text);
}

// Keeps the text from " from public." up to the last ") t": the relation and its where clause. It
// needs both markers to be in the SQL.
std::string where_of(const SqlStatement& s) {
  const auto from = s.sql.find(" from public.");
  const auto end = s.sql.rfind(") t");
  return s.sql.substr(from, end - from);
}

TEST(Query, DecodesQueryStrings) {
  // "%2C" is decoded only after the split, so the comma stays inside the select value. '+' becomes
  // a space, and "x=" gives an empty value.
  const auto p = q("select=id%2Cname&name=eq.a+b&x=");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0], (std::pair<std::string, std::string>{"select", "id,name"}));
  EXPECT_EQ(p[1].second, "eq.a b");
  EXPECT_EQ(p[2].second, "");
  EXPECT_FALSE(parse_query_string("a=%zz"));
  EXPECT_FALSE(parse_query_string("a=%4"));
}

TEST(Query, PercentDecoding) {
  // Each case is the input, whether '+' counts as a space, and the result. "%%41" fails because
  // the first '%' is followed by '%', not a hex digit.
  const std::tuple<std::string_view, bool, std::optional<std::string>> cases[] = {
      {"a%2Fb+c", false, "a/b+c"},
      {"a%2Fb+c", true, "a/b c"},
      {"%2B%20", true, "+ "},
      {"in.(\"a,b\")", true, "in.(\"a,b\")"},
      {"%E2%82%AC", false, "\xE2\x82\xAC"},
      {"", false, ""},
      {"%", false, std::nullopt},
      {"a%4", false, std::nullopt},
      {"%4g", true, std::nullopt},
      {"%%41", false, std::nullopt},
  };
  for (const auto& [text, plus, decoded] : cases)
    EXPECT_EQ(percent_decode(text, plus), decoded) << text;
}

TEST(Query, BuildsColumnListsAndJsonPaths) {
  const auto s =
      build_read("lq_listings",
                 q("select=id,kind:public_details->>mode,public_details->forwarding->>scope"), {});
  ASSERT_TRUE(s);
  EXPECT_NE(
      s->sql.find(
          R"j(select "id" as "id", "public_details"->>'mode' as "kind", "public_details"->'forwarding'->>'scope' as "scope" from public."lq_listings")j"),
      std::string::npos)
      << s->sql;
}

// The injected text reaches the SQL only as $1, and "drop" never appears in it. The in.() list is
// bound as one array literal, and ilike turns '*' into '%' while keeping '_'.
TEST(Query, ValuesAreAlwaysBoundParameters) {
  const auto s =
      build_read("lq_members",
                 q("select=role&org_id=eq.x'); drop table "
                   "t;--&active=eq.true&role=in.(owner,\"a,b\",\"q\\\"x\")&name=ilike.*al_*"),
                 {});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->params, (std::vector<std::string>{"x'); drop table t;--", "true",
                                                 R"j({"owner","a,b","q\"x"})j", "%al_%"}));
  EXPECT_EQ(
      where_of(*s),
      R"j( from public."lq_members" where ("org_id" = $1) and ("active" = $2) and ("role" = any($3)) and (("name")::text ilike $4))j");
  EXPECT_EQ(s->sql.find("drop"), std::string::npos);
}

TEST(Query, GroupsOrderLimitAndRange) {
  const auto s = build_read(
      "lq_listings",
      q("or=(public_details->>mode.in.(road,sea),and(kind.eq.cargo,search_kg.lte.100))&not.and=(a."
        "is.null,b.gt.\"1,2\")"
        "&order=created_at.desc,id.asc,public_details->>fromDate.asc.nullslast&limit=50&offset=10"),
      ReadRange{5, 9});
  // With range 5-9 and limit=50&offset=10, the limit is 5 (9-5+1, smaller than 50) and the offset
  // is 10+5=15. The quoted "1,2" stays one value, bound as $4.
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_NE(
      s->sql.find(
          R"j(where (("public_details"->>'mode' = any($1)) or (("kind" = $2) and ("search_kg" <= $3))) and not (("a" is null) and ("b" > $4)))j"),
      std::string::npos)
      << s->sql;
  EXPECT_EQ(s->params[3], "1,2");
  EXPECT_NE(
      s->sql.find(
          R"j(order by "created_at" desc, "id" asc, "public_details"->>'fromDate' asc nulls last limit 5 offset 15)j"),
      std::string::npos)
      << s->sql;
}

// Every query here decodes, so each refusal comes from build_read, whether from the grammar, a
// repeated select or a relation outside the lq_ pattern.
TEST(Query, RefusesEverythingOutsideTheGrammar) {
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"lq_x", "select=id;drop"},
      {"lq_x", "select=(select 1)"},
      {"lq_x", "select=a b"},
      {"lq_x", "select=x:"},
      {"lq_x", "select=\"id\""},
      {"lq_x", "select=id->>'a'"},
      {"lq_x", "select=rel(id)"},
      {"lq_x", "a;b=eq.1"},
      {"lq_x", "a=like"},
      {"lq_x", "a=regex.x"},
      {"lq_x", "a=is.maybe"},
      {"lq_x", "a=in.x,y"},
      {"lq_x", "or=(a.eq.1"},
      {"lq_x", "or=a.eq.1"},
      {"lq_x", "or=(a.eq.\"1)"},
      {"lq_x", "order=a.sideways"},
      {"lq_x", "order=a;b"},
      {"lq_x", "limit=-1"},
      {"lq_x", "limit=1e3"},
      {"lq_x", "offset=1;"},
      {"lq_x", "select=id&select=name"},
      {"pg_authid", "select=*"},
      {"lq_x\"", "select=*"},
      {"auth.users", "select=*"},
  };
  for (const auto& [rel, query] : bad) {
    const auto params = parse_query_string(query);
    ASSERT_TRUE(params) << query;
    EXPECT_FALSE(build_read(rel, *params, {})) << rel << "?" << query;
  }
}

// Twenty nested and( groups inside or=( go past the nesting bound and are refused.
TEST(Query, DeepNestingIsBounded) {
  std::string g = "a.eq.1";
  for (int i = 0; i < 20; ++i) {
    g.insert(0, "and(");
    g += ")";
  }
  EXPECT_FALSE(build_read("lq_x", q("or=(" + g + ")"), {}));
}

TEST(Query, RangeHeaders) {
  EXPECT_EQ(parse_range_header("0-9")->last, 9);
  EXPECT_EQ(parse_range_header("items=20-40")->first, 20);
  EXPECT_FALSE(parse_range_header("5-")->last);
  // "9-0" is refused because the end comes before the start, and "-5" because the start is
  // missing.
  EXPECT_FALSE(parse_range_header("9-0"));
  EXPECT_FALSE(parse_range_header("a-b"));
  EXPECT_FALSE(parse_range_header("-5"));
}

TEST(Query, ArrayLiteralsEscapeQuotesAndBackslashes) {
  EXPECT_EQ(array_literal({"a", "b\"c", "d\\e", ""}), R"j({"a","b\"c","d\\e",""})j");
  EXPECT_EQ(array_literal({}), "{}");
}

}  // namespace
}  // namespace lornavi::gateway
