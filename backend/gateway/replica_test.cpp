#include "backend/gateway/replica.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace lornavi::gateway {
namespace {

// A read that a page makes right after its own write must never be routed to a copy that may lag:
// the board's own-listing list and detail, the workspace, the ledgers and every writing call stay
// on the primary, while the board and the polled feeds may go to the replica.
TEST(Replica, OnlyReadsThatNeedNotSeeTheCallersWritesMayGoThere) {
  struct Case {
    std::string_view name;
    bool relation;
    bool replica;
  };
  const Case cases[] = {
      {"lq_exchange_listings", true, true},
      {"lq_alert_feed", false, true},
      {"lq_notifications", false, true},
      {"lq_verification_summary", false, true},
      // Read right after the caller's own publish, close or save.
      {"lq_exchange_rows", true, false},
      {"lq_listings", true, false},
      {"lq_member_profile", false, false},
      {"lq_workspace_read", false, false},
      // Ledgers, jobs, deals.
      {"lq_ai_wallets", true, false},
      {"lq_jobs", true, false},
      {"lq_job_list", false, false},
      {"lq_messages", true, false},
      {"lq_bids", true, false},
      // Writes, and a relation name used as a function name or the reverse.
      {"lq_publish_draft", false, false},
      {"lq_alert_read", false, false},
      {"lq_notification_read", false, false},
      {"lq_notifications", true, false},
      {"lq_exchange_listings", false, false},
      // Near misses of listed names.
      {"lq_exchange_listings_all", true, false},
      {"LQ_EXCHANGE_LISTINGS", true, false},
      {"", true, false},
  };
  for (const auto& c : cases) {
    const bool routed =
        c.relation ? replica_may_read_relation(c.name) : replica_may_run_function(c.name);
    EXPECT_EQ(routed, c.replica) << (c.relation ? "relation " : "function ") << c.name;
  }
}

}  // namespace
}  // namespace lornavi::gateway
