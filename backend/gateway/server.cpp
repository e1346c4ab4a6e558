/*
 * Serves HTTP on each accepted socket and turns it into the gateway's answers. serve accepts
 * connections in turn onto the worker executors and spawns one session per connection. session
 * reads each request head, asks body_limit_for for the body limit (read from the database and
 * cached), refuses an oversized body before reading it, answers 100-continue, then reads the body.
 * It hands websocket upgrades to run_realtime and answers OPTIONS with preflight. Every other
 * request goes through route to the rest, auth, storage and functions handlers or to static files,
 * and to_beast adds CORS before write_response sends the answer. resolve_caller maps the apikey
 * and bearer token to a role and claims, caching verified tokens until they expire.
 */
#include "backend/gateway/server.hpp"

#include <openssl/crypto.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <tuple>

#include "backend/gateway/idle_limit.hpp"
#include "backend/gateway/jwt.hpp"
#include "backend/gateway/limits.hpp"

namespace lornavi::gateway {
namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

bool origin_allowed(const Context& ctx, std::string_view origin) {
  if (origin == "lornavi://localhost")
    return true;
  for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
    if (origin.starts_with(prefix)) {
      const auto port = origin.substr(prefix.size());
      if (!port.empty() && port.size() <= 5 &&
          port.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    }
  }
  for (const auto& o : ctx.settings.allowed_origins)
    if (o == origin)
      return true;
  return false;
}

// The type is chosen by the file's extension alone, compared case-sensitively, and an unknown
// extension gets application/octet-stream.
std::string_view content_type_for(const std::filesystem::path& p) {
  const auto ext = p.extension().string();
  if (ext == ".html")
    return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs")
    return "text/javascript; charset=utf-8";
  if (ext == ".css")
    return "text/css; charset=utf-8";
  if (ext == ".json" || ext == ".webmanifest")
    return "application/json";
  if (ext == ".svg")
    return "image/svg+xml";
  if (ext == ".png")
    return "image/png";
  if (ext == ".jpg" || ext == ".jpeg")
    return "image/jpeg";
  if (ext == ".webp")
    return "image/webp";
  if (ext == ".ico")
    return "image/x-icon";
  if (ext == ".woff2")
    return "font/woff2";
  if (ext == ".wasm")
    return "application/wasm";
  return "application/octet-stream";
}

// Serves a file under web_root: the leading slash, query and fragment are removed, and any path
// containing ".." is refused. An empty path, or one naming no regular file, is answered with
// index.html and its html type. For example, "/board/42" gives index.html.
Response serve_static(const Context& ctx, std::string_view path) {
  if (ctx.settings.web_root.empty())
    return json_response(404, boost::json::object{{"message", "not found"}});
  std::string rel(path.substr(1));
  if (const auto q = rel.find_first_of("?#"); q != std::string::npos)
    rel.resize(q);
  for (std::string_view part : {std::string_view("..")}) {
    if (rel.find(part) != std::string::npos)
      return json_response(404, boost::json::object{{"message", "not found"}});
  }
  std::filesystem::path file = ctx.settings.web_root / rel;
  std::error_code ec;
  if (rel.empty() || !std::filesystem::is_regular_file(file, ec))
    file = ctx.settings.web_root / "index.html";
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return json_response(404, boost::json::object{{"message", "not found"}});
  std::ostringstream ss;
  ss << in.rdbuf();
  Response r;
  r.body = ss.str();
  r.content_type = std::string(content_type_for(file));
  return r;
}

boost::json::object missing_key_body() {
  return {{"message", "No API key found in request"},
          {"hint", "No `apikey` request header or url param was found."}};
}

// Dispatches on the path prefix and passes each handler the path with its prefix removed. For
// example, "/rest/v1/rpc/f?x=1" reaches handle_rest as "rpc/f" with query "x=1". Realtime
// websocket upgrades are taken in session before route, so a plain HTTP request there gets 404.
asio::awaitable<Response> route(Context& ctx, const Request& req, const asio::ip::address& peer) {
  const std::string_view target(req.target().data(), req.target().size());
  const auto qpos = target.find('?');
  const std::string_view path = target.substr(0, qpos);
  const std::string_view query =
      qpos == std::string_view::npos ? std::string_view{} : target.substr(qpos + 1);
  if (path.starts_with("/rest/v1/"))
    co_return co_await handle_rest(ctx, req, path.substr(9), query);
  if (path.starts_with("/auth/v1/"))
    co_return co_await handle_auth(ctx, req, path.substr(9), query, peer);
  if (path.starts_with("/storage/v1/"))
    co_return co_await handle_storage(ctx, req, path.substr(12));
  if (path.starts_with("/functions/v1/"))
    co_return co_await handle_functions(ctx, req, path.substr(14));
  if (path.starts_with("/realtime/v1/")) {
    co_return json_response(404, boost::json::object{{"message", "not found"}});
  }
  // Only reads fall back to static files, and any other method on an unknown path is 404.
  if (req.method() == http::verb::get || req.method() == http::verb::head)
    co_return serve_static(ctx, path);
  co_return json_response(404, boost::json::object{{"message", "not found"}});
}

// CORS fields are added only when an Origin is present and allowed. The origin is echoed back, and
// Vary tells caches that the answer depends on it.
void add_cors(const Context& ctx, const Request& req, http::response<http::string_body>& res) {
  const auto it = req.find(http::field::origin);
  if (it == req.end())
    return;
  const std::string_view origin(it->value().data(), it->value().size());
  if (!origin_allowed(ctx, origin))
    return;
  res.set(http::field::access_control_allow_origin, origin);
  res.set(http::field::vary, "Origin");
  res.set(http::field::access_control_expose_headers, "content-range, x-supabase-api-version");
}

// Content-Type is left out only for a 204 with an empty body. Handler headers are set after the
// defaults, so they can override them. A HEAD answer keeps its head but drops the body.
http::response<http::string_body> to_beast(const Context& ctx, const Request& req, Response r) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), req.version()};
  res.set(http::field::server, "lornavi-backend");
  if (!r.body.empty() || r.status != 204)
    res.set(http::field::content_type, r.content_type);
  for (auto& [k, v] : r.headers)
    res.set(k, v);
  add_cors(ctx, req, res);
  res.keep_alive(req.keep_alive());
  if (req.method() != http::verb::head)
    res.body() = std::move(r.body);
  res.prepare_payload();
  return res;
}

