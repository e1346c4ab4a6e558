// /rest/v1: table reads and database functions, each run in one transaction as the caller's
// role with the caller's JWT claims.
#include "backend/gateway/rest.hpp"

#include "backend/gateway/argument_check.hpp"
#include "backend/gateway/json_exact.hpp"
#include "backend/gateway/query.hpp"
#include "backend/gateway/server.hpp"

namespace lornavi::gateway {
namespace asio = boost::asio;

namespace {

// These type oids are compared, as decimal text, with the prorettype column that load_signatures
// reads.
constexpr unsigned kVoidOid = 2278;
constexpr unsigned kJsonOid = 114;
constexpr unsigned kJsonbOid = 3802;

// An empty string becomes JSON null, so an error without details or hint still carries both keys,
// set to null.
boost::json::value text_or_null(const std::string& s) {
  return s.empty() ? boost::json::value(nullptr) : boost::json::value(s);
}

// Every error body has the same four keys, code, details, hint and message, whatever the status.
Response error_response(unsigned status, std::string_view code, std::string_view message,
                        std::string_view details = {}, std::string_view hint = {}) {
  return json_response(status, boost::json::object{{"code", code},
                                                   {"details", text_or_null(std::string(details))},
                                                   {"hint", text_or_null(std::string(hint))},
                                                   {"message", message}});
}

// The order of the tests matters: the exact codes come before the class prefixes they fall under.
// For example, 23505 answers 409 before the broader 23 prefix could make it 400, 42501 answers 401
// or 403 before the 42 prefix, and 57014 answers 504 before the 57 prefix makes it 503.
unsigned status_for(const DbError& e, const Caller& caller) {
  const std::string& s = e.sqlstate;
  if (s == "42501")
    return caller.role == "anon" ? 401 : 403;
  if (s == "42883" || s == "42P01")
    return 404;
  if (s == "57014")
    return 504;
  if (s == "23503" || s == "23505")
    return 409;
  if (s.starts_with("22") || s.starts_with("23") || s == "P0001" || s.starts_with("42"))
    return 400;
  // These two are only reached if the earlier prefix tests did not already match them.
  if (s == "40001" || s == "40P01")
    return 409;
  if (s.starts_with("08") || s.starts_with("53") || s.starts_with("57"))
    return 503;
  return 500;
}

// A database that cannot be reached answers 503 with Retry-After whatever its sqlstate, so the
// client retries instead of reading a query error.
Response db_error_response(const DbError& e, const Caller& caller) {
  if (e.unavailable()) {
    Response r = error_response(503, "PGRST001", "Database client error. Retrying the connection.",
                                "the database is not reachable");
    r.headers.emplace_back("Retry-After", "1");
    return r;
  }
  return error_response(status_for(e, caller), e.sqlstate, e.message, e.detail, e.hint);
}

// Splits on every separator and keeps empty pieces: "a,,b" gives "a", "", "b". An empty string
// gives no pieces at all, not one empty piece, so a function without arguments yields an empty
// argument list.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  if (s.empty())
    return out;
  std::size_t start = 0;
  for (;;) {
    const auto p = s.find(sep, start);
    // When the separator is not found, p is npos and substr takes the rest of the string, which
    // becomes the last piece.
    out.push_back(s.substr(start, p - start));
    if (p == std::string::npos)
      break;
    start = p + 1;
  }
  return out;
}

// Functions of schema public with only input arguments, each with the argument check its name
// is listed with.
constexpr const char* kSignatureSql = R"SQL(
select p.proretset::text, p.prorettype::text, p.pronargdefaults::text,
       coalesce((select string_agg(a.name || ':' || a.oid::text || ':' || t.typcategory::text || ':' || t.typname::text, ',' order by a.ord)
                   from unnest(p.proargnames[1:p.pronargs], p.proargtypes::oid[]) with ordinality as a(name, oid, ord)
                   join pg_type t on t.oid = a.oid), ''),
       coalesce((select c.check_name from app.argument_checks c where c.function_name = p.proname), '')
  from pg_proc p join pg_namespace n on n.oid = p.pronamespace
 where n.nspname = 'public' and p.proname = $1 and p.prokind = 'f'
   and (p.proargmodes is null or not (p.proargmodes::text[] && array['o', 'b', 't', 'v']))
)SQL";

