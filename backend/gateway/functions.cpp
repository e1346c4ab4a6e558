// /functions/v1/<name>: edge functions. The names the function service serves are passed on to
// it with the caller's headers; every other name runs as a SQL function of schema `functions` as
// the caller. Failures answer a non-success status with {"error": code}.
#include <algorithm>
#include <chrono>

#include "backend/gateway/json_exact.hpp"
#include "backend/gateway/server.hpp"
#include "backend/gateway/service_client.hpp"

namespace lornavi::gateway {
namespace asio = boost::asio;

namespace {

Response fn_error(unsigned status, std::string_view code) {
  return json_response(status, boost::json::object{{"error", code}});
}

// The largest answer taken from the function service: a snapshot of the largest workspace is
// about 20 MB of records.
constexpr std::uint64_t kServiceAnswerLimit = std::uint64_t{128} * 1024 * 1024;
// A call's whole time at the service: a 40 MB body, the validation of a 20 MB workspace and its
// write fit in this with room to spare.
constexpr auto kServiceTimeLimit = std::chrono::seconds(180);

// Passes the request on to the function service and its answer back. The service checks the
// caller's token itself; the gateway only forwards the headers that say who calls. A service
// that cannot be reached, or does not answer in time, is 503 as a database that is down.
asio::awaitable<Response> call_service(Context& ctx, const Request& req, std::string_view name) {
  const auto address = parse_service_address(ctx.settings.function_service);
  if (ctx.settings.function_service.empty() || !address)
    co_return fn_error(503, "unavailable");
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto* field : {"apikey", "authorization", "content-type"})
    if (const auto it = req.find(field); it != req.end())
      fields.emplace_back(field, std::string(it->value()));
  auto answer = co_await post_to_service(*address, "/" + std::string(name), fields, req.body(),
                                         kServiceTimeLimit, kServiceAnswerLimit);
  if (!answer)
    co_return answer.error() == ServiceFailure::timeout ? fn_error(504, "timeout")
                                                        : fn_error(503, "unavailable");
  Response r;
  r.status = answer->status;
  if (!answer->content_type.empty())
    r.content_type = std::move(answer->content_type);
  r.body = std::move(answer->body);
  co_return r;
}

}  // namespace

std::optional<std::string> function_sql_name(std::string_view name) {
  if (!name.starts_with("lornav-") || name.size() > 63 || name.size() < 8)
    return std::nullopt;
  std::string out;
  for (char c : name) {
    if (c == '-') {
      out += '_';
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

asio::awaitable<Response> handle_functions(Context& ctx, const Request& req,
                                           std::string_view name) {
  auto caller = resolve_caller(ctx, header(req, "apikey"), header(req, "Authorization"));
  if (!caller)
    co_return fn_error(caller.error().status, "unauthorized");
  if (std::ranges::find(ctx.settings.service_functions, name) !=
      ctx.settings.service_functions.end()) {
    if (req.method() != http::verb::post)
      co_return fn_error(405, "method_not_allowed");
    co_return co_await call_service(ctx, req, name);
  }
  const auto fn = function_sql_name(name);
  if (!fn)
    co_return fn_error(404, "not_found");
  if (req.method() != http::verb::post)
    co_return fn_error(405, "method_not_allowed");
  std::string body = req.body().empty() ? std::string("{}") : req.body();
  boost::system::error_code ec;
  auto parsed = parse_json_exact(body, ec);
  if (ec || !parsed.is_object())
    co_return fn_error(400, "invalid_input");
  const std::string& claims = caller->claims;
  const std::string sql = "select functions.\"" + *fn + "\"($1::jsonb)::text";
  const std::vector<DbParam> params{DbParam{body, 0}};
  auto rows = co_await ctx.db->run_as(caller->role, claims, sql, params);
  if (!rows) {
    const auto& e = rows.error();
    if (e.unavailable())
      co_return fn_error(503, "unavailable");
    if (e.sqlstate == "42883" || e.sqlstate == "3F000")
      co_return fn_error(404, "not_found");
    if (e.sqlstate == "42501")
      co_return fn_error(caller->role == "anon" ? 401 : 403, "forbidden");
    if (e.sqlstate == "P0001")
      co_return fn_error(400, e.message);
    if (e.sqlstate.starts_with("22") || e.sqlstate.starts_with("23"))
      co_return fn_error(400, "invalid_input");
    if (e.sqlstate == "57014")
      co_return fn_error(504, "timeout");
    co_return fn_error(500, "internal_error");
  }
  Response r;
  r.body = rows->empty() || !(*rows)[0][0] ? "null" : *(*rows)[0][0];
  co_return r;
}

}  // namespace lornavi::gateway