// Always answers 204; the allow fields appear only for an allowed origin, and browsers may cache
// them for 86400 seconds.
Response preflight(const Context& ctx, const Request& req) {
  Response r;
  r.status = 204;
  const auto it = req.find(http::field::origin);
  if (it != req.end() &&
      origin_allowed(ctx, std::string_view(it->value().data(), it->value().size()))) {
    r.headers.emplace_back("Access-Control-Allow-Methods",
                           "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
    r.headers.emplace_back(
        "Access-Control-Allow-Headers",
        "authorization, x-client-info, apikey, content-type, x-retry-count, "
        "x-supabase-api-version, accept-profile, content-profile, prefer, range, accept, "
        "x-upsert, cache-control, x-metadata");
    r.headers.emplace_back("Access-Control-Max-Age", "86400");
  }
  return r;
}

// The body limit of a request, and the `error` a function's refusal carries.
struct BodyLimit {
  // Without a more specific limit, the gateway-wide kBodyLimit holds.
  std::uint64_t bytes = kBodyLimit;
  std::string_view function_code;  // empty: the route's usual word
};

// The body limit of a request, from its head. Buckets and SQL functions keep theirs in the
// database; when it cannot be read the route's fallback holds, and the handler answers what went
// wrong. The function service's functions have theirs in the gateway (limits.hpp).
asio::awaitable<BodyLimit> body_limit_for(Context& ctx, const Request& head) {
  // Fixed routes use the default, and service functions take theirs from the gateway. Buckets and
  // SQL functions read theirs from the database under a cache key such as "bucket:<id>" or
  // "function:<name>".
  const LimitSubject subject =
      limit_subject(head.method(), head.target(), ctx.settings.service_functions);
  if (subject.kind == LimitSubject::Kind::fixed)
    co_return BodyLimit{};
  if (subject.kind == LimitSubject::Kind::service)
    co_return BodyLimit{service_function_body_limit(subject.name),
                        service_function_too_large(subject.name)};
  const bool bucket = subject.kind == LimitSubject::Kind::bucket;
  const std::string key = (bucket ? "bucket:" : "function:") + subject.name;
  if (const auto known = ctx.body_limits.get(key))
    co_return BodyLimit{*known};
  // The bucket is read as anon with anon claims. The function limit is taken from a
  // 'lornavi.body_limit=' entry in the function's proconfig, where substr from 20 skips that
  // 19-character prefix.
  auto rows = co_await ctx.db->run([&](Connection& conn) {
    if (bucket)
      return conn.run_as("anon", R"({"role":"anon"})",
                         "select file_size_limit::text from storage.buckets where id = $1",
                         {DbParam{subject.name, 0}});
    return conn.exec_text(
        "select coalesce((select substr(c, 20) from unnest(p.proconfig) c "
        "where c like 'lornavi.body_limit=%' limit 1), '') "
        "from pg_proc p join pg_namespace n on n.oid = p.pronamespace "
        "where n.nspname = 'functions' and p.proname = $1 limit 1",
        {subject.name});
  });
  // A failed read, no row or a null value gives the fallback, which is not cached, so the next
  // request asks the database again.
  if (!rows || rows->empty() || !(*rows)[0][0])
    co_return BodyLimit{bucket ? bucket_body_limit(std::nullopt) : kBodyLimit};
  const std::string& text = *(*rows)[0][0];
  std::uint64_t limit = 0;
  if (bucket) {
    std::uint64_t file_size_limit = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), file_size_limit);
    // Text that does not parse as an unsigned number is treated like a bucket without a limit.
    limit = bucket_body_limit(ec == std::errc() ? std::optional(file_size_limit) : std::nullopt);
  } else {
    limit =
        function_body_limit(text.empty() ? std::nullopt : std::optional<std::string_view>(text));
  }
  ctx.body_limits.put(key, limit);
  co_return BodyLimit{limit};
}

