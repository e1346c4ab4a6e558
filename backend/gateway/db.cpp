#include "backend/gateway/db.hpp"

#include <libpq-fe.h>

#include <chrono>

namespace lornavi::gateway {
namespace {

std::string field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v ? v : "";
}

DbError error_of(const PGresult* r, PGconn* c) {
  if (!r || PQstatus(c) != CONNECTION_OK)
    return DbError{"", "database unavailable", "", ""};
  DbError e{field(r, PG_DIAG_SQLSTATE), field(r, PG_DIAG_MESSAGE_PRIMARY),
            field(r, PG_DIAG_MESSAGE_DETAIL), field(r, PG_DIAG_MESSAGE_HINT)};
  if (e.sqlstate.empty())
    e.sqlstate = "XX000";
  return e;
}

// How long the other connections of a pool skip their attempts after one failed to connect.
constexpr std::int64_t kUnreachableMs = 500;

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct ResultGuard {
  PGresult* r;
  ~ResultGuard() { PQclear(r); }
};

}  // namespace

Connection::Connection(std::string conninfo, std::atomic<std::int64_t>* unreachable_until)
    : conninfo_(std::move(conninfo)), unreachable_until_(unreachable_until) {}

Connection::~Connection() {
  if (conn_)
    PQfinish(conn_);
}

bool Connection::ensure() {
  if (conn_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE)
    return true;
  if (conn_ && PQstatus(conn_) == CONNECTION_OK) {
    // A transaction left open by a failure: end it before reuse.
    PQclear(PQexec(conn_, "rollback"));
    if (PQtransactionStatus(conn_) == PQTRANS_IDLE)
      return true;
  }
  if (conn_)
    PQfinish(conn_);
  conn_ = nullptr;
  if (unreachable_until_ && steady_ms() < unreachable_until_->load())
    return false;
  conn_ = PQconnectdb(conninfo_.c_str());
  if (PQstatus(conn_) != CONNECTION_OK) {
    if (unreachable_until_)
      unreachable_until_->store(steady_ms() + kUnreachableMs);
    return false;
  }
  PQclear(PQexec(conn_, "set timezone to 'UTC'"));
  return true;
}

DbResult Connection::exec(const std::string& sql, const std::vector<DbParam>& params) {
  if (!ensure())
    return std::unexpected(DbError{"", "database unavailable", "", ""});
  return exec_raw(sql, params);
}

DbResult Connection::exec_raw(const std::string& sql, const std::vector<DbParam>& params) {
  std::vector<const char*> values;
  std::vector<unsigned> types;
  values.reserve(params.size());
  types.reserve(params.size());
  for (const auto& p : params) {
    values.push_back(p.value ? p.value->c_str() : nullptr);
    types.push_back(p.oid);
  }
  ResultGuard g{PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), types.data(),
                             values.data(), nullptr, nullptr, 0)};
  const auto status = PQresultStatus(g.r);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
    return std::unexpected(error_of(g.r, conn_));
  DbRows rows;
  const int n = PQntuples(g.r);
  const int m = PQnfields(g.r);
  rows.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    DbRow row;
    row.reserve(static_cast<std::size_t>(m));
    for (int j = 0; j < m; ++j) {
      if (PQgetisnull(g.r, i, j)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(
            std::string(PQgetvalue(g.r, i, j), static_cast<std::size_t>(PQgetlength(g.r, i, j))));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

DbResult Connection::exec_text(const std::string& sql, const std::vector<std::string>& params) {
  std::vector<DbParam> p;
  p.reserve(params.size());
  for (const auto& v : params)
    p.push_back(DbParam{v, 0});
  return exec(sql, p);
}

DbResult Connection::run_as(const std::string& role, const std::string& claims,
                            const std::string& sql, const std::vector<DbParam>& params) {
  return run_as(role, claims, sql, params, nullptr);
}

DbResult Connection::run_as(const std::string& role, const std::string& claims,
                            const std::string& sql, const std::vector<DbParam>& params,
                            const std::function<bool(const DbRows&)>& before_commit) {
  if (!ensure())
    return std::unexpected(DbError{"", "database unavailable", "", ""});
  auto begun = exec_raw("begin", {});
  if (!begun)
    return begun;
  auto fail = [&](DbResult r) {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK)
      PQclear(PQexec(conn_, "rollback"));
    return r;
  };
  auto set =
      exec_raw("select set_config('request.jwt.claims', $1, true), set_config('role', $2, true)",
               {DbParam{claims, 0}, DbParam{role, 0}});
  if (!set)
    return fail(set);
  auto result = exec_raw(sql, params);
  if (!result)
    return fail(result);
  if (before_commit && !before_commit(*result))
    return fail(std::unexpected(DbError{"XX001", "the step before commit failed", "", ""}));
  auto committed = exec_raw("commit", {});
  if (!committed)
    return fail(committed);
  return result;
}

Database::Database(const std::string& conninfo, int size, int statement_timeout_ms)
    : pool_(static_cast<std::size_t>(size)) {
  std::string info =
      conninfo +
      " connect_timeout=3 application_name=lornavi-backend options='-c statement_timeout=" +
      std::to_string(statement_timeout_ms) + "'";
  for (int i = 0; i < size; ++i) {
    conns_.push_back(std::make_unique<Connection>(info, &unreachable_until_));
    free_.push_back(conns_.back().get());
  }
}

Database::~Database() {
  pool_.join();
}

Database::Lease::Lease(Database& d) : db(d) {
  std::unique_lock lock(db.mutex_);
  db.cv_.wait(lock, [&] { return !db.free_.empty(); });
  conn = db.free_.back();
  db.free_.pop_back();
}

Database::Lease::~Lease() {
  {
    std::lock_guard lock(db.mutex_);
    db.free_.push_back(conn);
  }
  db.cv_.notify_one();
}

}  // namespace lornavi::gateway