// Each row returned is one overload of the name and becomes one FunctionSig. The registry's check
// is the same for every row, so the last row's value is kept. Zero rows leave overloads empty, and
// callers cache that empty entry like any other.
asio::awaitable<std::expected<FunctionEntry, DbError>> load_signatures(Context& ctx,
                                                                       const std::string& name) {
  const std::vector<DbParam> params{DbParam{name, 0}};
  auto rows = co_await ctx.db->exec(kSignatureSql, params);
  if (!rows)
    co_return std::unexpected(rows.error());
  FunctionEntry out;
  for (const auto& row : *rows) {
    out.check = row[4].value_or("");
    FunctionSig sig;
    sig.returns_set = row[0].value_or("") == "true";
    const std::string returns = row[1].value_or("");
    sig.returns_void = returns == std::to_string(kVoidOid);
    sig.returns_json = returns == std::to_string(kJsonOid) || returns == std::to_string(kJsonbOid);
    // pronargdefaults counts the trailing arguments that have defaults, so required is the number
    // of leading arguments a call must name. For example, 3 arguments with 1 default give required
    // = 2.
    const int defaults = std::stoi(row[2].value_or("0"));
    // Each spec is name:oid:typcategory:typname, in argument order. A spec that does not split
    // into exactly four parts is skipped.
    for (const auto& spec : split(row[3].value_or(""), ',')) {
      const auto parts = split(spec, ':');
      if (parts.size() != 4)
        continue;
      FunctionArg a;
      a.name = parts[0];
      a.oid = static_cast<unsigned>(std::stoul(parts[1]));
      a.is_array = parts[2] == "A";
      a.is_json = parts[3] == "json" || parts[3] == "jsonb";
      sig.args.push_back(std::move(a));
    }
    sig.required = static_cast<int>(sig.args.size()) - defaults;
    out.overloads.push_back(std::move(sig));
  }
  co_return out;
}

// Turns one JSON argument into the text sent for the parameter. Null gives no text. A string for a
// non-json argument is sent as is. An array for an array argument becomes an array literal: string
// items go in raw, other scalars are serialized, and nested arrays are refused. Anything else is
// sent as its JSON text, so 5 gives "5", and a string for a json argument keeps its quotes.
std::expected<std::optional<std::string>, std::string> param_text(const boost::json::value& v,
                                                                  const FunctionArg& arg) {
  if (v.is_null())
    return std::optional<std::string>{};
  if (v.is_string() && !arg.is_json)
    return std::optional<std::string>(std::string(v.as_string()));
  if (v.is_array() && arg.is_array) {
    std::vector<std::string> items;
    for (const auto& e : v.as_array()) {
      if (e.is_string()) {
        items.emplace_back(e.as_string());
      } else if (e.is_array()) {
        return std::unexpected("nested arrays are not supported for argument " + arg.name);
      } else {
        items.push_back(boost::json::serialize(e));
      }
    }
    return std::optional<std::string>(array_literal(items));
  }
  return std::optional<std::string>(boost::json::serialize(v));
}

// A function that is listed for an argument check refuses to run without the gateway's verdict
// (`app.checked_arguments`) with this state and word, having done nothing.
constexpr std::string_view kCheckMissingState = "55000";
// Together with kCheckMissingState, this pair lets call_function tell a refusal by a function that
// ran unchecked apart from other errors.
constexpr std::string_view kCheckMissingWord = "argument_check_missing";

