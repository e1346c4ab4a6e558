// /auth/v1: accounts, sessions and sign-in flows. The state lives in the database's auth schema;
// this file checks requests, calls the auth functions as the gateway's own role, signs access
// tokens and writes e-mails to the outbox (and hands them to the mail relay when one is set).
#include <algorithm>
#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <chrono>

#include "backend/gateway/json_exact.hpp"
#include "backend/gateway/jwt.hpp"
#include "backend/gateway/query.hpp"
#include "backend/gateway/server.hpp"
#include "backend/gateway/smtp.hpp"
#include "encoding/encoding.hpp"

namespace lornavi::gateway {
namespace asio = boost::asio;

namespace {

// A refusal of an auth request: the HTTP status, the code the client library reads and a text.
struct AuthError {
  unsigned status;
  std::string code;
  std::string message;
};

// One row of kFailures: the code the database raises, and the status and text the client receives
// for it.
struct KnownFailure {
  std::string_view code;
  unsigned status;
  std::string_view message;
};

// The refusals the auth functions raise (as LA001 with the code as message), and the gateway's
// own limits.
constexpr std::array kFailures = {
    KnownFailure{"invalid_credentials", 400, "Invalid login credentials"},
    KnownFailure{"email_not_confirmed", 400, "Email not confirmed"},
    KnownFailure{"refresh_token_not_found", 400, "Invalid Refresh Token: Refresh Token Not Found"},
    KnownFailure{"refresh_token_already_used", 400, "Invalid Refresh Token: Already Used"},
    KnownFailure{"session_expired", 400, "Invalid Refresh Token: Session Expired"},
    KnownFailure{"flow_state_not_found", 404, "invalid flow state, no valid flow state found"},
    KnownFailure{"bad_code_verifier", 400,
                 "code challenge does not match previously saved code verifier"},
    KnownFailure{"weak_password", 422, "Password should be between 8 and 128 characters"},
    KnownFailure{"email_address_invalid", 400, "Unable to validate email address: invalid format"},
    KnownFailure{"validation_failed", 400, "Invalid request"},
    KnownFailure{"otp_expired", 403, "Email link is invalid or has expired"},
    KnownFailure{"invalid_code_challenge", 400, "Invalid code challenge"},
    KnownFailure{"session_not_found", 403, "Session from session_id claim in JWT does not exist"},
    KnownFailure{"user_metadata_too_large", 422, "User metadata may be at most 4096 bytes"},
    KnownFailure{"over_request_rate_limit", 429,
                 "Too many sign-in attempts for this account. Try again later."},
    KnownFailure{"over_email_send_rate_limit", 429,
                 "For security purposes, you can only request this once every 60 seconds"},
};

// A linear search of kFailures by code. An unknown code, "unexpected_failure" included, maps to a
// 500 unexpected_failure, so any code still yields a well-formed error.
AuthError known(std::string_view code) {
  for (const auto& f : kFailures)
    if (f.code == code)
      return AuthError{f.status, std::string(code), std::string(f.message)};
  return AuthError{500, "unexpected_failure", "Unexpected failure"};
}

// The body repeats the numeric status as code and puts the string code under error_code, beside
// msg.
Response auth_error(unsigned status, std::string_view code, std::string_view message) {
  return json_response(
      status, boost::json::object{{"code", status}, {"error_code", code}, {"msg", message}});
}

Response auth_error(const AuthError& e) {
  return auth_error(e.status, e.code, e.message);
}

// Order matters. An unreachable database gives 503 before the sqlstate is looked at. An LA001
// message is treated as a code for known(). Any other database error becomes a plain 500 that does
// not pass on its details.
AuthError from_db_error(const DbError& e) {
  if (e.unavailable())
    return AuthError{503, "unexpected_failure", "The database is not reachable"};
  if (e.sqlstate == "LA001")
    return known(e.message);
  return AuthError{500, "unexpected_failure", "Unexpected failure"};
}

// The first match wins for a repeated key. A missing key gives an empty string, which callers
// cannot tell apart from an empty value.
std::string param(const QueryParams& q, std::string_view key) {
  for (const auto& [k, v] : q)
    if (k == key)
      return v;
  return {};
}

// Percent-encodes every byte outside letters, digits and -_.~ in upper-case hex; a space becomes
// %20 and a slash %2F.
std::string url_encode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      encoding::append_hex_upper(out, c);
    }
  }
  return out;
}

