#include "backend/gateway/replica.hpp"

#include <algorithm>
#include <array>
#include <iostream>

namespace lornavi::gateway {
namespace {

// A replica's copy may lag the primary by a moment, so a name belongs here only when no page
// reads it right after a write of its own that the read must show.
//
// The board: other organisations' open listings; the owner's own list ("Only my listings",
// lq_exchange_rows) and a listing's detail (lq_listings) stay on the primary, since a page opens
// them right after publishing or closing.
constexpr std::array<std::string_view, 1> kReplicaRelations{"lq_exchange_listings"};

// The alert feed and the inbox are polled, and a page drops a row it marked read itself; the
// verification summary changes only with a reviewer's decision. The member card
// (lq_member_profile) stays on the primary: the profile editor takes from it the version its
// next save must name.
constexpr std::array<std::string_view, 3> kReplicaFunctions{"lq_alert_feed", "lq_notifications",
                                                            "lq_verification_summary"};

// Errors after which the primary is asked instead: the replica could not be reached, or it
// cancelled the read because replaying the primary's changes needed the rows (a standby's
// "conflict with recovery").
bool replica_failed(const DbError& e) {
  return e.unavailable() || e.sqlstate == "40001";
}

}  // namespace

bool replica_may_read_relation(std::string_view relation) {
  return std::ranges::find(kReplicaRelations, relation) != kReplicaRelations.end();
}

bool replica_may_run_function(std::string_view function) {
  return std::ranges::find(kReplicaFunctions, function) != kReplicaFunctions.end();
}

ReadReplica::ReadReplica(const std::string& conninfo, int size, int statement_timeout_ms, int loops)
    : db_(conninfo, size, statement_timeout_ms, loops) {}

boost::asio::awaitable<std::optional<DbResult>> ReadReplica::run_as(
    const std::string& role, const std::string& claims, const std::string& sql,
    const std::vector<DbParam>& params) {
  DbResult rows = co_await db_.run_as(role, claims, sql, params);
  if (!rows && replica_failed(rows.error())) {
    if (!away_.exchange(true))
      std::cerr << "lornavi-backend: the read replica gives no answer (" << rows.error().message
                << "); its reads go to the primary until it answers again\n";
    co_return std::nullopt;
  }
  if (away_.exchange(false))
    std::cerr << "lornavi-backend: the read replica answers again; its reads go to it\n";
  co_return rows;
}

boost::asio::awaitable<DbResult> run_read(Database& primary, ReadReplica* replica, bool listed,
                                          const std::string& role, const std::string& claims,
                                          const std::string& sql,
                                          const std::vector<DbParam>& params,
                                          const std::string& checked) {
  if (replica && listed && checked.empty()) {
    std::optional<DbResult> rows = co_await replica->run_as(role, claims, sql, params);
    if (rows)
      co_return std::move(*rows);
  }
  DbResult rows = co_await primary.run_as(role, claims, sql, params, checked);
  co_return rows;
}

}  // namespace lornavi::gateway
