// Reads served by a streaming replica of the database. Only the reads named here go there: those
// that need not see the caller's own writes (the exchange board, the alert feed and the inbox, the
// organisation's public verification summary). Everything else — the workspace, the ledgers,
// jobs, deals, auth, every call that writes and every read a page makes right after its own
// write — stays on the primary. Without a replica every read goes to the primary.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "backend/gateway/db.hpp"

namespace lornavi::gateway {

// Whether a replica may serve a read of the /rest/v1 relation or a call of the /rest/v1/rpc
// function of this name.
bool replica_may_read_relation(std::string_view relation);
bool replica_may_run_function(std::string_view function);

// The replica's connections, and whether it could be reached last time (so that losing it and
// getting it back are each logged once).
class ReadReplica {
 public:
  ReadReplica(const std::string& conninfo, int size, int statement_timeout_ms, int loops);

  // As Database::run_as on the replica; the replica's answer, or nothing when it could not give
  // one (unreachable, or the statement cancelled by the replay of the primary's changes).
  boost::asio::awaitable<std::optional<DbResult>> run_as(const std::string& role,
                                                         const std::string& claims,
                                                         const std::string& sql,
                                                         const std::vector<DbParam>& params);

 private:
  Database db_;
  std::atomic<bool> away_{false};
};

// A request's read as Database::run_as: on the replica when there is one, `listed` says it may
// serve the read and no argument check was judged for it; on the primary otherwise and whenever
// the replica gives no answer.
boost::asio::awaitable<DbResult> run_read(Database& primary, ReadReplica* replica, bool listed,
                                          const std::string& role, const std::string& claims,
                                          const std::string& sql,
                                          const std::vector<DbParam>& params,
                                          const std::string& checked = {});

}  // namespace lornavi::gateway