// Escapes the five characters that matter in element text and in quoted attribute values, which is
// where sign_in_page puts the flow and the error text.
std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool local_port_origin(std::string_view url, std::string_view prefix) {
  if (!url.starts_with(prefix))
    return false;
  std::string_view rest = url.substr(prefix.size());
  std::size_t i = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9')
    ++i;
  return i > 0 && i <= 5 && (i == rest.size() || rest[i] == '/' || rest[i] == '?');
}

// `prefix` followed by the end, a path or a query: "http://a:1@evil" does not start "http://a:1".
bool has_prefix_at_boundary(std::string_view url, std::string_view prefix) {
  if (prefix.empty() || !url.starts_with(prefix))
    return false;
  // A prefix that ends in / already marks a boundary, so whatever follows it is allowed.
  if (url.size() == prefix.size() || prefix.back() == '/')
    return true;
  const char next = url[prefix.size()];
  return next == '/' || next == '?';
}

// Where a flow may send the user back to; anything else falls back to the site address.
std::string allowed_redirect(const Context& ctx, std::string_view wanted) {
  // Rejected at once: an over-long address, any control or space byte, and '#'. The rejection of
  // '#' matters because verify appends a fragment of its own to the chosen address.
  if (wanted.empty() || wanted.size() > 2000)
    return ctx.settings.site_url;
  for (char c : wanted)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '#')
      return ctx.settings.site_url;
  // The two app callback addresses are matched exactly. The lornavi scheme is matched only under
  // its localhost path.
  if (wanted == "lornavi-transport://auth" || wanted == "lornavi-transport://auth/")
    return std::string(wanted);
  if (wanted.starts_with("lornavi://localhost/"))
    return std::string(wanted);
  if (local_port_origin(wanted, "http://127.0.0.1:") ||
      local_port_origin(wanted, "http://localhost:"))
    return std::string(wanted);
  // The site address is matched at a boundary, so a look-alike host that merely starts with it
  // falls back to site_url.
  if (has_prefix_at_boundary(wanted, ctx.settings.site_url))
    return std::string(wanted);
  for (const auto& prefix : ctx.settings.redirect_allow)
    if (has_prefix_at_boundary(wanted, prefix))
      return std::string(wanted);
  return ctx.settings.site_url;
}

// Appends ? or &, depending on whether the address already has a query. Only the value is encoded;
// key goes in as given.
std::string with_query(std::string url, std::string_view key, std::string_view value) {
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += key;
  url += '=';
  url += url_encode(value);
  return url;
}

// 303 makes the browser follow with a GET, also after the sign-in form's POST. no-store keeps the
// location out of caches, and that location can carry tokens.
Response redirect(std::string location) {
  Response r;
  r.status = 303;
  r.content_type = "text/plain; charset=utf-8";
  r.headers.emplace_back("Location", std::move(location));
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

// A session answer from the database ({session_id, refresh_token, method, user}) with a freshly
// signed access token. The token carries the user's metadata only while it stays within
// kMaxTokenBytes (what this gateway and the desktop shell accept); otherwise it carries an empty
// object, and the pages read the metadata from the user in the answer.
boost::json::object session_body(const Context& ctx, const boost::json::object& s) {
  // One now feeds iat, exp, the amr timestamp and expires_at, so expires_at minus iat is always
  // jwt_expiry_seconds. The at() calls throw if the database answer lacks a member.
  const auto now = unix_now();
  const auto& user = s.at("user").as_object();
  boost::json::object claims;
  claims["aud"] = "authenticated";
  claims["exp"] = now + ctx.settings.jwt_expiry_seconds;
  claims["iat"] = now;
  claims["iss"] = ctx.settings.public_origin + "/auth/v1";
  claims["sub"] = user.at("id");
  claims["email"] = user.at("email");
  claims["phone"] = "";
  claims["app_metadata"] = user.at("app_metadata");
  claims["user_metadata"] = user.at("user_metadata");
  claims["role"] = "authenticated";
  claims["aal"] = "aal1";
  claims["amr"] =
      boost::json::array{boost::json::object{{"method", s.at("method")}, {"timestamp", now}}};
  claims["session_id"] = s.at("session_id");
  claims["is_anonymous"] = false;
  std::string token = sign_jwt(claims, ctx.secrets.jwt_secret);
  // The token is signed a second time only when it is too large. The second token differs from the
  // first only in having an empty user_metadata.
  if (token.size() > kMaxTokenBytes) {
    claims["user_metadata"] = boost::json::object{};
    token = sign_jwt(claims, ctx.secrets.jwt_secret);
  }
  boost::json::object out;
  out["access_token"] = token;
  out["token_type"] = "bearer";
  out["expires_in"] = ctx.settings.jwt_expiry_seconds;
  out["expires_at"] = now + ctx.settings.jwt_expiry_seconds;
  out["refresh_token"] = s.at("refresh_token");
  out["user"] = user;
  return out;
}

// An empty body counts as an empty object, so each endpoint reports its own missing fields instead
// of bad_json.
std::expected<boost::json::object, Response> body_object(const Request& req) {
  if (req.body().empty())
    return boost::json::object{};
  boost::system::error_code ec;
  auto v = parse_json_exact(req.body(), ec);
  if (ec || !v.is_object())
    return std::unexpected(auth_error(400, "bad_json", "Could not parse request body as JSON"));
  return std::move(v.as_object());
}

// A member of another type is reported as absent, the same as a missing one.
std::optional<std::string> str(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_string())
    return std::nullopt;
  return std::string(v->as_string());
}