// No verdict: the call is not run, and the caller may try again.
Response check_unavailable(std::string_view failure) {
  Response r = error_response(503, "argument_check_unavailable",
                              "The arguments could not be checked; nothing was run.", failure);
  r.headers.emplace_back("Retry-After", "1");
  return r;
}

// Asks the function service's check of a listed function with the caller's arguments: the
// transaction setting to run the function with, or the response to send instead.
asio::awaitable<std::expected<std::string, Response>> judge_arguments(
    Context& ctx, const Request& req, const std::string& name, const std::string& check,
    const boost::json::object& args) {
  // The check name and the configured function service are validated before any request goes out.
  // Either failing answers 503 with Retry-After and runs nothing.
  if (!is_check_name(check))
    co_return std::unexpected(check_unavailable("the registry names no valid check"));
  const auto address = parse_service_address(ctx.settings.function_service);
  if (ctx.settings.function_service.empty() || !address)
    co_return std::unexpected(check_unavailable("no function service is configured"));
  auto verdict =
      co_await ask_check(*address, check, check_request_body(name, args), header(req, "apikey"),
                         header(req, "Authorization"), kCheckTimeLimit);
  // Only an accepted verdict gives a setting to run with. A refusal becomes a 400 carrying the
  // check's own word and reason, and a rejected token becomes a 401. Unavailable falls through to
  // the retryable 503.
  switch (verdict.kind) {
    case CheckVerdict::Kind::accepted:
      co_return checked_setting(name, check, verdict.judged);
    case CheckVerdict::Kind::refused:
      co_return std::unexpected(error_response(400, "22023", verdict.word, verdict.reason));
    case CheckVerdict::Kind::unauthorized:
      co_return std::unexpected(error_response(401, "PGRST301", "JWT invalid"));
    case CheckVerdict::Kind::unavailable:
      break;
  }
  co_return std::unexpected(check_unavailable(verdict.failure));
}