// How long a transfer of `bytes` may take: the usual minute, and for large bodies and answers
// (a workspace restore, an upload) one more second per 256 KiB, so that a slow link is not cut
// off in the middle of a valid request.
std::chrono::seconds transfer_time(std::uint64_t bytes) {
  // For example, a 10 MiB body gives 60 + 10485760 / 262144 = 60 + 40 = 100 seconds.
  return std::chrono::seconds(60 + bytes / (std::uint64_t{256} * 1024));
}

// After a refusal sent before the body was read: the connection is closed, but only once the
// client has had the answer. Closing with unread bytes would reset the connection and could
// discard the answer on its way, so what still comes is read and dropped for a short while.
asio::awaitable<void> close_after_refusal(beast::tcp_stream& stream) {
  // Only the sending side is shut, so the answer gets flushed while the client may still send.
  // Incoming bytes are drained until EOF, an error or the 5-second limit, and then the socket is
  // closed.
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(std::chrono::seconds(5));
  std::array<char, 16384> sink{};
  for (;;) {
    auto [rec, n] =
        co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (rec)
      break;
  }
  stream.socket().close(ec);
}

// The answer is marked close and given 30 seconds to write; a write error is ignored, since the
// connection closes either way.
asio::awaitable<void> send_refusal(Context& ctx, beast::tcp_stream& stream, const Request& head,
                                   Response r) {
  auto res = to_beast(ctx, head, std::move(r));
  res.keep_alive(false);
  stream.expires_after(std::chrono::seconds(30));
  co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
  co_await close_after_refusal(stream);
}