// Runs one auth function with text arguments (null where absent) and returns its JSON answer.
asio::awaitable<std::expected<boost::json::value, AuthError>> call(Context& ctx, std::string sql,
                                                                   std::vector<DbParam> params) {
  // The JSON answer is the first column of the first row. No row, or an SQL null, yields a JSON
  // null.
  auto rows = co_await ctx.db->run([&](Connection& c) { return c.exec(sql, params); });
  if (!rows)
    co_return std::unexpected(from_db_error(rows.error()));
  if (rows->empty() || !(*rows)[0][0])
    co_return boost::json::value(nullptr);
  co_return parse_json_exact(*(*rows)[0][0]);
}

// An empty optional is sent as SQL null; the second field is left 0.
DbParam p(std::optional<std::string> v) {
  return DbParam{std::move(v), 0};
}

// The fold pushes the arguments in order, so the first becomes $1, the second $2, and so on.
template <class... P>
std::vector<DbParam> make_params(P... ps) {
  std::vector<DbParam> out;
  (out.push_back(std::move(ps)), ...);
  return out;
}

// The signed-in caller of a user endpoint.
std::expected<Caller, Response> signed_in(const Context& ctx, const Request& req) {
  // A 401 from resolve_caller becomes bad_jwt and any other refusal becomes no_authorization;
  // either way the response keeps the status resolve_caller chose.
  auto caller = resolve_caller(ctx, header(req, "apikey"), header(req, "Authorization"));
  if (!caller) {
    const auto& r = caller.error();
    return std::unexpected(auth_error(r.status, r.status == 401 ? "bad_jwt" : "no_authorization",
                                      "invalid JWT: unable to parse or verify signature"));
  }
  // Only an authenticated role with both a user id and a session id passes. Any other caller gets
  // a 401.
  if (caller->role != "authenticated" || caller->user_id.empty() || caller->session_id.empty())
    return std::unexpected(
        auth_error(401, "no_authorization", "This endpoint requires a valid Bearer token"));
  return caller;
}

void send_link(const Context& ctx, const std::string& to, const std::string& token,
               const std::string& type, const std::string& redirect_to) {
  // The token and redirect_to are encoded. type is always one of the fixed words that the callers
  // in this file pass.
  std::string link = ctx.settings.public_origin + "/auth/v1/verify?token=" + url_encode(token) +
                     "&type=" + type + "&redirect_to=" + url_encode(redirect_to);
  Mail m;
  m.to = to;
  m.subject = type == "recovery" ? "Reset your password" : "Confirm your email";
  m.text = type == "recovery" ? "Follow this link to reset the password of your Lornavi account:"
                              : "Follow this link to confirm your Lornavi account:";
  m.link = std::move(link);
  post_mail(ctx.settings.data_dir / "outbox", ctx.relay, m);
}

