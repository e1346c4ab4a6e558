/*
 * Table-driven checks of the limits code. They cover which method and path give which limit
 * subject, with and without served function names, and how bucket limits and declared function
 * limits are clamped or fall back. They also check that each refusal parses as JSON in its route's
 * shape for 413, 414 and 431, and how an oversized head is classified.
 */
#include "backend/gateway/limits.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "backend/gateway/server.hpp"

namespace lornavi::gateway {
namespace {

using Kind = LimitSubject::Kind;
using boost::beast::http::verb;

TEST(Limits, TheSubjectOfABodyLimitComesFromMethodAndPath) {
  struct Case {
    verb method;
    std::string_view target;
    Kind kind;
    std::string_view name;
  };
  // The storage cases cover a nested name, a query, a missing or empty name, an empty bucket and
  // non-POST methods. In the function cases, the expected names turn a path hyphen into an
  // underscore, while a capital letter, or a quote and semicolon, gives no function at all.
  const Case cases[] = {
      {verb::post, "/storage/v1/object/lornav-docs/a/b.pdf", Kind::bucket, "lornav-docs"},
      {verb::post, "/storage/v1/object/lornav-docs/x.jpg?download", Kind::bucket, "lornav-docs"},
      {verb::post, "/storage/v1/object/lornav-docs", Kind::fixed, ""},
      {verb::post, "/storage/v1/object/lornav-docs/", Kind::fixed, ""},
      {verb::post, "/storage/v1/object//x", Kind::fixed, ""},
      {verb::delete_, "/storage/v1/object/lornav-docs", Kind::fixed, ""},
      {verb::get, "/storage/v1/object/lornav-docs/a.pdf", Kind::fixed, ""},
      {verb::post, "/functions/v1/lornav-workspace", Kind::function, "lornav_workspace"},
      {verb::post, "/functions/v1/lornav-match?x=1", Kind::function, "lornav_match"},
      {verb::post, "/functions/v1/Lornav-match", Kind::fixed, ""},
      {verb::post, "/functions/v1/lornav-a\";drop", Kind::fixed, ""},
      {verb::get, "/functions/v1/lornav-match", Kind::fixed, ""},
      {verb::post, "/rest/v1/rpc/lq_alert_feed", Kind::fixed, ""},
      {verb::post, "/auth/v1/token?grant_type=password", Kind::fixed, ""},
  };
  for (const auto& c : cases) {
    // No service names are passed here, so each functions path is either a SQL function or fixed.
    const auto s = limit_subject(c.method, c.target);
    EXPECT_EQ(s.kind, c.kind) << c.target;
    EXPECT_EQ(s.name, c.name) << c.target;
  }
}

TEST(Limits, TheFunctionServicesNamesAreTheirOwnSubjects) {
  // With these names served, lornav-match still resolves to a SQL function because it is not among
  // them.
  const std::vector<std::string> served{"lornav-workspace", "lornav-other"};
  struct Case {
    verb method;
    std::string_view target;
    Kind kind;
    std::string_view name;
  };
  const Case cases[] = {
      {verb::post, "/functions/v1/lornav-workspace", Kind::service, "lornav-workspace"},
      {verb::post, "/functions/v1/lornav-workspace?x=1", Kind::service, "lornav-workspace"},
      {verb::post, "/functions/v1/lornav-other", Kind::service, "lornav-other"},
      {verb::post, "/functions/v1/lornav-match", Kind::function, "lornav_match"},
      {verb::post, "/functions/v1/lornav-workspace/x", Kind::fixed, ""},
      {verb::get, "/functions/v1/lornav-workspace", Kind::fixed, ""},
  };
  for (const auto& c : cases) {
    const auto s = limit_subject(c.method, c.target, served);
    EXPECT_EQ(s.kind, c.kind) << c.target;
    EXPECT_EQ(s.name, c.name) << c.target;
  }
  // The workspace takes the largest backup with every byte escaped; any other keeps the default.
  EXPECT_GE(service_function_body_limit("lornav-workspace"), std::uint64_t{2} * 20'000'000);
  EXPECT_LT(service_function_body_limit("lornav-workspace"),
            std::uint64_t{2} * 20'000'000 + 1024 * 1024);
  // lornav-other is served but has no table entry, so both its body limit and its refusal word
  // stay at the defaults.
  EXPECT_EQ(service_function_body_limit("lornav-other"), kBodyLimit);
  EXPECT_EQ(
      too_large_response(Route::functions, 413, 1, service_function_too_large("lornav-workspace"))
          .body,
      R"({"error":"backup_too_large"})");
  EXPECT_EQ(
      too_large_response(Route::functions, 413, 1, service_function_too_large("lornav-other")).body,
      R"({"error":"payload_too_large"})");
}

TEST(Limits, BucketAndFunctionLimitsStayWithinTheirBounds) {
  const std::uint64_t mib = std::uint64_t{1024} * 1024;
  // An unknown bucket, a bucket under the ceiling and one above it.
  EXPECT_EQ(bucket_body_limit(std::nullopt), kStorageFileLimit + kMultipartAllowance);
  EXPECT_EQ(bucket_body_limit(3 * mib), 3 * mib + kMultipartAllowance);
  EXPECT_EQ(bucket_body_limit(500 * mib), kStorageFileLimit + kMultipartAllowance);

  // Each declared setting text paired with the limit it must give: valid values pass or are
  // clamped, while zero, a sign, trailing text, an empty text and a number too long for 64 bits
  // all give kBodyLimit.
  const std::pair<std::optional<std::string_view>, std::uint64_t> declared[] = {
      {std::nullopt, kBodyLimit},
      {"25165824", 25165824},
      {"1", 1},
      {"999999999999", kFunctionBodyCeiling},
      {"0", kBodyLimit},
      {"-1", kBodyLimit},
      {"12x", kBodyLimit},
      {"", kBodyLimit},
      {"99999999999999999999999", kBodyLimit},
  };
  for (const auto& [text, limit] : declared)
    EXPECT_EQ(function_body_limit(text), limit) << text.value_or("(none)");
}

TEST(Limits, RefusalsHaveTheShapeOfTheirRoutesErrors) {
  // Each status is checked on every route. Each body is parsed back, so the checks rest on fields
  // and values, not on the order of the text.
  for (const unsigned status : {413u, 414u, 431u}) {
    const auto body = [&](Route route) {
      const Response r = too_large_response(route, status, 1234);
      EXPECT_EQ(r.status, status);
      return boost::json::parse(r.body).as_object();
    };
    const auto rest = body(Route::rest);
    EXPECT_EQ(rest.at("code").as_string(), "PGRST" + std::to_string(status));
    EXPECT_TRUE(rest.at("details").is_null());
    // The limit, 1234, must appear in the message.
    EXPECT_NE(rest.at("message").as_string().find("1234"), boost::json::string::npos);

    const auto auth = body(Route::auth);
    EXPECT_EQ(auth.at("code").to_number<unsigned>(), status);
    EXPECT_TRUE(auth.at("error_code").is_string());
    EXPECT_TRUE(auth.at("msg").is_string());

    const auto storage = body(Route::storage);
    EXPECT_EQ(storage.at("statusCode").as_string(), std::to_string(status));
    EXPECT_TRUE(storage.at("error").is_string());

    const auto functions = body(Route::functions);
    // A function body has no field but error.
    EXPECT_EQ(functions.size(), 1u);
    EXPECT_TRUE(functions.at("error").is_string());

    EXPECT_TRUE(body(Route::other).at("message").is_string());
  }
  // Without a function_code, the functions body uses the generic word.
  EXPECT_EQ(too_large_response(Route::functions, 413, 1).body, R"({"error":"payload_too_large"})");
}

TEST(Limits, AnOversizedHeadIs414OnlyWhenItsRequestLineDidNotEnd) {
  // A request line of over 40000 bytes that never ended, as a head cut off at kHeadLimit would
  // look.
  const std::string long_target = "GET /rest/v1/lq_listings?id=in.(" + std::string(40000, 'a');
  EXPECT_EQ(classify_oversized_head(false, "", long_target).status, 414u);
  // The route comes from what arrived of the target after the first space, here /rest/v1/.
  EXPECT_EQ(classify_oversized_head(false, "", long_target).route, Route::rest);
  EXPECT_EQ(classify_oversized_head(false, "", "POST /storage/v1/object/x" + long_target).route,
            Route::storage);
  // With no space at all there is no target, so the route is other.
  EXPECT_EQ(classify_oversized_head(false, "", std::string(40000, 'G')).route, Route::other);

  // Once the request line has ended, the full target decides the route, and the status is 431
  // whatever the field text holds.
  const auto fields = classify_oversized_head(true, "/functions/v1/lornav-x", "X-Big: aaaa");
  EXPECT_EQ(fields.status, 431u);
  EXPECT_EQ(fields.route, Route::functions);
}

}  // namespace
}  // namespace lornavi::gateway
