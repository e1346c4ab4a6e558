// The gateway's PostgreSQL connections. The request path (reads and function calls) runs on
// connections in libpq's non-blocking mode, waited on by the event loop of the network thread
// that serves the request: no thread hand-off per request, and a slow statement holds only its own
// connection. Work of several dependent steps (auth, storage) runs blocking libpq calls on a pool
// of threads of its own, so that it never holds up the network threads either.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;

namespace lornavi::gateway {

struct DbError {
  std::string sqlstate;  // empty when the database could not be reached
  std::string message;
  std::string detail;
  std::string hint;
  bool unavailable() const { return sqlstate.empty(); }
};

using DbRow = std::vector<std::optional<std::string>>;
using DbRows = std::vector<DbRow>;
using DbResult = std::expected<DbRows, DbError>;

// A parameter: text, or SQL null; with a type oid (0 lets the server infer it).
struct DbParam {
  std::optional<std::string> value;
  unsigned oid = 0;
};

class Connection {
 public:
  // `unreachable_until` (steady clock, milliseconds) is shared by the connections of a pool: after
  // a failed connection attempt the others fail at once for a moment instead of each waiting for
  // its own attempt to time out, so that queued requests are answered in time.
  explicit Connection(std::string conninfo, std::atomic<std::int64_t>* unreachable_until = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects (again) when needed; false when the server cannot be reached.
  bool ensure();
  DbResult exec(const std::string& sql, const std::vector<DbParam>& params = {});
  DbResult exec_text(const std::string& sql, const std::vector<std::string>& params);

  // One transaction as a request role with its JWT claims: begin, claims and role, the
  // statement, commit, sent in one round trip. Rolled back on any error.
  DbResult run_as(const std::string& role, const std::string& claims, const std::string& sql,
                  const std::vector<DbParam>& params);
  // The same, with a step between the statement and the commit; when it returns false the
  // transaction is rolled back and the result is an error with state "XX001".
  DbResult run_as(const std::string& role, const std::string& claims, const std::string& sql,
                  const std::vector<DbParam>& params,
                  const std::function<bool(const DbRows&)>& before_commit);

 private:
  DbResult exec_raw(const std::string& sql, const std::vector<DbParam>& params);
  // Begin, claims and role, the statement and, with `commit`, the commit as one pipeline; the
  // statement's rows, or the first error (the transaction then stays open and aborted).
  DbResult pipeline(const std::string& role, const std::string& claims, const std::string& sql,
                    const std::vector<DbParam>& params, bool commit);

  std::string conninfo_;
  std::atomic<std::int64_t>* unreachable_until_;
  pg_conn* conn_ = nullptr;
  // Whether this session has the request pipeline's caller statement prepared.
  bool caller_prepared_ = false;
};

class Database {
 public:
  // `size` connections for the blocking pool, and `size` for the request path shared out among
  // the `loops` network threads (opened when needed): the database sees no more connections
  // than the pool size for each.
  Database(const std::string& conninfo, int size, int statement_timeout_ms, int loops = 1);
  ~Database();

  // One transaction as a request role with its JWT claims, as Connection::run_as, on a connection
  // of the calling event loop. Must be awaited on a single-threaded event loop (a network thread).
  // `checked`: what the argument check judged of the function the statement runs (JSON text), set
  // for the transaction as `lornavi.argument_check`; empty for every other request.
  boost::asio::awaitable<DbResult> run_as(const std::string& role, const std::string& claims,
                                          const std::string& sql,
                                          const std::vector<DbParam>& params,
                                          const std::string& checked = {});
  // One statement as the gateway's own role, outside any request transaction (catalogue reads),
  // on a connection of the calling event loop.
  boost::asio::awaitable<DbResult> exec(const std::string& sql, const std::vector<DbParam>& params);

  // Runs fn(Connection&) on the blocking pool and resumes the caller with its result.
  template <class F>
  auto run(F fn) -> boost::asio::awaitable<decltype(fn(std::declval<Connection&>()))> {
    using R = decltype(fn(std::declval<Connection&>()));
    co_return co_await boost::asio::co_spawn(
        pool_.get_executor(),
        [this, fn = std::move(fn)]() mutable -> boost::asio::awaitable<R> {
          Lease lease(*this);
          co_return fn(*lease.conn);
        },
        boost::asio::use_awaitable);
  }

 private:
  struct Lease {
    explicit Lease(Database& db);
    ~Lease();
    Database& db;
    Connection* conn;
  };
  std::atomic<std::int64_t> unreachable_until_{0};
  std::string loop_conninfo_;
  int loop_size_;
  std::vector<std::unique_ptr<Connection>> conns_;
  std::vector<Connection*> free_;
  std::mutex mutex_;
  std::condition_variable cv_;
  boost::asio::thread_pool pool_;
};

}  // namespace lornavi::gateway