// flow travels as a hidden field, so the POST to authorize/local can name the started flow. A form
// with an empty flow is turned away there by is_uuid.
std::string sign_in_page(std::string_view flow, std::string_view error) {
  std::string html =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Sign in</title>"
      "<meta name=\"viewport\" content=\"width=device-width\"></head><body>"
      "<h1>Sign in</h1><p>Local sign-in page of the Lornavi backend. It stands in for the identity "
      "provider: sign in with a confirmed account of this backend.</p>";
  if (!error.empty())
    html += "<p role=\"alert\">" + html_escape(error) + "</p>";
  html +=
      "<form method=\"post\" action=\"/auth/v1/authorize/local\">"
      "<input type=\"hidden\" name=\"flow\" value=\"" +
      html_escape(flow) +
      "\"><label>E-mail <input name=\"email\" type=\"email\" autocomplete=\"username\" "
      "required></label> "
      "<label>Password <input name=\"password\" type=\"password\" "
      "autocomplete=\"current-password\" "
      "required></label> <button type=\"submit\">Continue</button></form></body></html>";
  return html;
}

// `scheme://authority` of a configured return address, or nothing when it is not made of plain
// address characters (nothing of it may end up as a further policy directive).
std::optional<std::string> return_origin(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0)
    return std::nullopt;
  for (char c : url.substr(0, scheme_end))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  const auto rest = url.substr(scheme_end + 3);
  // The authority runs up to the first / or ?. Anything beyond letters, digits and .-:[] refuses
  // the address, because the result goes into the Content-Security-Policy header.
  const auto authority = rest.substr(0, rest.find_first_of("/?"));
  if (authority.empty())
    return std::nullopt;
  for (char c : authority)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' &&
        c != '[' && c != ']')
      return std::nullopt;
  return std::string(url.substr(0, scheme_end + 3 + authority.size()));
}

// Where the sign-in form may lead. Browsers hold the redirect that follows a form post to the
// form's targets too, so besides the page itself these are all places allowed_redirect can send
// the user back to.
std::string form_targets(const Settings& settings) {
  // These fixed sources match the addresses allowed_redirect always accepts: loopback addresses
  // with any port, and the two app schemes.
  std::string sources = "'self' http://127.0.0.1:* http://localhost:* lornavi-transport: lornavi:";
  if (auto site = return_origin(settings.site_url))
    sources += " " + *site;
  for (const auto& prefix : settings.redirect_allow)
    if (auto origin = return_origin(prefix))
      sources += " " + *origin;
  return sources;
}

// default-src 'none' lets the page load nothing, form-action limits where the form and its
// redirect may go, and frame-ancestors 'none' keeps the page out of frames.
Response html(const Context& ctx, unsigned status, std::string body) {
  Response r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  r.body = std::move(body);
  r.headers.emplace_back("Cache-Control", "no-store");
  r.headers.emplace_back(
      "Content-Security-Policy",
      "default-src 'none'; form-action " + form_targets(ctx.settings) + "; frame-ancestors 'none'");
  return r;
}

