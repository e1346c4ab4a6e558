#include "backend/gateway/db.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <deque>
#include <string_view>
#include <utility>

#include "backend/gateway/statement_cache.hpp"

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
  explicit ResultGuard(PGresult* result) : r(result) {}
  ResultGuard(ResultGuard&& other) noexcept : r(std::exchange(other.r, nullptr)) {}
  ResultGuard(const ResultGuard&) = delete;
  ResultGuard& operator=(const ResultGuard&) = delete;
  ResultGuard& operator=(ResultGuard&& other) noexcept {
    if (this != &other) {
      PQclear(r);
      r = std::exchange(other.r, nullptr);
    }
    return *this;
  }
  ~ResultGuard() { PQclear(r); }
  PGresult* r;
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

// What a request's pipeline (its caller and statement, between begin and commit or up to the sync
// that ends the transaction) answered, statement by statement:
// the statement's rows, and the first failure (skipped statements answer "aborted"), with whether
// the server ended the session in it.
struct PipelineAnswer {
  // The statement's place: after begin and the caller, and after the caller's preparation when
  // the pipeline carries it.
  int rows_at = 2;
  std::optional<DbError> failure;
  int failed_at = -1;
  bool fatal = false;
  DbRows rows;
  // Which statements succeeded, one bit each by place.
  unsigned succeeded = 0;

  void take(int index, const PGresult* r, PGconn* conn) {
    const auto status = PQresultStatus(r);
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
      succeeded |= 1U << static_cast<unsigned>(index);
      if (index == rows_at)
        rows = rows_of(r);
    } else if (status != PGRES_PIPELINE_ABORTED && !failure) {
      failure = error_of(r, conn);
      failed_at = index;
      const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
      fatal = severity &&
              (std::string_view(severity) == "FATAL" || std::string_view(severity) == "PANIC");
    }
  }

  // Whether this pipeline prepared the caller's statement: it carried the preparation (two
  // caller results, the first of them at `caller_at`) and the server took it.
  bool prepared(int caller_results, int caller_at) const {
    return caller_results == 2 && (succeeded & (1U << static_cast<unsigned>(caller_at))) != 0;
  }
};

// The caller's claims and role, set for the request's transaction only, and what the argument
// check judged of the function the request runs (empty for every other request, so that nothing
// but the gateway's own verdict of this request is ever read there). Every request sends it, so
// each connection prepares it once (in its first request's pipeline) and then sends only its name
// and the three values: the server neither parses nor plans it again.
constexpr const char* kSetCaller =
    "select set_config('request.jwt.claims', $1, true), set_config('role', $2, true), "
    "set_config('lornavi.argument_check', $3, true)";
constexpr const char* kSetCallerName = "lornavi_set_caller";

using CallerValues = std::array<const char*, 3>;

// Queues the caller's statement of a request pipeline, preceded by its preparation when the
// connection has not prepared it yet. The number of results queued (1 or 2).
int send_caller(PGconn* conn, bool prepared, const CallerValues& caller) {
  if (!prepared && PQsendPrepare(conn, kSetCallerName, kSetCaller, 3, nullptr) != 1)
    return 0;
  if (PQsendQueryPrepared(conn, kSetCallerName, 3, caller.data(), nullptr, nullptr, 0) != 1)
    return 0;
  return prepared ? 1 : 2;
}

// Prepared statements kept by each request connection (see StatementCache): far more than the
// query shapes the app sends, and few enough that the server's plans stay small. At most a few of
// those given up are closed by each request, after its commit.
constexpr std::size_t kPreparedPerConnection = 100;
constexpr std::size_t kClosesPerRequest = 4;