// Answers a POST to /rest/v1/rpc/<name>. It validates the JSON object of named arguments and picks
// an overload from the cached catalogue. It builds a call in named notation and, for a listed
// check, gets the check's verdict first. The call then runs through run_read, on the replica only
// if replica_may_run_function allows it.
asio::awaitable<Response> call_function(Context& ctx, const Request& req, const std::string& name,
                                        const Caller& caller) {
  if (req.method() != http::verb::post)
    co_return error_response(405, "PGRST101", "Only POST is supported for functions here");
  if (!is_exposed_name(name))
    co_return error_response(404, "PGRST202",
                             "Could not find the function public." + name + " in the schema cache");
  // An empty body means a call with no arguments, which matches only an overload with no required
  // argument.
  boost::json::object args;
  if (!req.body().empty()) {
    boost::system::error_code ec;
    auto v = parse_json_exact(req.body(), ec);
    if (ec)
      co_return error_response(400, "PGRST102", "Empty or invalid json");
    if (!v.is_object())
      co_return error_response(400, "PGRST102", "The arguments must be a JSON object");
    args = std::move(v.as_object());
  }
  // Argument names go into the SQL text as quoted identifiers, so each key must pass is_identifier
  // before any signature lookup.
  for (const auto& kv : args)
    if (!is_identifier(kv.key()))
      co_return error_response(400, "PGRST102", "invalid argument name");

  auto sigs = ctx.signatures.get(name);
  if (!sigs) {
    auto loaded = co_await load_signatures(ctx, name);
    if (!loaded)
      co_return db_error_response(loaded.error(), caller);
    ctx.signatures.put(name, *loaded);
    sigs = std::move(*loaded);
  }
  // An overload fits when every given key is one of its arguments and all its required leading
  // arguments are given. Among fits, the one with the fewest arguments wins, and on a tie the
  // first found is kept. For example, with keys {a}, f(a) is chosen over f(a, b default).
  const FunctionSig* chosen = nullptr;
  for (const auto& sig : sigs->overloads) {
    bool ok = true;
    for (const auto& kv : args) {
      bool found = false;
      for (const auto& a : sig.args)
        found = found || a.name == kv.key();
      ok = ok && found;
    }
    for (int i = 0; ok && i < sig.required; ++i)
      ok = args.contains(sig.args[static_cast<std::size_t>(i)].name);
    if (ok && (!chosen || sig.args.size() < chosen->args.size()))
      chosen = &sig;
  }
  if (!chosen) {
    std::string keys;
    for (const auto& kv : args)
      keys += (keys.empty() ? "" : ", ") + std::string(kv.key());
    co_return error_response(
        404, "PGRST202",
        "Could not find the function public." + name + "(" + keys + ") in the schema cache",
        "Searched for the function with the given argument names");
  }
  // Only the given arguments are passed, in the overload's declared order, and are numbered $1, $2
  // and so on as they are added. For example, args {b, a} for f(a, b) gives f("a" := $1, "b" :=
  // $2).
  std::vector<DbParam> params;
  std::string call = "public.\"" + name + "\"(";
  for (const auto& a : chosen->args) {
    const auto* v = args.if_contains(a.name);
    if (!v)
      continue;
    auto text = param_text(*v, a);
    if (!text)
      co_return error_response(400, "22P02", text.error());
    params.push_back(DbParam{std::move(*text), a.oid});
    if (params.size() > 1)
      call += ", ";
    call += "\"" + a.name + "\" := $" + std::to_string(params.size());
  }
  call += ")";
  std::string sql;
  // Each shape yields one text column holding the answer's JSON. A void call is still selected as
  // a boolean so it runs, and a set call aggregates its rows into an array, which is '[]' when
  // there are none.
  if (chosen->returns_void) {
    sql = "select " + call + " is null";
  } else if (chosen->returns_set) {
    sql = "select coalesce(json_agg(r), '[]'::json)::text from " + call + " r";
  } else if (chosen->returns_json) {
    // The value's own text is what to_json would make of it, without copying a large document
    // through to_json first.
    sql = "select (" + call + ")::text";
  } else {
    sql = "select to_json(" + call + ")::text";
  }
  // These are copied out before the loop, which may replace the cache entry that sigs and chosen
  // came from.
  const bool returns_void = chosen->returns_void;
  const std::string& claims = caller.claims;
  std::string check = sigs->check;
  DbResult rows;
  // Runs at most twice: the second pass, with reread set, always leaves at the break below.
  for (bool reread = false;; reread = true) {
    std::string checked;
    if (!check.empty()) {
      auto verdict = co_await judge_arguments(ctx, req, name, check, args);
      if (!verdict)
        co_return std::move(verdict.error());
      checked = std::move(*verdict);
    }
    rows = co_await run_read(*ctx.db, ctx.replica, replica_may_run_function(name), caller.role,
                             claims, sql, params, checked);
    if (rows || !checked.empty() || reread || rows.error().sqlstate != kCheckMissingState ||
        rows.error().message != kCheckMissingWord)
      break;
    // Listed after this gateway read the registry: the function refused to run unchecked and
    // ran nothing. Read the registry again and check the call as listed now.
    ctx.signatures.drop(name);
    auto loaded = co_await load_signatures(ctx, name);
    if (!loaded)
      co_return db_error_response(loaded.error(), caller);
    ctx.signatures.put(name, *loaded);
    check = loaded->check;
    if (check.empty())
      co_return check_unavailable(
          "the function runs only after an argument check, and none is listed");
  }
  // An undefined-function error drops the cached signature, so the next call reads the catalogue
  // again.
  if (!rows) {
    if (rows.error().sqlstate == "42883")
      ctx.signatures.drop(name);
    co_return db_error_response(rows.error(), caller);
  }
  Response r;
  if (returns_void) {
    r.status = 204;
    co_return r;
  }
  // No row, or a null first column, answers the literal JSON null with status 200.
  r.body = rows->empty() || !(*rows)[0][0] ? "null" : std::move(*(*rows)[0][0]);
  co_return r;
}