// Checks only the 8-4-4-4-12 layout of hex digits, in either case.
bool is_uuid(std::string_view s) {
  if (s.size() != 36)
    return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-')
        return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// The source a sign-in attempt is counted under: the peer address; for IPv6 its /64 network,
// which one machine usually has whole.
std::string source_of(const asio::ip::address& peer) {
  // A v4-mapped address counts as its IPv4 address, so one client over either stack is one source.
  // Other IPv6 peers keep their first 8 bytes: 2001:db8:1:2:3:4:5:6 becomes 2001:db8:1:2::/64.
  if (peer.is_v6()) {
    const auto v6 = peer.to_v6();
    if (v6.is_v4_mapped())
      return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
  }
  return peer.to_string();
}

// Runs a password check (the password grant, the stand-in provider's sign-in page) under the
// sign-in throttle, which the database keeps for every gateway on it: refused while this source
// has guessed too often for the account, delayed while the account is guessed at from many
// sources, counted when the password was wrong. An attempt counts as in flight from its admission
// to its end; should this gateway never end it, it stops counting after its lease of a minute.
asio::awaitable<std::expected<boost::json::value, AuthError>> checked_password(
    Context& ctx, const std::string& email, const std::string& source, std::string sql,
    std::vector<DbParam> params) {
  // sign_in_admit must answer an object with a string attempt and an integer delay. A refusal it
  // raises comes back through call as an error and ends the request here.
  auto admitted = co_await call(ctx, std::string("select auth.sign_in_admit($1, $2)::text"),
                                make_params(p(email), p(source)));
  if (!admitted)
    co_return std::unexpected(admitted.error());
  const auto* attempt =
      admitted->is_object() ? admitted->as_object().if_contains("attempt") : nullptr;
  const auto* delay = admitted->is_object() ? admitted->as_object().if_contains("delay") : nullptr;
  // "unexpected_failure" is not in kFailures, so known() gives its 500 fallback.
  if (!attempt || !attempt->is_string() || !delay || !delay->is_int64())
    co_return std::unexpected(known("unexpected_failure"));
  const std::string attempt_id(attempt->as_string());
  // The delay is in milliseconds and is awaited on this coroutine's executor, so it holds up only
  // this request.
  if (delay->as_int64() > 0) {
    asio::steady_timer wait(co_await asio::this_coro::executor,
                            std::chrono::milliseconds(delay->as_int64()));
    co_await wait.async_wait(asio::use_awaitable);
  }
  auto r = co_await call(ctx, std::move(sql), std::move(params));
  // Only invalid_credentials counts as a wrong guess. Database failures and other refusals are
  // recorded as unjudged.
  const char* outcome = r                                         ? "succeeded"
                        : r.error().code == "invalid_credentials" ? "failed"
                                                                  : "unjudged";
  // When the end cannot be recorded the attempt's lease runs out instead.
  co_await call(ctx, std::string("select 'null' from auth.sign_in_end($1::uuid, $2)"),
                make_params(p(attempt_id), p(std::string(outcome))));
  // The password result is returned whatever sign_in_end answered.
  co_return r;
}

// Runs a request that may send an e-mail under the mail limit of its kind and address, kept in
// the database for every gateway on it. The minute is given back when the request is refused,
// since then nothing was sent.
asio::awaitable<std::expected<boost::json::value, AuthError>> mail_limited(
    Context& ctx, std::string kind, const std::string& email, std::string sql,
    std::vector<DbParam> params) {
  // The reserved slot's id comes back as a JSON string. A refusal for being over the limit arrives
  // as an error from this call and is returned as it is.
  auto slot = co_await call(ctx, std::string("select to_json(auth.mail_reserve($1, $2))::text"),
                            make_params(p(kind), p(email)));
  if (!slot)
    co_return std::unexpected(slot.error());
  if (!slot->is_string())
    co_return std::unexpected(known("unexpected_failure"));
  auto r = co_await call(ctx, std::move(sql), std::move(params));
  // The slot is released only when the request itself fails. A successful request keeps the slot
  // even when it produced no token and so sent no mail.
  if (!r)
    co_await call(ctx, std::string("select 'null' from auth.mail_release($1, $2, $3::uuid)"),
                  make_params(p(kind), p(email), p(std::string(slot->as_string()))));
  co_return r;
}

asio::awaitable<Response> token(Context& ctx, const Request& req, const QueryParams& q,
                                const std::string& source) {
  auto body = body_object(req);
  if (!body)
    co_return body.error();
  // The grant type comes from the query string and its fields from the JSON body.
  const std::string grant = param(q, "grant_type");
  std::expected<boost::json::value, AuthError> r;
  if (grant == "password") {
    const auto email = str(*body, "email");
    const auto password = str(*body, "password");
    if (!email || !password)
      co_return auth_error(400, "validation_failed",
                           "An email address and a password are required");
    r = co_await checked_password(ctx, *email, source,
                                  std::string("select auth.password_grant($1, $2)::text"),
                                  make_params(p(email), p(password)));
  } else if (grant == "refresh_token") {
    const auto t = str(*body, "refresh_token");
    // An empty token or one over 8000 characters is refused before the database sees it.
    if (!t || t->empty() || t->size() > 8000)
      co_return auth_error(400, "validation_failed", "A refresh token is required");
    r = co_await call(ctx, std::string("select auth.refresh_grant($1)::text"), make_params(p(t)));
  } else if (grant == "pkce") {
    const auto code = str(*body, "auth_code");
    const auto verifier = str(*body, "code_verifier");
    if (!code || !verifier)
      co_return auth_error(400, "validation_failed", "auth_code and code_verifier are required");
    r = co_await call(ctx, std::string("select auth.pkce_grant($1, $2)::text"),
                      make_params(p(code), p(verifier)));
  } else {
    co_return auth_error(400, "unsupported_grant_type", "Unsupported grant type");
  }
  // Refusals arrive either as database errors or as an error member in the answer; both map
  // through known().
  if (!r)
    co_return auth_error(r.error());
  const auto& o = r->as_object();
  if (const auto* e = o.if_contains("error"); e && e->is_string())
    co_return auth_error(known(e->as_string()));
  co_return json_response(200, session_body(ctx, o));
}

// Sign-up answers alike for a new address and a taken one (same shape, same work, the same
// limit); only a new or still unconfirmed account gets a mail.
asio::awaitable<Response> signup(Context& ctx, const Request& req, const QueryParams& q) {
  auto body = body_object(req);
  if (!body)
    co_return body.error();
  const auto email = str(*body, "email");
  const auto password = str(*body, "password");
  if (!email || !password)
    co_return auth_error(400, "validation_failed", "An email address and a password are required");
  std::optional<std::string> data;
  // An explicit null data is treated as absent; any value other than an object is refused.
  if (const auto* d = body->if_contains("data"); d && !d->is_null()) {
    if (!d->is_object())
      co_return auth_error(400, "validation_failed", "data must be an object");
    data = boost::json::serialize(*d);
  }
  // The redirect is checked before the call, so the database only ever stores an allowed address.
  const std::string redirect_to = allowed_redirect(ctx, param(q, "redirect_to"));
  auto r = co_await mail_limited(
      ctx, "signup", *email, std::string("select auth.signup($1, $2, $3::jsonb, $4, $5, $6)::text"),
      make_params(p(email), p(password), p(data), p(str(*body, "code_challenge")),
                  p(str(*body, "code_challenge_method")), p(redirect_to)));
  if (!r)
    co_return auth_error(r.error());
  const auto& o = r->as_object();
  // A token comes back only for a new or unconfirmed account. The reply is the user member either
  // way, so the answer does not show whether the address was taken.
  if (const auto* t = o.if_contains("token"); t && t->is_string())
    send_link(ctx, std::string(o.at("email").as_string()), std::string(t->as_string()), "signup",
              redirect_to);
  co_return json_response(200, o.at("user"));
}

asio::awaitable<Response> recover_or_resend(Context& ctx, const Request& req, const QueryParams& q,
                                            bool recover) {
  auto body = body_object(req);
  if (!body)
    co_return body.error();
  const auto email = str(*body, "email");
  if (!email)
    co_return auth_error(400, "validation_failed", "An email address is required");
  // options.email_redirect_to in the body overrides the query's redirect_to. The winner then
  // passes through allowed_redirect.
  std::string redirect_to = param(q, "redirect_to");
  if (const auto* opts = body->if_contains("options"); opts && opts->is_object()) {
    if (const auto e = str(opts->as_object(), "email_redirect_to"))
      redirect_to = *e;
  }
  redirect_to = allowed_redirect(ctx, redirect_to);
  std::expected<boost::json::value, AuthError> r;
  if (recover) {
    r = co_await mail_limited(ctx, "recovery", *email,
                              std::string("select auth.recover($1, $2, $3, $4)::text"),
                              make_params(p(email), p(str(*body, "code_challenge")),
                                          p(str(*body, "code_challenge_method")), p(redirect_to)));
  } else {
    r = co_await mail_limited(
        ctx, "resend", *email, std::string("select auth.resend($1, $2, $3, $4, $5)::text"),
        make_params(p(email), p(str(*body, "type")), p(str(*body, "code_challenge")),
                    p(str(*body, "code_challenge_method")), p(redirect_to)));
  }
  if (!r)
    co_return auth_error(r.error());
  const auto& o = r->as_object();
  if (const auto* t = o.if_contains("token"); t && t->is_string())
    send_link(ctx, std::string(o.at("email").as_string()), std::string(t->as_string()),
              recover ? "recovery" : "signup", redirect_to);
  // Always an empty object on success, whether or not a mail went out.
  co_return json_response(200, boost::json::object{});
}

asio::awaitable<Response> verify(Context& ctx, const QueryParams& q) {
  const std::string type = param(q, "type");
  // The fallback comes from the query, because on failure there is no stored address to use.
  const std::string fallback = allowed_redirect(ctx, param(q, "redirect_to"));
  auto r = co_await call(ctx, std::string("select auth.verify($1, $2)::text"),
                         make_params(p(param(q, "token")), p(type)));
  if (!r) {
    // Database trouble (status 500 and up) answers as JSON. Every refusal, whatever its code,
    // redirects to the fallback with an otp_expired fragment, so the browser lands back in the
    // app.
    if (r.error().status >= 500)
      co_return auth_error(r.error());
    co_return redirect(fallback + "#error=access_denied&error_code=otp_expired&error_description=" +
                       url_encode("Email link is invalid or has expired"));
  }
  const auto& o = r->as_object();
  // The address stored with the token is checked again. A non-string redirect_to falls back to
  // site_url.
  std::string to = allowed_redirect(ctx, o.at("redirect_to").is_string()
                                             ? std::string(o.at("redirect_to").as_string())
                                             : std::string());
  // A PKCE flow gets a code in the query, to be exchanged at token. Otherwise the session goes in
  // the fragment, which browsers keep out of requests to the server.
  if (const auto* code = o.if_contains("code"); code && code->is_string())
    co_return redirect(with_query(to, "code", code->as_string()));
  const auto s = session_body(ctx, o.at("session").as_object());
  co_return redirect(to + "#access_token=" + std::string(s.at("access_token").as_string()) +
                     "&expires_at=" + std::to_string(s.at("expires_at").as_int64()) +
                     "&expires_in=" + std::to_string(s.at("expires_in").as_int64()) +
                     "&refresh_token=" + std::string(s.at("refresh_token").as_string()) +
                     "&token_type=bearer&type=" + std::string(o.at("type").as_string()));
}

asio::awaitable<Response> authorize(Context& ctx, const QueryParams& q) {
  const std::string provider = param(q, "provider");
  // Only one provider name is accepted, and only while the settings enable it.
  if (provider != "google" || !ctx.settings.google_enabled)
    co_return auth_error(400, "validation_failed", "Unsupported provider: provider is not enabled");
  const std::string challenge = param(q, "code_challenge");
  if (challenge.empty())
    co_return auth_error(400, "validation_failed",
                         "A PKCE code challenge is required for this provider");
  const std::string redirect_to = allowed_redirect(ctx, param(q, "redirect_to"));
  auto r = co_await call(
      ctx, std::string("select to_json(auth.authorize_start($1, $2, $3, $4))::text"),
      make_params(p(provider), p(challenge), p(param(q, "code_challenge_method")), p(redirect_to)));
  if (!r)
    co_return auth_error(r.error());
  // authorize_start answers with the flow id. A non-string answer renders the form with an empty
  // flow, which the POST then rejects.
  co_return html(ctx, 200, sign_in_page(r->is_string() ? std::string(r->as_string()) : "", ""));
}

// The stand-in provider's sign-in page checks passwords like the password grant, under the same
// throttle.
asio::awaitable<Response> authorize_local(Context& ctx, const Request& req,
                                          const std::string& source) {
  // The form body is URL-encoded, the same syntax as a query string.
  auto form = parse_query_string(req.body());
  if (!form)
    co_return html(ctx, 400, sign_in_page("", "The form could not be read."));
  const std::string flow = param(*form, "flow");
  if (!is_uuid(flow))
    co_return html(ctx, 400,
                   sign_in_page("", "This sign-in has expired. Start again from the app."));
  // The e-mail goes in twice: as the throttle's account key and as an argument of
  // authorize_finish.
  auto r = co_await checked_password(
      ctx, param(*form, "email"), source,
      std::string("select auth.authorize_finish($1::uuid, $2, $3)::text"),
      make_params(p(flow), p(param(*form, "email")), p(param(*form, "password"))));
  if (!r) {
    const AuthError& e = r.error();
    // An expired flow clears the flow from the form, so the user must start again. Later failures
    // keep the flow, so the same form can be retried.
    if (e.code == "flow_state_not_found")
      co_return html(ctx, 400,
                     sign_in_page("", "This sign-in has expired. Start again from the app."));
    if (e.code == "over_request_rate_limit")
      co_return html(ctx, 429, sign_in_page(flow, e.message));
    // Any status of 500 and up, the 503 of an unreachable database included, is shown as 503.
    if (e.status >= 500)
      co_return html(ctx, 503, sign_in_page(flow, "The service is not available. Try again."));
    co_return html(
        ctx, 400,
        sign_in_page(flow,
                     "Sign-in failed. Check the e-mail address, the password and the account "
                     "confirmation."));
  }
  const auto& o = r->as_object();
  std::string to = allowed_redirect(ctx, o.at("redirect_to").is_string()
                                             ? std::string(o.at("redirect_to").as_string())
                                             : std::string());
  co_return redirect(with_query(to, "code", o.at("code").as_string()));
}

}  // namespace