// Failures a prepared statement may meet because a table or function it names changed since it was
// prepared: its parameters keep the types first inferred (a value of the column's new type is
// refused as text of the old one, 22P02, or the old type has no operator with the new, class
// 42), and its result the columns first planned (0A000). The statement is then prepared anew
// and the request run once more; its failed transaction left nothing behind. A request that
// fails so for its own reason (bad input) costs one more round trip.
bool may_be_stale(const DbError& e) {
  return e.sqlstate == "22P02" || e.sqlstate == "0A000" || e.sqlstate == "26000" ||
         (e.sqlstate.starts_with("42") && e.sqlstate != "42501");
}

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
  caller_prepared_ = false;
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
  const CallerValues caller{claims.c_str(), role.c_str(), ""};
  const ParamArrays p(params);
  const bool began =
      PQsendQueryParams(conn_, "begin", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  const int caller_results = began ? send_caller(conn_, caller_prepared_, caller) : 0;
  const bool sent = caller_results > 0 &&
                    PQsendQueryParams(conn_, sql.c_str(), p.count(), p.types.data(),
                                      p.values.data(), nullptr, nullptr, 0) == 1 &&
                    (!commit || PQsendQueryParams(conn_, "commit", 0, nullptr, nullptr, nullptr,
                                                  nullptr, 0) == 1) &&
                    PQpipelineSync(conn_) == 1;
  const int statements = 1 + caller_results + (commit ? 2 : 1);
  if (!sent) {
    // Nothing can be read back in order: the connection is dropped and made again on next use.
    DbError e = error_of(nullptr, conn_);
    PQfinish(conn_);
    conn_ = nullptr;
    return std::unexpected(std::move(e));
  }
  // Each statement answers one result followed by a null, then comes the sync; the first failure
  // is the answer. Skipped statements answer "aborted".
  PipelineAnswer answer;
  answer.rows_at = caller_results + 1;
  bool broken = false;
  for (int i = 0; i < statements && !broken; ++i) {
    ResultGuard g{PQgetResult(conn_)};
    if (!g.r) {
      broken = true;
      break;
    }
    answer.take(i, g.r, conn_);
    PQclear(PQgetResult(conn_));
  }
  if (!broken) {
    ResultGuard sync{PQgetResult(conn_)};
    broken = PQresultStatus(sync.r) != PGRES_PIPELINE_SYNC;
  }
  if (broken || answer.fatal || PQexitPipelineMode(conn_) != 1 ||
      PQstatus(conn_) != CONNECTION_OK) {
    // A broken link, or the server ended the session (shut down, restarted) and its farewell
    // came as the answer to a statement: for the caller the database is not there, and this
    // connection is made again on next use.
    PQfinish(conn_);
    conn_ = nullptr;
    return std::unexpected(unavailable());
  }
  // A failure before the preparation's answer leaves it undone; the server keeps a statement
  // prepared whatever becomes of the transaction around it.
  caller_prepared_ = caller_prepared_ || answer.prepared(caller_results, 1);
  if (answer.failure)
    return std::unexpected(std::move(*answer.failure));
  return std::move(answer.rows);
}

namespace {

namespace asio = boost::asio;

// Whether the socket is ready now, without waiting (used where libpq wants either direction).
bool ready_now(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, 0) > 0;
}

// How long a connection attempt of the request path may take (as `connect_timeout` for the
// blocking pool, which libpq does not apply to a connection made step by step).
constexpr auto kConnectTimeout = std::chrono::seconds(3);

// A connection of the request path, owned by the event loop of one network thread and used by one
// request at a time. Its socket is registered with that loop once, when connected.
// Each co_await here stands in a statement of its own, never in an operand of && or || or ?:
// GCC 12 compiles such a frame so that it is resumed after it finished.
class LoopConnection {
 public:
  LoopConnection(asio::any_io_executor ex, const std::string& conninfo,
                 std::atomic<std::int64_t>* unreachable_until)
      : ex_(std::move(ex)), conninfo_(conninfo), unreachable_until_(unreachable_until) {}
  ~LoopConnection() { drop(); }
  LoopConnection(const LoopConnection&) = delete;
  LoopConnection& operator=(const LoopConnection&) = delete;

  // Set while a request has statements in flight; a connection given back in that state (its
  // request abandoned) cannot be read in order any more and is closed.
  bool busy() const { return busy_; }

