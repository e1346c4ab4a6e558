#include "backend/gateway/db.hpp"

#include <libpq-fe.h>

#include <array>
#include <chrono>
#include <string_view>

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

// The value and type arrays libpq takes, pointing into the parameters.
struct ParamArrays {
  explicit ParamArrays(const std::vector<DbParam>& params) {
    values.reserve(params.size());
    types.reserve(params.size());
    for (const auto& p : params) {
      values.push_back(p.value ? p.value->c_str() : nullptr);
      types.push_back(p.oid);
    }
  }
  int count() const { return static_cast<int>(values.size()); }
  std::vector<const char*> values;
  std::vector<unsigned> types;
};

DbRows rows_of(const PGresult* r) {
  DbRows rows;
  const int n = PQntuples(r);
  const int m = PQnfields(r);
  rows.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    DbRow row;
    row.reserve(static_cast<std::size_t>(m));
    for (int j = 0; j < m; ++j) {
      if (PQgetisnull(r, i, j)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(
            std::string(PQgetvalue(r, i, j), static_cast<std::size_t>(PQgetlength(r, i, j))));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

DbError unavailable() {
  return DbError{"", "database unavailable", "", ""};
}

constexpr const char* kSetCaller =
    "select set_config('request.jwt.claims', $1, true), set_config('role', $2, true)";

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
    return std::unexpected(unavailable());
  return exec_raw(sql, params);
}

DbResult Connection::exec_raw(const std::string& sql, const std::vector<DbParam>& params) {
  const ParamArrays p(params);
  ResultGuard g{PQexecParams(conn_, sql.c_str(), p.count(), p.types.data(), p.values.data(),
                             nullptr, nullptr, 0)};
  const auto status = PQresultStatus(g.r);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
    return std::unexpected(error_of(g.r, conn_));
  return rows_of(g.r);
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
    return std::unexpected(unavailable());
  // Begin, the caller, the statement and (when no step comes between) the commit go out together
  // and their answers come back together: one round trip instead of four. After a failed
  // statement the server skips the rest up to the sync, leaving the transaction aborted.
  auto result = pipeline(role, claims, sql, params, !before_commit);
  auto fail = [&](DbResult r) {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE)
      PQclear(PQexec(conn_, "rollback"));
    return r;
  };
  if (!result)
    return fail(std::move(result));
  if (!before_commit)
    return result;
  if (!before_commit(*result))
    return fail(std::unexpected(DbError{"XX001", "the step before commit failed", "", ""}));
  auto committed = exec_raw("commit", {});
  if (!committed)
    return fail(committed);
  return result;
}

DbResult Connection::pipeline(const std::string& role, const std::string& claims,
                              const std::string& sql, const std::vector<DbParam>& params,
                              bool commit) {
  if (PQenterPipelineMode(conn_) != 1)
    return std::unexpected(error_of(nullptr, conn_));
  const std::array<const char*, 2> caller{claims.c_str(), role.c_str()};
  const ParamArrays p(params);
  const int statements = commit ? 4 : 3;
  const bool sent =
      PQsendQueryParams(conn_, "begin", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
      PQsendQueryParams(conn_, kSetCaller, 2, nullptr, caller.data(), nullptr, nullptr, 0) == 1 &&
      PQsendQueryParams(conn_, sql.c_str(), p.count(), p.types.data(), p.values.data(), nullptr,
                        nullptr, 0) == 1 &&
      (!commit ||
       PQsendQueryParams(conn_, "commit", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1) &&
      PQpipelineSync(conn_) == 1;
  if (!sent) {
    // Nothing can be read back in order: the connection is dropped and made again on next use.
    DbError e = error_of(nullptr, conn_);
    PQfinish(conn_);
    conn_ = nullptr;
    return std::unexpected(std::move(e));
  }
  // Each statement answers one result followed by a null, then comes the sync; the first failure
  // is the answer. Skipped statements answer "aborted".
  std::optional<DbError> failure;
  bool fatal = false;
  bool broken = false;
  DbRows rows;
  for (int i = 0; i < statements && !broken; ++i) {
    ResultGuard g{PQgetResult(conn_)};
    if (!g.r) {
      broken = true;
      break;
    }
    const auto status = PQresultStatus(g.r);
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
      if (i == 2)
        rows = rows_of(g.r);
    } else if (status != PGRES_PIPELINE_ABORTED && !failure) {
      failure = error_of(g.r, conn_);
      const char* severity = PQresultErrorField(g.r, PG_DIAG_SEVERITY_NONLOCALIZED);
      fatal = severity &&
              (std::string_view(severity) == "FATAL" || std::string_view(severity) == "PANIC");
    }
    PQclear(PQgetResult(conn_));
  }
  if (!broken) {
    ResultGuard sync{PQgetResult(conn_)};
    broken = PQresultStatus(sync.r) != PGRES_PIPELINE_SYNC;
  }
  if (broken || fatal || PQexitPipelineMode(conn_) != 1 || PQstatus(conn_) != CONNECTION_OK) {
    // A broken link, or the server ended the session (shut down, restarted) and its farewell
    // came as the answer to a statement: for the caller the database is not there, and this
    // connection is made again on next use.
    PQfinish(conn_);
    conn_ = nullptr;
    return std::unexpected(unavailable());
  }
  if (failure)
    return std::unexpected(std::move(*failure));
  return rows;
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