asio::awaitable<Response> handle_auth(Context& ctx, const Request& req, std::string_view path,
                                      std::string_view query, const asio::ip::address& peer) {
  // The query is parsed once for every route; a malformed one is refused before routing.
  auto q = parse_query_string(query);
  if (!q)
    co_return auth_error(400, "validation_failed", "Malformed query string");
  const auto method = req.method();
  // Links opened from e-mails and the provider sign-in run in a plain browser without the key.
  if (path == "verify" && method == http::verb::get)
    co_return co_await verify(ctx, *q);
  if (path == "authorize" && method == http::verb::get)
    co_return co_await authorize(ctx, *q);
  // The local sign-in form is routed only while the provider is enabled. Otherwise the request
  // falls through to the key checks and ends in 404.
  if (path == "authorize/local" && method == http::verb::post && ctx.settings.google_enabled)
    co_return co_await authorize_local(ctx, req, source_of(peer));

  // Every route below needs a recognized API key. A missing key and a wrong key get different
  // messages.
  const KeyKind key = classify_key(ctx, header(req, "apikey"));
  if (key == KeyKind::none)
    co_return json_response(401, boost::json::object{{"message", "No API key found in request"}});
  if (key == KeyKind::invalid)
    co_return json_response(401, boost::json::object{{"message", "Invalid API key"}});

  // A fixed answer. Only the provider flag is read from the settings.
  if (path == "settings" && method == http::verb::get) {
    co_return json_response(
        200, boost::json::object{
                 {"external",
                  boost::json::object{
                      {"email", true}, {"google", ctx.settings.google_enabled}, {"phone", false}}},
                 {"disable_signup", false},
                 {"mailer_autoconfirm", false},
                 {"phone_autoconfirm", false},
                 {"sms_provider", ""},
                 {"saml_enabled", false}});
  }
  if (path == "token" && method == http::verb::post)
    co_return co_await token(ctx, req, *q, source_of(peer));
  if (path == "signup" && method == http::verb::post)
    co_return co_await signup(ctx, req, *q);
  if (path == "recover" && method == http::verb::post)
    co_return co_await recover_or_resend(ctx, req, *q, true);
  if (path == "resend" && method == http::verb::post)
    co_return co_await recover_or_resend(ctx, req, *q, false);
  if (path == "user" && (method == http::verb::get || method == http::verb::put)) {
    auto caller = signed_in(ctx, req);
    if (!caller)
      co_return caller.error();
    std::expected<boost::json::value, AuthError> r;
    if (method == http::verb::get) {
      r = co_await call(ctx, std::string("select auth.session_user_json($1::uuid, $2::uuid)::text"),
                        make_params(p(caller->user_id), p(caller->session_id)));
    } else {
      auto body = body_object(req);
      if (!body)
        co_return body.error();
      // An email or phone member is refused whatever its value, even null.
      if (body->contains("email") || body->contains("phone"))
        co_return auth_error(422, "validation_failed",
                             "Changing the e-mail address is not available");
      std::optional<std::string> password = str(*body, "password");
      // A password that is present but not text is refused. An absent password goes to update_user
      // as null.
      if (body->contains("password") && !password)
        co_return auth_error(400, "validation_failed", "password must be text");
      std::optional<std::string> data;
      if (const auto* d = body->if_contains("data"); d && !d->is_null()) {
        if (!d->is_object())
          co_return auth_error(400, "validation_failed", "data must be an object");
        data = boost::json::serialize(*d);
      }
      r = co_await call(
          ctx, std::string("select auth.update_user($1::uuid, $2::uuid, $3, $4::jsonb)::text"),
          make_params(p(caller->user_id), p(caller->session_id), p(password), p(data)));
    }
    if (!r)
      co_return auth_error(r.error());
    co_return json_response(200, *r);
  }
  if (path == "logout" && method == http::verb::post) {
    auto caller = signed_in(ctx, req);
    if (!caller)
      co_return caller.error();
    // An empty or missing scope means global; any value other than the three named is refused.
    std::string scope = param(*q, "scope");
    if (scope.empty())
      scope = "global";
    if (scope != "global" && scope != "local" && scope != "others")
      co_return auth_error(400, "validation_failed", "scope must be global, local or others");
    auto r =
        co_await call(ctx, std::string("select 'null' from auth.logout($1::uuid, $2::uuid, $3)"),
                      make_params(p(caller->user_id), p(caller->session_id), p(scope)));
    if (!r)
      co_return auth_error(r.error());
    Response ok;
    // 204 with no body once auth.logout has run.
    ok.status = 204;
    co_return ok;
  }
  // Known paths with an unsupported method also end here as 404.
  co_return auth_error(404, "not_found", "Not found");
}

}  // namespace lornavi::gateway