  void drop() {
    if (socket_) {
      // libpq owns the descriptor: the loop only forgets it.
      socket_->release();
      socket_.reset();
    }
    if (conn_)
      PQfinish(conn_);
    conn_ = nullptr;
    busy_ = false;
    caller_prepared_ = false;
    statements_.clear();
  }

  // Connected, outside any transaction; false when the server cannot be reached.
  asio::awaitable<bool> ensure() {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE)
      co_return true;
    drop();
    if (unreachable_until_ && steady_ms() < unreachable_until_->load())
      co_return false;
    const bool connected = co_await connect();
    if (connected)
      co_return true;
    drop();
    if (unreachable_until_)
      unreachable_until_->store(steady_ms() + kUnreachableMs);
    co_return false;
  }

  asio::awaitable<DbResult> exec(const std::string& sql, const std::vector<DbParam>& params) {
    const bool ready = co_await ensure();
    if (!ready)
      co_return std::unexpected(unavailable());
    busy_ = true;
    auto result = co_await exec_raw(sql, params);
    busy_ = false;
    co_return result;
  }

  // Begin, the caller, the statement and the commit as one pipeline, as Connection::run_as.
  asio::awaitable<DbResult> run_as(const std::string& role, const std::string& claims,
                                   const std::string& sql, const std::vector<DbParam>& params,
                                   const std::string& checked) {
    const bool ready = co_await ensure();
    if (!ready)
      co_return std::unexpected(unavailable());
    busy_ = true;
    DbResult result;
    for (int attempt = 0; attempt < 2; ++attempt) {
      bool stale = false;
      bool gone = false;
      result = co_await pipeline(role, claims, sql, params, checked, stale, gone);
      if (gone) {
        // The server had ended this session before the request came (a restart while the
        // connection was idle): nothing of the request ran, so it runs on a new connection.
        const bool again = co_await ensure();
        busy_ = true;
        if (!again)
          break;
        continue;
      }
      // A failed request's transaction ended at its sync; a connection left in any other state
      // is made anew by the next `ensure`.
      if (!stale || !conn_)
        break;
    }
    busy_ = false;
    co_return result;
  }

 private:
  // Step by step (PQconnectPoll), waiting on the socket between steps. The socket may change
  // between steps (another address of the host is tried), possibly under the same number, so it
  // is registered anew for each step.
  asio::awaitable<bool> connect() {
    conn_ = PQconnectStart(conninfo_.c_str());
    if (!conn_ || PQstatus(conn_) == CONNECTION_BAD)
      co_return false;
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    auto polling = PGRES_POLLING_WRITING;
    for (;;) {
      if (polling == PGRES_POLLING_OK)
        break;
      if (polling == PGRES_POLLING_FAILED || !register_socket())
        co_return false;
      const bool reading = polling == PGRES_POLLING_READING;
      if (!ready_now(PQsocket(conn_), reading ? POLLIN : POLLOUT)) {
        // The timer's handler may run after the wait ended: it then finds no socket to cancel.
        auto target = std::make_shared<asio::posix::stream_descriptor*>(&*socket_);
        asio::steady_timer timer(ex_, deadline);
        timer.async_wait([target](const boost::system::error_code& ec) {
          if (!ec && *target)
            (*target)->cancel();
        });
        auto [ec] =
            co_await socket_->async_wait(reading ? asio::posix::stream_descriptor::wait_read
                                                 : asio::posix::stream_descriptor::wait_write,
                                         asio::as_tuple(asio::use_awaitable));
        *target = nullptr;
        timer.cancel();
        if (ec)
          co_return false;
      }
      polling = PQconnectPoll(conn_);
    }
    if (PQstatus(conn_) != CONNECTION_OK || !register_socket() || PQsetnonblocking(conn_, 1) != 0)
      co_return false;
    co_return true;
  }

  // Registers libpq's current socket with the event loop (in place of the one registered).
  bool register_socket() {
    const int fd = PQsocket(conn_);
    if (fd < 0)
      return false;
    if (socket_) {
      socket_->release();
      socket_.reset();
    }
    boost::system::error_code ec;
    socket_.emplace(ex_);
    socket_->assign(fd, ec);
    if (ec) {
      socket_.reset();
      return false;
    }
    return true;
  }

  // Sends what libpq holds. While the server cannot take more, its answers are read meanwhile,
  // so that neither side waits for the other.
  asio::awaitable<bool> flush() {
    for (;;) {
      const int r = PQflush(conn_);
      if (r == 0)
        co_return true;
      if (r < 0)
        co_return false;
      const int fd = PQsocket(conn_);
      if (ready_now(fd, POLLIN) && PQconsumeInput(conn_) != 1)
        co_return false;
      if (!ready_now(fd, POLLOUT)) {
        auto [ec] = co_await socket_->async_wait(asio::posix::stream_descriptor::wait_write,
                                                 asio::as_tuple(asio::use_awaitable));
        if (ec)
          co_return false;
      }
    }
  }

  // Waits until PQgetResult can answer without blocking; false when the link broke. The loop
  // registers each wait anew with the kernel, which reports a socket that is readable already at
  // once: an answer that came before the wait began is not missed, and no readiness check of our
  // own (a system call per wait) is needed.
  asio::awaitable<bool> result_ready() {
    while (PQisBusy(conn_)) {
      auto [ec] = co_await socket_->async_wait(asio::posix::stream_descriptor::wait_read,
                                               asio::as_tuple(asio::use_awaitable));
      if (ec)
        co_return false;
      if (PQconsumeInput(conn_) != 1)
        co_return false;
    }
    co_return true;
  }

  asio::awaitable<DbResult> exec_raw(const std::string& sql, const std::vector<DbParam>& params) {
    const ParamArrays p(params);
    bool sent = PQsendQueryParams(conn_, sql.c_str(), p.count(), p.types.data(), p.values.data(),
                                  nullptr, nullptr, 0) == 1;
    if (sent)
      sent = co_await flush();
    if (!sent) {
      drop();
      co_return std::unexpected(unavailable());
    }
    // One result, then the null that ends the statement's answers.
    std::optional<DbResult> out;
    for (;;) {
      const bool ready = co_await result_ready();
      if (!ready) {
        drop();
        co_return std::unexpected(unavailable());
      }
      PGresult* r = PQgetResult(conn_);
      if (!r)
        break;
      ResultGuard g{r};
      if (out)
        continue;
      const auto status = PQresultStatus(r);
      if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)
        out = rows_of(r);
      else
        out = std::unexpected(error_of(r, conn_));
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
      drop();
      co_return std::unexpected(unavailable());
    }
    co_return out ? std::move(*out) : DbResult(DbRows{});
  }

  // `stale` is set when the statement, prepared by an earlier request, failed in a way a change
  // of the schema since then explains: it is given up, and the caller may run the request again.
  // `gone` is set when the pipeline's first answer was the server ending the session (class 57P:
  // shut down, restarted, idle too long), which it sends before reading what came after: the
  // connection is dropped and nothing of the request ran.
  //
  // The caller and the statement run as one transaction without begin and commit: the server
  // makes everything up to a sync one transaction, committed at the sync, or rolled back there
  // when a statement failed (those after it are skipped). Two statements fewer for the server to
  // run, and a failed request leaves the connection idle, with nothing to roll back.
  asio::awaitable<DbResult> pipeline(const std::string& role, const std::string& claims,
                                     const std::string& sql, const std::vector<DbParam>& params,
                                     const std::string& checked, bool& stale, bool& gone) {
    if (PQenterPipelineMode(conn_) != 1) {
      drop();
      co_return std::unexpected(unavailable());
    }
    const CallerValues caller{claims.c_str(), role.c_str(), checked.c_str()};
    const ParamArrays p(params);
    // The statement runs prepared: under the name it already has on this connection, or prepared
    // now in the same round trip (parameters stay parameters either way).
    const bool cacheable = StatementCache::cacheable(sql);
    const std::string key = cacheable ? StatementCache::key_of(sql, p.types) : std::string();
    const std::string* known = cacheable ? statements_.find(key) : nullptr;
    const std::string name = known ? *known : cacheable ? statements_.next_name() : std::string();
    const bool preparing = cacheable && !known;
    const int caller_results = send_caller(conn_, caller_prepared_, caller);
    bool sent = caller_results > 0;
    if (sent && preparing)
      sent = PQsendPrepare(conn_, name.c_str(), sql.c_str(), p.count(), p.types.data()) == 1;
    if (sent && cacheable)
      sent = PQsendQueryPrepared(conn_, name.c_str(), p.count(), p.values.data(), nullptr, nullptr,
                                 0) == 1;
    else if (sent)
      sent = PQsendQueryParams(conn_, sql.c_str(), p.count(), p.types.data(), p.values.data(),
                               nullptr, nullptr, 0) == 1;
    sent = sent && PQpipelineSync(conn_) == 1;
    // Statements given up earlier are closed after the sync, in a transaction of their own, so
    // that closing them never decides the request's answer; skipped when the request failed,
    // they wait for the next.
    const std::size_t closes = std::min(statements_.closing().size(), kClosesPerRequest);
    for (std::size_t i = 0; sent && i < closes; ++i)
      sent = PQsendQueryParams(conn_, ("deallocate " + statements_.closing()[i]).c_str(), 0,
                               nullptr, nullptr, nullptr, nullptr, 0) == 1;
    if (sent && closes > 0)
      sent = PQpipelineSync(conn_) == 1;
    const int prepared_at = preparing ? caller_results : -1;
    const int statement_at = caller_results + (preparing ? 1 : 0);
    const int statements = statement_at + 1;
    bool flushed = false;
    if (sent)
      flushed = co_await flush();
    if (!flushed) {
      drop();
      co_return std::unexpected(unavailable());
    }
    // The loop's other requests go first; by then the answer is often in the socket and is read
    // without waiting on it.
    co_await asio::post(ex_, asio::use_awaitable);
    if (PQconsumeInput(conn_) != 1) {
      drop();
      co_return std::unexpected(unavailable());
    }
    // Each statement answers a result and a null, then comes the sync; the first failure is the
    // answer, skipped statements answer "aborted". A failure of the commit itself comes, with its
    // null, before the sync.
    PipelineAnswer answer;
    answer.rows_at = statement_at;
    bool broken = false;
    for (int i = 0; i < statements && !broken; ++i) {
      const auto r = co_await next_result();
      if (!r) {
        broken = true;
        break;
      }
      answer.take(i, r->r, conn_);
      broken = !co_await end_of_result();
    }
    if (!broken) {
      auto sync = co_await next_result();
      if (sync && PQresultStatus(sync->r) == PGRES_FATAL_ERROR) {
        answer.take(statements, sync->r, conn_);
        broken = !co_await end_of_result();
        if (!broken)
          sync = co_await next_result();
      }
      broken = broken || !sync || PQresultStatus(sync->r) != PGRES_PIPELINE_SYNC;
    }
    std::size_t closed = 0;
    if (!broken && closes > 0) {
      for (std::size_t i = 0; i < closes && !broken; ++i) {
        const auto r = co_await next_result();
        if (!r) {
          broken = true;
          break;
        }
        // Closed, or refused as not there to close; only the session's end is more than that.
        if (PQresultStatus(r->r) != PGRES_PIPELINE_ABORTED) {
          ++closed;
          const char* severity = PQresultErrorField(r->r, PG_DIAG_SEVERITY_NONLOCALIZED);
          answer.fatal = answer.fatal || (severity && (std::string_view(severity) == "FATAL" ||
                                                       std::string_view(severity) == "PANIC"));
        }
        broken = !co_await end_of_result();
      }
      if (!broken) {
        const auto sync = co_await next_result();
        broken = !sync || PQresultStatus(sync->r) != PGRES_PIPELINE_SYNC;
      }
    }
    if (broken || answer.fatal || PQexitPipelineMode(conn_) != 1 ||
        PQstatus(conn_) != CONNECTION_OK) {
      // A broken link, or the server ended the session: the database is not there for the
      // caller, and the connection is made again on next use.
      gone = answer.fatal && answer.failed_at == 0 && answer.failure->sqlstate.starts_with("57P");
      drop();
      co_return std::unexpected(unavailable());
    }
    caller_prepared_ = caller_prepared_ || answer.prepared(caller_results, 0);
    statements_.closed(closed);
    // The server keeps a statement prepared whatever becomes of the transaction around it.
    if (preparing && (answer.succeeded & (1U << static_cast<unsigned>(prepared_at))) != 0)
      statements_.add(key, name);
    if (answer.failure) {
      if (known && answer.failed_at == statement_at && may_be_stale(*answer.failure)) {
        statements_.forget(key);
        stale = true;
      }
      co_return std::unexpected(std::move(*answer.failure));
    }
    co_return std::move(answer.rows);
  }

  // The next result of the pipeline once it can be read without blocking; empty when the link
  // broke or libpq has none where one was due.
  asio::awaitable<std::optional<ResultGuard>> next_result() {
    const bool ready = co_await result_ready();
    if (!ready)
      co_return std::nullopt;
    PGresult* r = PQgetResult(conn_);
    if (!r)
      co_return std::nullopt;
    co_return std::optional<ResultGuard>(std::in_place, r);
  }

  // The null that ends a statement's results; false when the link broke.
  asio::awaitable<bool> end_of_result() {
    const bool ready = co_await result_ready();
    if (!ready)
      co_return false;
    PQclear(PQgetResult(conn_));
    co_return true;
  }

  asio::any_io_executor ex_;
  std::string conninfo_;
  std::atomic<std::int64_t>* unreachable_until_;
  pg_conn* conn_ = nullptr;
  std::optional<asio::posix::stream_descriptor> socket_;
  bool busy_ = false;
  // Whether this session has the request pipeline's caller statement prepared.
  bool caller_prepared_ = false;
  StatementCache statements_{kPreparedPerConnection};
};

