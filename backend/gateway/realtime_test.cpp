#include "backend/gateway/realtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using lornavi::gateway::PushTexts;

// A change's pushes are shared between sockets only when everything that differs between them
// is equal; a wrong hit would hand one socket another's topic or binding ids.
TEST(PushTexts, SharesATextOnlyForTheSameKey) {
  PushTexts texts;
  int made = 0;
  const auto make = [&](const std::string& key) {
    return texts.get(key, [&] {
      ++made;
      return "text of " + key;
    });
  };
  const auto first = make("1+1\nrealtime:a\n[1]");
  EXPECT_EQ(make("1+1\nrealtime:a\n[1]"), first);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(*make("1+1\nrealtime:a\n[2]"), "text of 1+1\nrealtime:a\n[2]");
  EXPECT_EQ(made, 2);
  // Past the variants it keeps, every key still gets its own text.
  for (int i = 0; i < 40; ++i) {
    const std::string key = "2-\nrealtime:" + std::to_string(i) + "\n[1]";
    EXPECT_EQ(*make(key), "text of " + key);
    EXPECT_EQ(*make(key), "text of " + key);
  }
  EXPECT_EQ(made, 2 + 14 + 2 * 26);
}

namespace {

using lornavi::gateway::Change;
using lornavi::gateway::RealtimeHub;
using lornavi::gateway::RealtimeSink;

// A session stand-in on one event loop: counts the changes, writes and drops it is handed, and
// whether each came on its own loop.
class FakeSink : public RealtimeSink {
 public:
  explicit FakeSink(boost::asio::io_context& loop) : loop_(loop), executor_(loop.get_executor()) {}
  const boost::asio::any_io_executor& executor() const override { return executor_; }
  void on_change(const Change& change, PushTexts& /*texts*/) override {
    ids.push_back(std::string(change.record.at("id").as_string()));
    off_loop += loop_.get_executor().running_in_this_thread() ? 0 : 1;
  }
  void send_queued(lornavi::gateway::SendBatch* /*batch*/) override {
    ++writes;
    off_loop += loop_.get_executor().running_in_this_thread() ? 0 : 1;
  }
  void drop_connection() override { ++dropped; }

  std::vector<std::string> ids;
  int writes = 0;
  int off_loop = 0;
  int dropped = 0;

 private:
  boost::asio::io_context& loop_;
  boost::asio::any_io_executor executor_;
};

std::shared_ptr<const Change> change_for(const std::string& user, const std::string& id) {
  auto c =
      lornavi::gateway::parse_change(R"({"schema":"public","table":"lq_notifications",)"
                                     R"("type":"INSERT","commit_timestamp":"t","record":{"id":")" +
                                     id + R"(","user_id":")" + user + R"("}})");
  return std::make_shared<const Change>(std::move(*c));
}

}  // namespace

// Sinks on two loops, registered (as sessions do) on their own loop: a change reaches exactly
// the sinks of the row's user, once each, on their loop; changes that arrive before the loop
// gets to them are written once per sink; removed and anonymous sinks get nothing; a lost
// database link ends every tracked sink.
TEST(RealtimeHub, HandsAChangeToItsUsersSinksOnTheirOwnLoops) {
  RealtimeHub hub("");
  boost::asio::io_context one, two;
  const auto on = [](boost::asio::io_context& loop, auto&& step) {
    boost::asio::post(loop, step);
    loop.restart();
    loop.run();
  };
  auto mine_one = std::make_shared<FakeSink>(one);
  auto mine_two = std::make_shared<FakeSink>(two);
  auto both_users = std::make_shared<FakeSink>(two);
  auto yours = std::make_shared<FakeSink>(one);
  auto anonymous = std::make_shared<FakeSink>(two);
  auto gone = std::make_shared<FakeSink>(one);
  on(one, [&] {
    hub.track(mine_one);
    hub.add("me", mine_one);
    hub.add("me", mine_one);  // a second channel of the same user
    hub.add("you", yours);
    hub.add("me", gone);
    hub.remove(gone.get());
  });
  on(two, [&] {
    hub.add("me", mine_two);
    hub.add("you", both_users);
    hub.add("me", both_users);
    hub.track(anonymous);
  });

  hub.dispatch(change_for("me", "row-1"));
  hub.dispatch(change_for("you", "row-2"));
  hub.dispatch(change_for("nobody", "row-3"));
  auto no_user = std::make_shared<Change>(*change_for("me", "row-4"));
  no_user->record.erase("user_id");
  hub.dispatch(no_user);
  for (auto* loop : {&one, &two}) {
    loop->restart();
    loop->run();
  }

  const std::vector<std::pair<std::shared_ptr<FakeSink>, std::vector<std::string>>> expected = {
      {mine_one, {"row-1"}}, {mine_two, {"row-1"}}, {both_users, {"row-1", "row-2"}},
      {yours, {"row-2"}},    {anonymous, {}},       {gone, {}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].first->ids, expected[i].second) << "sink " << i;
    EXPECT_EQ(expected[i].first->writes, expected[i].second.empty() ? 0 : 1) << "sink " << i;
    EXPECT_EQ(expected[i].first->off_loop, 0) << "sink " << i;
  }

  // A change dispatched after a step is taken gets a step (and a write) of its own.
  hub.dispatch(change_for("you", "row-5"));
  two.restart();
  two.run();
  EXPECT_EQ(both_users->ids, (std::vector<std::string>{"row-1", "row-2", "row-5"}));
  EXPECT_EQ(both_users->writes, 2);
  one.restart();
  one.run();
  EXPECT_EQ(yours->writes, 2);
  EXPECT_EQ(mine_one->writes, 1);

  hub.drop_all();
  for (auto* loop : {&one, &two}) {
    loop->restart();
    loop->run();
  }
  for (const auto& sink : {mine_one, mine_two, both_users, yours, anonymous})
    EXPECT_EQ(sink->dropped, 1);
  EXPECT_EQ(gone->dropped, 0);
}
