/*
 * Decides how large a request may be and what a refusal looks like. route_of sorts a target into
 * its path family by prefix. limit_subject picks what a POST body's limit depends on, and the
 * body-limit functions turn that into bytes. too_large_response writes the 413, 414 or 431 in the
 * error shape of the route, taking its words from refusal_for. classify_oversized_head chooses
 * between 414 and 431 for a head that outgrew its limit.
 */
#include "backend/gateway/limits.hpp"

#include <algorithm>
#include <charconv>

#include "backend/gateway/server.hpp"

namespace lornavi::gateway {
namespace {

// The word each route's clients get for the three refusals.
struct Refusal {
  std::string_view code;     // functions' `error`, auth's `error_code`
  std::string_view title;    // storage's `error`
  std::string_view message;  // followed by the limit in bytes
};

// Any status other than 414 and 431 gets the payload wording, so 413 falls to the default case.
Refusal refusal_for(unsigned status) {
  switch (status) {
    case 414:
      return {"uri_too_long", "URI too long",
              "The request target is longer than the bytes allowed: "};
    case 431:
      return {"header_fields_too_large", "Request header fields too large",
              "The request head is larger than the bytes allowed: "};
    default:
      return {"payload_too_large", "Payload too large",
              "The request body is larger than the bytes allowed here: "};
  }
}

}  // namespace

// Every prefix ends in a slash, so a bare "/rest/v1" or a look-alike such as "/restx" is other;
// the query needs no stripping for a prefix test.
Route route_of(std::string_view target) {
  if (target.starts_with("/rest/v1/"))
    return Route::rest;
  if (target.starts_with("/auth/v1/"))
    return Route::auth;
  if (target.starts_with("/storage/v1/"))
    return Route::storage;
  if (target.starts_with("/functions/v1/"))
    return Route::functions;
  if (target.starts_with("/realtime/v1/"))
    return Route::realtime;
  return Route::other;
}

LimitSubject limit_subject(boost::beast::http::verb method, std::string_view target,
                           std::span<const std::string> service_functions) {
  // Only POST bodies have a limit of their own; a GET or DELETE on an upload path stays fixed.
  if (method != boost::beast::http::verb::post)
    return {};
  // The query is cut off first, so "/functions/v1/lornav-match?x=1" is looked up as lornav-match.
  const std::string_view path = target.substr(0, target.find('?'));
  if (constexpr std::string_view kObjects = "/storage/v1/object/"; path.starts_with(kObjects)) {
    // object/<bucket>/<name> is an upload; object/<bucket> alone is no upload.
    const std::string_view rest = path.substr(kObjects.size());
    const auto slash = rest.find('/');
    // These are not uploads: no slash after the bucket ("object/lornav-docs"), an empty bucket
    // ("object//x") or an empty name ("object/lornav-docs/").
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size())
      return {};
    // The bucket is the first segment and the name may hold further slashes, so
    // "lornav-docs/a/b.pdf" gives the bucket lornav-docs.
    return {LimitSubject::Kind::bucket, std::string(rest.substr(0, slash))};
  }
  if (constexpr std::string_view kFunctions = "/functions/v1/"; path.starts_with(kFunctions)) {
    const std::string_view served = path.substr(kFunctions.size());
    // A served name must match the whole remaining path, so "lornav-workspace/x" is no service
    // call. Served names are tried before function_sql_name, so a served name never becomes a SQL
    // function.
    if (std::ranges::find(service_functions, served) != service_functions.end())
      return {LimitSubject::Kind::service, std::string(served)};
    // The subject is a SQL function only when function_sql_name gives a name; any other functions
    // path falls through to fixed.
    if (auto name = function_sql_name(path.substr(kFunctions.size())))
      return {LimitSubject::Kind::function, std::move(*name)};
  }
  return {};
}

std::uint64_t bucket_body_limit(std::optional<std::uint64_t> file_size_limit) {
  // An unknown bucket gets the storage ceiling, and a known one its own limit capped at the
  // ceiling; the multipart allowance is then added. So 3 MiB becomes 3 MiB plus 64 KiB, and 500
  // MiB becomes 50 MiB plus 64 KiB.
  return std::min(file_size_limit.value_or(kStorageFileLimit), kStorageFileLimit) +
         kMultipartAllowance;
}

std::uint64_t function_body_limit(std::optional<std::string_view> declared) {
  if (!declared)
    return kBodyLimit;
  std::uint64_t bytes = 0;
  const auto* end = declared->data() + declared->size();
  const auto [p, ec] = std::from_chars(declared->data(), end, bytes);
  // A text with a sign, trailing characters or too many digits for 64 bits, an empty text and a
  // zero all fall back to kBodyLimit and are not refused.
  if (ec != std::errc() || p != end || bytes == 0)
    return kBodyLimit;
  // A valid declaration above the ceiling is clamped: 999999999999 becomes 50 MiB.
  return std::min(bytes, kFunctionBodyCeiling);
}

std::uint64_t service_function_body_limit(std::string_view name) {
  for (const auto& f : kServiceFunctionLimits)
    if (f.name == name)
      return f.bytes;
  return kBodyLimit;
}

std::string_view service_function_too_large(std::string_view name) {
  for (const auto& f : kServiceFunctionLimits)
    if (f.name == name)
      return f.too_large;
  // A name missing from the table gets the generic payload_too_large word.
  return refusal_for(413).code;
}

Response too_large_response(Route route, unsigned status, std::uint64_t limit,
                            std::string_view function_code) {
  const Refusal r = refusal_for(status);
  // The limit follows the message in decimal, as in "...allowed here: 1234".
  const std::string message = std::string(r.message) + std::to_string(limit);
  switch (route) {
    case Route::rest:
      // REST errors put the status into the code text, as in PGRST413, with null details and hint.
      return json_response(status, boost::json::object{{"code", "PGRST" + std::to_string(status)},
                                                       {"message", message},
                                                       {"details", nullptr},
                                                       {"hint", nullptr}});
    case Route::auth:
      // Auth sends the status as a number, while storage sends it as a string.
      return json_response(
          status, boost::json::object{{"code", status}, {"error_code", r.code}, {"msg", message}});
    case Route::storage:
      return json_response(status, boost::json::object{{"statusCode", std::to_string(status)},
                                                       {"error", r.title},
                                                       {"message", message}});
    case Route::functions:
      // An empty function_code keeps the generic word, and a service function's own word takes its
      // place; either way it is the only field of the body.
      return json_response(
          status, boost::json::object{{"error", function_code.empty() ? r.code : function_code}});
    case Route::realtime:
    case Route::other:
      break;
  }
  // Realtime and other paths get only the message.
  return json_response(status, boost::json::object{{"message", message}});
}

OversizedHead classify_oversized_head(bool request_line_done, std::string_view target,
                                      std::string_view received) {
  if (request_line_done)
    return {431, route_of(target)};
  // "METHOD SP target ...": what came of the target is enough to know its path family.
  const auto space = received.find(' ');
  // With no space yet, even the method was unfinished, so the partial target is empty and the
  // route is other. Otherwise the text after the first space is the start of the target, which is
  // enough for the prefix test.
  const std::string_view partial =
      space == std::string_view::npos ? std::string_view{} : received.substr(space + 1);
  return {414, route_of(partial)};
}

}  // namespace lornavi::gateway