// The request path's connections of one event loop to one database. Only the loop's own thread
// touches it.
class LoopPool {
 public:
  // The first request of the loop configures it.
  void configure(asio::any_io_executor ex, const std::string& conninfo, int size,
                 std::atomic<std::int64_t>* unreachable_until) {
    if (configured_)
      return;
    configured_ = true;
    ex_ = std::move(ex);
    conninfo_ = conninfo;
    size_ = static_cast<std::size_t>(size);
    unreachable_until_ = unreachable_until;
  }

  // A free connection, a new one while fewer than `size` are open, or the next one given back.
  asio::awaitable<LoopConnection*> acquire() {
    if (!free_.empty()) {
      LoopConnection* c = free_.back();
      free_.pop_back();
      co_return c;
    }
    if (conns_.size() < size_) {
      conns_.push_back(std::make_unique<LoopConnection>(ex_, conninfo_, unreachable_until_));
      co_return conns_.back().get();
    }
    Waiter w{asio::steady_timer(ex_, asio::steady_timer::time_point::max()), nullptr, *this};
    waiters_.push_back(&w);
    co_await w.timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return std::exchange(w.conn, nullptr);
  }

  void release(LoopConnection* c) {
    if (c->busy())
      c->drop();
    if (!waiters_.empty()) {
      Waiter* w = waiters_.front();
      waiters_.pop_front();
      w->conn = c;
      w->timer.cancel();
      return;
    }
    free_.push_back(c);
  }