// 100-continue is honoured only for HTTP/1.1 or later.
bool expects_continue(const Request& head) {
  const auto it = head.find(http::field::expect);
  return it != head.end() && head.version() >= 11 && beast::iequals(it->value(), "100-continue");
}

// The head of an answer as it goes on the wire: status line, fields, blank line.
std::string head_text(const http::response<http::string_body>& res) {
  // A response without its own reason phrase uses the standard phrase for its status.
  const auto reason = res.reason().empty() ? http::obsolete_reason(res.result()) : res.reason();
  std::string head;
  head.reserve(256);
  head += res.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  head += std::to_string(res.result_int());
  head += ' ';
  head.append(reason.data(), reason.size());
  head += "\r\n";
  for (const auto& field : res) {
    head.append(field.name_string().data(), field.name_string().size());
    head += ": ";
    head.append(field.value().data(), field.value().size());
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

// Writes an answer: its head and its body in one gather write on the socket, without going
// through Beast's serializer (whose buffer views cost more than the rest of a small answer's
// path); a chunked answer still goes through it.
asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> write_response(
    beast::tcp_stream& stream, http::response<http::string_body>& res) {
  // Chunked bodies need the serializer's chunk framing; the fast path is only valid when the whole
  // body is in res.body().
  if (res.chunked())
    co_return co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
  const std::string head = head_text(res);
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(res.body())};
  co_return co_await asio::async_write(stream.socket(), buffers,
                                       asio::as_tuple(asio::use_awaitable));
}

// The flat buffer outlives each request, so bytes that arrive beyond one request's end
// (pipelining) are parsed as the next request. Each answer either keeps the loop going or ends it
// with a send shutdown.
asio::awaitable<void> session(Context& ctx, tcp::socket socket) {
  boost::system::error_code peer_ec;
  const asio::ip::address peer = socket.remote_endpoint(peer_ec).address();
  beast::tcp_stream stream(std::move(socket));
  IdleLimit idle(stream.socket());
  beast::flat_buffer buffer;
  for (;;) {
    // A fresh parser per request, since a Beast parser handles exactly one message.
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kHeadLimit));
    // The route decides once the head is in: a declared length is checked against it before a
    // byte of the body is read, a chunked body while it is read.
    parser.body_limit(boost::none);
    // A head must arrive within 60 seconds, which also limits how long an idle keep-alive
    // connection waits.
    idle.after(std::chrono::seconds(60));
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser,
                                                      asio::as_tuple(asio::use_awaitable));
    (void)hn;
    // A head over kHeadLimit is refused with what was received classified to pick the route and
    // status. The connection is then closed because the rest of the head is never read.
    if (hec == http::error::header_limit) {
      const auto& head = parser.get();
      const std::string_view received(static_cast<const char*>(buffer.data().data()),
                                      buffer.data().size());
      // The request line is parsed as soon as it is complete: a target means the fields overflowed.
      const auto oversized =
          classify_oversized_head(!head.target().empty(), head.target(), received);
      co_await send_refusal(ctx, stream, Request{},
                            too_large_response(oversized.route, oversized.status, kHeadLimit));
      co_return;
    }
    // Any other read error, including the client closing, ends the connection quietly.
    if (hec)
      break;
    const BodyLimit body_limit = co_await body_limit_for(ctx, parser.get());
    const std::uint64_t limit = body_limit.bytes;
    const auto refuse_too_large = [&] {
      return too_large_response(route_of(parser.get().target()), 413, limit,
                                body_limit.function_code);
    };
    // A declared length over the limit is refused before any body byte is read. A chunked body has
    // no length and is caught by body_limit while it is read.
    if (const auto length = parser.content_length(); length && *length > limit) {
      co_await send_refusal(ctx, stream, parser.get(), refuse_too_large());
      co_return;
    }
    parser.body_limit(limit);
    // Without a declared length, the time allowed is sized on the limit, the largest body that
    // could be accepted.
    idle.after(transfer_time(parser.content_length().value_or(limit)));
    // The interim 100 is sent only when a body is still expected, so a client waiting on it does
    // not stall and one sending no body gets none.
    if (expects_continue(parser.get()) &&
        (parser.chunked() || parser.content_length_remaining().value_or(0) > 0)) {
      http::response<http::empty_body> go_on{http::status::continue_, 11};
      auto [cec, cn] =
          co_await http::async_write(stream, go_on, asio::as_tuple(asio::use_awaitable));
      (void)cn;
      if (cec)
        break;
    }
    // A request without a body (most reads) is whole with its head: no read to start, which
    // would only complete through the loop's queue.
    boost::system::error_code ec;
    if (!parser.is_done()) {
      auto [rec, n] =
          co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      (void)n;
      ec = rec;
    }
    // A chunked or understated body that passes the limit mid-read gets the same 413 as a declared
    // one.
    if (ec == http::error::body_limit) {
      co_await send_refusal(ctx, stream, parser.get(), refuse_too_large());
      co_return;
    }
    if (ec)
      break;
    Request req = parser.release();
    // While the handler runs no idle limit applies, so a slow database call does not cut the
    // connection.
    idle.never();
    if (beast::websocket::is_upgrade(req)) {
      // The websocket session owns the stream from here, so the idle limit lets go of it before
      // the handoff.
      idle.release();
      co_await run_realtime(ctx, std::move(stream), std::move(req));
      co_return;
    }
    Response r;
    // OPTIONS is answered without routing, so preflight needs no API key.
    if (req.method() == http::verb::options) {
      r = preflight(ctx, req);
    } else {
      // A handler that throws answers 500, and the connection stays usable for the next request.
      try {
        r = co_await route(ctx, req, peer);
      } catch (const std::exception& e) {
        std::cerr << "lornavi-backend: request failed: " << e.what() << '\n';
        r = json_response(500, boost::json::object{{"message", "internal error"}});
      }
    }
    auto res = to_beast(ctx, req, std::move(r));
    // The write gets the transfer time less 30 seconds, so a small answer has 30 seconds. For
    // example, 1 MiB gives 60 + 4 − 30 = 34 seconds.
    idle.after(transfer_time(res.body().size()) - std::chrono::seconds(30));
    auto [wec, wn] = co_await write_response(stream, res);
    (void)wn;
    // A failed write or a non-keep-alive request ends the loop.
    if (wec || !res.keep_alive())
      break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

