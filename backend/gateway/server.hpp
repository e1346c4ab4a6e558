// The gateway's HTTP side: request and response types, the request context, the caller that a
// request's keys and token resolve to, and the handlers of each path family.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/gateway/cache.hpp"
#include "backend/gateway/db.hpp"
#include "backend/gateway/replica.hpp"
#include "backend/gateway/rest.hpp"
#include "backend/gateway/settings.hpp"

namespace lornavi::gateway {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;

struct Response {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
};

Response json_response(unsigned status, const boost::json::value& body);

// A header field's value; empty when the request has none.
std::string header(const Request& req, std::string_view name);

// Who is calling: the database role, the claims set for the transaction (JSON text, as the
// database reads them), and for signed-in users the user and session ids.
struct Caller {
  std::string role;
  std::string claims;
  std::string user_id;
  std::string session_id;
};

class RealtimeHub;
class MailRelay;

struct Context {
  Settings settings;
  Secrets secrets;
  Database* db = nullptr;
  ReadReplica* replica = nullptr;  // set when --read-database names a replica
  RealtimeHub* hub = nullptr;
  MailRelay* relay = nullptr;  // set when a mail relay is configured

  // What the request path keeps between requests (read from the catalogue, forgotten after a
  // while): function signatures of /rest/v1/rpc, body limits of buckets and edge functions.
  SignatureCache signatures;
  ExpiringCache<std::uint64_t> body_limits;

  // Bearer tokens that passed the check, with the caller each stands for (resolve_caller).
  mutable TokenCache<Caller> verified_tokens;
};

enum class KeyKind { none, publishable, service, invalid };
KeyKind classify_key(const Context& ctx, std::string_view key);

// From the `apikey` header (or the given fallback) and `Authorization: Bearer`. An error is
// returned as the response to send.
std::expected<Caller, Response> resolve_caller(const Context& ctx, std::string_view apikey,
                                               std::string_view authorization);

std::int64_t unix_now();

boost::asio::awaitable<Response> handle_rest(Context& ctx, const Request& req,
                                             std::string_view path, std::string_view query);
// `peer` is the address the request came from (sign-in limits count per source).
boost::asio::awaitable<Response> handle_auth(Context& ctx, const Request& req,
                                             std::string_view path, std::string_view query,
                                             const boost::asio::ip::address& peer);
boost::asio::awaitable<Response> handle_storage(Context& ctx, const Request& req,
                                                std::string_view path);
boost::asio::awaitable<Response> handle_functions(Context& ctx, const Request& req,
                                                  std::string_view name);
// The SQL name of an edge function: lornav-name -> lornav_name; nothing for other names.
std::optional<std::string> function_sql_name(std::string_view name);
boost::asio::awaitable<void> run_realtime(Context& ctx, boost::beast::tcp_stream stream,
                                          Request req);

// Accepts until the acceptor closes. Each connection lives on one of `workers` (taken in turn):
// one event loop per network thread, so that a connection's reads, database hand-offs and writes
// stay on one thread instead of waking whichever thread is free.
boost::asio::awaitable<void> serve(Context& ctx, boost::asio::ip::tcp::acceptor acceptor,
                                   std::vector<boost::asio::any_io_executor> workers);

}  // namespace lornavi::gateway