  // Gives the sockets back to libpq and closes the connections.
  void shutdown() {
    for (auto& c : conns_)
      c->drop();
  }

 private:
  struct Waiter {
    asio::steady_timer timer;
    LoopConnection* conn;
    LoopPool& pool;
    // A waiter dropped before its turn (the loop shutting down) leaves the queue; one dropped
    // after it was handed a connection gives it back.
    ~Waiter() {
      if (conn) {
        pool.release(conn);
        return;
      }
      std::erase(pool.waiters_, this);
    }
  };

  bool configured_ = false;
  asio::any_io_executor ex_;
  std::string conninfo_;
  std::size_t size_ = 1;
  std::atomic<std::int64_t>* unreachable_until_ = nullptr;
  std::vector<std::unique_ptr<LoopConnection>> conns_;
  std::vector<LoopConnection*> free_;
  std::deque<Waiter*> waiters_;
};

// A connection of the calling loop, given back when the request is done with it (or abandoned).
class LoopLease {
 public:
  LoopLease(LoopPool& pool, LoopConnection* conn) : pool_(pool), conn_(conn) {}
  ~LoopLease() { pool_.release(conn_); }
  LoopLease(const LoopLease&) = delete;
  LoopLease& operator=(const LoopLease&) = delete;
  LoopConnection& operator*() const { return *conn_; }