Response json_response(unsigned status, const boost::json::value& body) {
  Response r;
  r.status = status;
  r.body = boost::json::serialize(body);
  return r;
}

std::string header(const Request& req, std::string_view name) {
  const auto it = req.find(name);
  return it == req.end() ? std::string() : std::string(it->value());
}

// Seconds since the epoch on the system clock, the unit the token cache and verify_jwt are given.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Each comparison checks the length first, and CRYPTO_memcmp then takes the same time wherever the
// bytes differ. An empty key returns none before any comparison.
KeyKind classify_key(const Context& ctx, std::string_view key) {
  if (key.empty())
    return KeyKind::none;
  if (key.size() == ctx.secrets.publishable_key.size() &&
      CRYPTO_memcmp(key.data(), ctx.secrets.publishable_key.data(), key.size()) == 0)
    return KeyKind::publishable;
  if (key.size() == ctx.secrets.service_key.size() &&
      CRYPTO_memcmp(key.data(), ctx.secrets.service_key.data(), key.size()) == 0)
    return KeyKind::service;
  return KeyKind::invalid;
}

// The order is fixed: the apikey must be a known key, then the Authorization form is checked, then
// the bearer token is resolved from the cache or verified. Only a token signed with jwt_secret
// whose role is authenticated or anon yields a user; the service role comes only from the service
// key.
std::expected<Caller, Response> resolve_caller(const Context& ctx, std::string_view apikey,
                                               std::string_view authorization) {
  const KeyKind kind = classify_key(ctx, apikey);
  if (kind == KeyKind::none)
    return std::unexpected(json_response(401, missing_key_body()));
  if (kind == KeyKind::invalid)
    return std::unexpected(
        json_response(401, boost::json::object{{"message", "Invalid API key"},
                                               {"hint", "Double check the provided API key."}}));
  std::string_view token;
  if (!authorization.empty()) {
    // Only "Bearer " or "bearer " followed by the token is accepted; any other scheme or case
    // answers 401.
    if (authorization.size() < 7 ||
        !(authorization.substr(0, 7) == "Bearer " || authorization.substr(0, 7) == "bearer "))
      return std::unexpected(json_response(
          401, boost::json::object{{"code", "PGRST301"},
                                   {"message", "Authorization must be a Bearer token"},
                                   {"details", nullptr},
                                   {"hint", nullptr}}));
    token = authorization.substr(7);
  }
  // The client library sends the key itself as the bearer token when nobody is signed in.
  if (token.empty() || classify_key(ctx, token) == kind) {
    Caller c;
    c.role = kind == KeyKind::service ? "service_role" : "anon";
    c.claims = kind == KeyKind::service ? R"({"role":"service_role"})" : R"({"role":"anon"})";
    return c;
  }
  const std::int64_t now = unix_now();
  // The cache is keyed by the raw token and takes now, so a cached token is used only until its
  // stored expiry.
  if (auto known = ctx.verified_tokens.get(token, now))
    return std::move(*known);
  auto claims = verify_jwt(token, ctx.secrets.jwt_secret, now);
  if (!claims) {
    const bool expired = claims.error() == JwtError::expired;
    return std::unexpected(json_response(
        401, boost::json::object{
                 {"code", expired ? "PGRST303" : "PGRST301"},
                 {"message", expired ? "JWT expired"
                                     : std::string("JWT invalid: ") + to_string(claims.error())},
                 {"details", nullptr},
                 {"hint", nullptr}}));
  }
  const auto role = std::string(claims->at("role").as_string());
  // A JWT claiming any other role, service_role included, is refused.
  if (role != "authenticated" && role != "anon")
    return std::unexpected(
        json_response(401, boost::json::object{{"code", "PGRST301"},
                                               {"message", "JWT role is not allowed"},
                                               {"details", nullptr},
                                               {"hint", nullptr}}));
  Caller c;
  c.role = role;
  if (const auto* sub = claims->if_contains("sub"); sub && sub->is_string())
    c.user_id = sub->as_string();
  if (const auto* sid = claims->if_contains("session_id"); sid && sid->is_string())
    c.session_id = sid->as_string();
  c.claims = boost::json::serialize(*claims);
  // verify_jwt accepted the token, so `exp` is a number after now; the token is good up to the
  // whole second at or after it.
  const auto& exp = claims->at("exp");
  // exp may be stored as a signed, unsigned or floating JSON number. A fractional value rounds up,
  // so 100.2 is cached until 101.
  const double exp_value = exp.is_int64()    ? static_cast<double>(exp.as_int64())
                           : exp.is_uint64() ? static_cast<double>(exp.as_uint64())
                                             : exp.as_double();
  ctx.verified_tokens.put(token, static_cast<std::int64_t>(std::ceil(exp_value)), c, now);
  return c;
}

asio::awaitable<void> serve(Context& ctx, tcp::acceptor acceptor,
                            std::vector<asio::any_io_executor> workers) {
  std::size_t next = 0;
  for (;;) {
    // Connections go round-robin over the workers. Each accept is bound to the chosen worker, so
    // the session then runs on that worker's executor.
    const auto& worker = workers[next++ % workers.size()];
    auto [ec, socket] = co_await acceptor.async_accept(worker, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      // Cancelling the acceptor stops the loop, while any other accept error just skips to the
      // next connection.
      if (ec == asio::error::operation_aborted)
        co_return;
      continue;
    }
    // Nagle is turned off so that small answers go out without delay, and a failure to set it is
    // ignored.
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(worker, session(ctx, std::move(socket)), asio::detached);
  }
}

}  // namespace lornavi::gateway