// Answers a GET or HEAD on a relation. build_read turns the query string and optional Range into
// SQL whose one row carries the row count in column 0 and the JSON array in column 1. The read
// goes to the replica only when replica_may_read_relation allows it.
asio::awaitable<Response> read_relation(Context& ctx, const Request& req,
                                        const std::string& relation, std::string_view query,
                                        const Caller& caller) {
  if (req.method() != http::verb::get && req.method() != http::verb::head)
    co_return error_response(405, "PGRST101", "Only reads are supported on relations");
  if (!is_exposed_name(relation))
    co_return error_response(404, "42P01", "relation \"public." + relation + "\" does not exist");
  auto params = parse_query_string(query);
  if (!params)
    co_return error_response(400, "PGRST100", "malformed query string");
  std::optional<ReadRange> range;
  if (const std::string r = header(req, "Range"); !r.empty()) {
    range = parse_range_header(r);
    if (!range)
      co_return error_response(416, "PGRST103", "Requested range not satisfiable");
  }
  auto stmt = build_read(relation, *params, range);
  if (!stmt)
    co_return error_response(400, "PGRST100", "\"failed to parse filter\": " + stmt.error().message,
                             stmt.error().details);
  const std::string accept = header(req, "Accept");
  // This Accept value asks for a single object instead of an array, and exactly one row must
  // match.
  const bool single = accept.starts_with("application/vnd.pgrst.object+json");
  std::vector<DbParam> db_params;
  for (auto& p : stmt->params)
    db_params.push_back(DbParam{std::move(p), 0});
  const std::string& claims = caller.claims;
  auto rows = co_await run_read(*ctx.db, ctx.replica, replica_may_read_relation(relation),
                                caller.role, claims, stmt->sql, db_params);
  if (!rows)
    co_return db_error_response(rows.error(), caller);
  const long long count = std::stoll((*rows)[0][0].value_or("0"));
  std::string body = (*rows)[0][1].value_or("[]");
  Response r;
  if (single) {
    if (count != 1)
      co_return error_response(406, "PGRST116",
                               "JSON object requested, multiple (or no) rows returned",
                               "The result contains " + std::to_string(count) + " rows");
    // count is 1 here, so the array's first element is the whole answer.
    boost::json::value arr = parse_json_exact(body);
    r.body = boost::json::serialize(arr.as_array().at(0));
  } else {
    r.body = std::move(body);
  }
  const long long first = range ? range->first : 0;
  r.headers.emplace_back(
      "Content-Range",
      count == 0 ? "*/*" : std::to_string(first) + "-" + std::to_string(first + count - 1) + "/*");
  co_return r;
}

}  // namespace

// The caller is resolved first, so a missing or invalid key or token answers 401 before the schema
// or path is looked at.
asio::awaitable<Response> handle_rest(Context& ctx, const Request& req, std::string_view path,
                                      std::string_view query) {
  auto caller = resolve_caller(ctx, header(req, "apikey"), header(req, "Authorization"));
  if (!caller)
    co_return caller.error();
  // Both profile headers are joined, so either one alone naming public, or both naming it, passes.
  if (const std::string profile = header(req, "Accept-Profile") + header(req, "Content-Profile");
      !profile.empty() && profile != "public" && profile != "publicpublic")
    co_return error_response(406, "PGRST106", "The schema must be public");
  // The text after "rpc/" is the function name, and any other path is taken as a relation name.
  if (path.starts_with("rpc/"))
    co_return co_await call_function(ctx, req, std::string(path.substr(4)), *caller);
  co_return co_await read_relation(ctx, req, std::string(path), query, *caller);
}

}  // namespace lornavi::gateway