 private:
  LoopPool& pool_;
  LoopConnection* conn_;
};

// The pools of one event loop, one for each database (the primary and a read replica), kept as a
// service of that loop so that their connections are closed with it (before its reactor goes).
class LoopPools : public asio::execution_context::service {
 public:
  // Asio finds a service by this member, under this name; its constructor does not throw.
  static inline asio::execution_context::id
      id;  // NOLINT(cert-err58-cpp,readability-identifier-naming)

  explicit LoopPools(asio::execution_context& ctx) : service(ctx) {}

  LoopPool& of(const void* database) {
    for (auto& [owner, pool] : pools_)
      if (owner == database)
        return *pool;
    return *pools_.emplace_back(database, std::make_unique<LoopPool>()).second;
  }

 private:
  // Services are shut down before any is destroyed, and the loop's descriptor service may go
  // first: the connections are closed now.
  void shutdown() override {
    for (auto& entry : pools_)
      entry.second->shutdown();
  }

  std::vector<std::pair<const void*, std::unique_ptr<LoopPool>>> pools_;
};

// The calling loop's pool of `database`, configured by the first request that runs on that loop.
LoopPool& loop_pool(const asio::any_io_executor& ex, const void* database,
                    const std::string& conninfo, int size,
                    std::atomic<std::int64_t>* unreachable_until) {
  auto& pools = asio::use_service<LoopPools>(asio::query(ex, asio::execution::context));
  LoopPool& pool = pools.of(database);
  pool.configure(ex, conninfo, size, unreachable_until);
  return pool;
}

}  // namespace

asio::awaitable<DbResult> Database::run_as(const std::string& role, const std::string& claims,
                                           const std::string& sql,
                                           const std::vector<DbParam>& params,
                                           const std::string& checked) {
  auto& pool = loop_pool(co_await asio::this_coro::executor, this, loop_conninfo_, loop_size_,
                         &unreachable_until_);
  LoopConnection* conn = co_await pool.acquire();
  LoopLease lease(pool, conn);
  auto result = co_await conn->run_as(role, claims, sql, params, checked);
  co_return result;
}

asio::awaitable<DbResult> Database::exec(const std::string& sql,
                                         const std::vector<DbParam>& params) {
  auto& pool = loop_pool(co_await asio::this_coro::executor, this, loop_conninfo_, loop_size_,
                         &unreachable_until_);
  LoopConnection* conn = co_await pool.acquire();
  LoopLease lease(pool, conn);
  auto result = co_await conn->exec(sql, params);
  co_return result;
}

Database::Database(const std::string& conninfo, int size, int statement_timeout_ms, int loops)
    : loop_size_(std::max(1, (size + std::max(1, loops) - 1) / std::max(1, loops))),
      pool_(static_cast<std::size_t>(size)) {
  std::string info =
      conninfo +
      " connect_timeout=3 application_name=lornavi-backend options='-c statement_timeout=" +
      std::to_string(statement_timeout_ms) + "'";
  // The request path's connections set the time zone at connect time, not with a statement of
  // their own (see Connection::ensure).
  loop_conninfo_ = conninfo + " application_name=lornavi-backend options='-c statement_timeout=" +
                   std::to_string(statement_timeout_ms) + " -c timezone=UTC'";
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
