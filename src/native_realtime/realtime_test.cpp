#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "native_realtime/backend.hpp"
#include "native_realtime/connection.hpp"
#include "native_realtime/diagnostic_probe.hpp"
#include "native_realtime/protocol.hpp"
#include "native_realtime/realtime_state.hpp"
#include "runtime/testing/eventually.hpp"
#include "runtime/testing/local_servers.hpp"
#include "runtime/testing/manual_clock.hpp"
#include "runtime/tls_roots.hpp"

namespace lornavi::native_realtime {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using runtime::testing::eventually;
using runtime::testing::LocalWsServer;
using runtime::testing::WsPeer;

constexpr std::string_view kUser = "0F8FAD5B-d9cb-469f-a165-70867728950e";
constexpr std::string_view kKey = "sb_publishable_abcdefghijklmnop";
// How long a test waits in real time for work on sockets and threads before it reports a hang.
// Only a hang reaches it: on a busy machine such work may take seconds.
constexpr auto kHangLimit = std::chrono::seconds(120);

RealtimeSession session(std::string_view token = "tok.en-1") {
  return *validate_realtime_session(kUser, token, kKey);
}

TEST(RealtimeSessionRules, Validation) {
  struct Case {
    std::string user, token, key;
    bool valid;
  } cases[] = {
      {std::string(kUser), "a", std::string(kKey), true},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "A-z.0_9", "sb_publishable_", true},
      {"0f8fad5b-d9cb-469f-a165-70867728950", "a", std::string(kKey), false},    // 35 bytes
      {"0f8fad5b-d9cb-469f-a165-70867728950ef", "a", std::string(kKey), false},  // 37 bytes
      {"0f8fad5bd-9cb-469f-a165-70867728950e", "a", std::string(kKey), false},   // dash moved
      {"0f8fad5b-d9cb-469f-a165-70867728950g", "a", std::string(kKey), false},   // not hex
      {std::string(36, 'z'), "a", std::string(kKey), false},
      {std::string(kUser), "", std::string(kKey), false},
      {std::string(kUser), "a+b", std::string(kKey), false},
      {std::string(kUser), "a/b", std::string(kKey), false},
      {std::string(kUser), std::string(8000, 'a'), std::string(kKey), true},
      {std::string(kUser), std::string(8001, 'a'), std::string(kKey), false},
      {std::string(kUser), "a", "sb_publishable", false},                           // 14 bytes
      {std::string(kUser), "a", "sb_publishable_" + std::string(497, 'k'), true},   // 512
      {std::string(kUser), "a", "sb_publishable_" + std::string(498, 'k'), false},  // 513
      {std::string(kUser), "a", "sb_secret_abcdefghijklmn", false},
      {std::string(kUser), "a", "sb_publishable_a&b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_realtime_session(c.user, c.token, c.key).has_value(), c.valid)
        << c.user << " / " << c.token.substr(0, 20) << " / " << c.key.substr(0, 40);
  }
}

TEST(RealtimeSessionRules, ReplaceOnlyWhenChanged) {
  RealtimeState state;
  auto receiver = state.subscribe();
  EXPECT_FALSE(replace_realtime_session_if_changed(state, std::nullopt));
  EXPECT_TRUE(replace_realtime_session_if_changed(state, session()));
  EXPECT_TRUE(receiver.has_changed());
  receiver.borrow_and_update();
  EXPECT_FALSE(replace_realtime_session_if_changed(state, session()));
  EXPECT_FALSE(receiver.has_changed());
  EXPECT_TRUE(replace_realtime_session_if_changed(state, session("tok.en-2")));
  EXPECT_TRUE(replace_realtime_session_if_changed(state, std::nullopt));
}

TEST(RealtimeMessages, JoinAndHeartbeatByteForByte) {
  EXPECT_EQ(
      build_realtime_join_message(session()),
      R"({"event":"phx_join","join_ref":"1","payload":{"access_token":"tok.en-1","config":{)"
      R"("broadcast":{"ack":false,"self":false},"postgres_changes":[{"event":"INSERT",)"
      R"("filter":"user_id=eq.0F8FAD5B-d9cb-469f-a165-70867728950e","schema":"public",)"
      R"("table":"lq_notifications"},{"event":"INSERT","filter":)"
      R"("user_id=eq.0F8FAD5B-d9cb-469f-a165-70867728950e","schema":"public",)"
      R"("table":"lq_activity_alerts"}],"presence":{"enabled":false},"private":false}},)"
      R"("ref":"1","topic":"realtime:lornav-native-alerts:0F8FAD5B-d9cb-469f-a165-70867728950e"})");
  EXPECT_EQ(build_heartbeat_message("7"),
            R"({"event":"heartbeat","payload":{},"ref":"7","topic":"phoenix"})");
  EXPECT_EQ(realtime_address("https://abc.supabase.co", kKey),
            "wss://abc.supabase.co/realtime/v1/websocket?apikey=sb_publishable_abcdefghijklmnop"
            "&vsn=1.0.0");
  EXPECT_EQ(realtime_address("http://127.0.0.1:54321", "k"),
            "ws://127.0.0.1:54321/realtime/v1/websocket?apikey=k&vsn=1.0.0");
}

TEST(RealtimeMessages, Classification) {
  const std::string topic = realtime_topic(kUser);
  auto insert = [&](const std::string& table, const std::string& type, const std::string& schema,
                    const std::string& user) {
    return R"({"topic":")" + topic +
           R"(","event":"postgres_changes","payload":{"data":{"schema":")" + schema +
           R"(","type":")" + type + R"(","table":")" + table + R"(","record":{"user_id":")" + user +
           R"("}}}})";
  };
  const std::string user(kUser);
  struct Case {
    std::string message;
    bool joined;
    std::optional<std::string> pending;
    RealtimeSignal expected;
  } cases[] = {
      // heartbeat replies
      {R"({"topic":"phoenix","event":"phx_reply","ref":"3","payload":{"status":"ok"}})", true, "3",
       RealtimeSignal::heartbeat_ok},
      {R"({"topic":"phoenix","event":"phx_reply","ref":"3","payload":{"status":"error"}})", true,
       "3", RealtimeSignal::refused},
      {R"({"topic":"phoenix","event":"phx_reply","ref":"2","payload":{"status":"ok"}})", true, "3",
       RealtimeSignal::ignore},  // an older heartbeat
      {R"({"topic":"phoenix","event":"phx_reply","ref":"3","payload":{"status":"ok"}})", true,
       std::nullopt, RealtimeSignal::ignore},
      {R"({"topic":"phoenix","event":"phx_reply","ref":3,"payload":{"status":"ok"}})", true, "3",
       RealtimeSignal::ignore},  // a number is not the text ref
      // join replies and system messages
      {R"({"topic":")" + topic + R"(","event":"phx_reply","ref":"1","payload":{"status":"ok"}})",
       false, std::nullopt, RealtimeSignal::subscribed},
      {R"({"topic":")" + topic + R"(","event":"phx_reply","ref":"1","payload":{"status":"error"}})",
       false, std::nullopt, RealtimeSignal::refused},
      {R"({"topic":")" + topic + R"(","event":"phx_reply","ref":"1"})", false, std::nullopt,
       RealtimeSignal::refused},
      {R"({"topic":")" + topic + R"(","event":"phx_reply","ref":"5","payload":{"status":"ok"}})",
       false, std::nullopt, RealtimeSignal::ignore},
      {R"({"topic":")" + topic +
           R"(","event":"system","payload":{"status":"ok","extension":"postgres_changes"}})",
       false, std::nullopt, RealtimeSignal::subscribed},
      {R"({"topic":")" + topic +
           R"(","event":"system","payload":{"status":"ok","extension":"presence"}})",
       false, std::nullopt, RealtimeSignal::ignore},
      {R"({"topic":")" + topic + R"(","event":"system","payload":{"status":"timeout"}})", true,
       std::nullopt, RealtimeSignal::refused},
      {R"({"topic":")" + topic + R"(","event":"system","payload":{"status":"error"}})", true,
       std::nullopt, RealtimeSignal::refused},
      {R"({"topic":")" + topic + R"(","event":"phx_error","payload":{}})", true, std::nullopt,
       RealtimeSignal::refused},
      {R"({"topic":")" + topic + R"(","event":"phx_close"})", true, std::nullopt,
       RealtimeSignal::refused},
      {R"({"topic":")" + topic + R"(","event":"presence_state"})", true, std::nullopt,
       RealtimeSignal::ignore},
      // another topic, even with a case change of the user id
      {R"({"topic":"realtime:other","event":"phx_error"})", true, std::nullopt,
       RealtimeSignal::ignore},
      {R"({"topic":"realtime:lornav-native-alerts:0f8fad5b-d9cb-469f-a165-70867728950e","event":"phx_close"})",
       true, std::nullopt, RealtimeSignal::ignore},
      // inserts
      {insert("lq_activity_alerts", "INSERT", "public", user), true, std::nullopt,
       RealtimeSignal::inserted},
      {insert("lq_notifications", "INSERT", "public", user), true, std::nullopt,
       RealtimeSignal::inserted},
      {insert("lq_activity_alerts", "INSERT", "public", user), false, std::nullopt,
       RealtimeSignal::ignore},  // before the join is confirmed
      {insert("lq_activity_alerts", "UPDATE", "public", user), true, std::nullopt,
       RealtimeSignal::ignore},
      {insert("lq_jobs", "INSERT", "public", user), true, std::nullopt, RealtimeSignal::ignore},
      {insert("lq_notifications", "INSERT", "private", user), true, std::nullopt,
       RealtimeSignal::ignore},
      {insert("lq_notifications", "INSERT", "public", "someone-else"), true, std::nullopt,
       RealtimeSignal::ignore},
      // not what the listener expects at all
      {R"([1,2])", true, "2", RealtimeSignal::ignore},
      {R"("text")", true, "2", RealtimeSignal::ignore},
      {R"({"topic":")" + topic + R"(","event":"postgres_changes","payload":[]})", true,
       std::nullopt, RealtimeSignal::ignore},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> pending;
    if (c.pending)
      pending = *c.pending;
    EXPECT_EQ(classify_realtime_message(json::parse(c.message), session(), c.joined, pending),
              c.expected)
        << c.message;
  }
}

TEST(RealtimeLiveness, FourteenWholeSecondsAndNoMore) {
  auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  EXPECT_TRUE(connection_alive(t0 + 14999ms, false, t0, std::nullopt));
  EXPECT_FALSE(connection_alive(t0 + 15s, false, t0, std::nullopt));
  EXPECT_TRUE(connection_alive(t0 + 100s, true, t0, std::nullopt));  // joined: no join check
  EXPECT_TRUE(connection_alive(t0 + 100s, true, t0, t0 + 86s));
  EXPECT_FALSE(connection_alive(t0 + 100s, true, t0, t0 + 85s));
}

TEST(RealtimeBackoff, DoublesToSixtyAndRestartsAfterALongConnection) {
  Backoff backoff;
  std::vector<std::int64_t> delays;
  delays.reserve(9);
  for (int i = 0; i < 9; ++i)
    delays.push_back(backoff.next_delay(3).count());
  EXPECT_EQ(delays, (std::vector<std::int64_t>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
  EXPECT_EQ(backoff.next_delay(60).count(), 1);
  EXPECT_EQ(backoff.next_delay(59).count(), 2);
  backoff.reset();
  EXPECT_EQ(backoff.next_delay(0).count(), 1);
}

// ---- against a scripted realtime server ----

const std::string& user_topic() {
  static const std::string kTopic = realtime_topic(kUser);
  return kTopic;
}

std::string reply(std::string_view topic, std::string_view ref, std::string_view status) {
  return R"({"topic":")" + std::string(topic) + R"(","event":"phx_reply","ref":")" +
         std::string(ref) + R"(","payload":{"status":")" + std::string(status) + R"("}})";
}
std::string activity_insert() {
  return R"({"topic":")" + user_topic() +
         R"(","event":"postgres_changes","payload":{"data":{"schema":"public","type":"INSERT","table":"lq_activity_alerts","record":{"user_id":")" +
         std::string(kUser) + R"("}}}})";
}

class RealtimeConnection : public ::testing::Test {
 protected:
  // The program's timings on the manual clock (the connect limit bounds real network work and
  // stays 10 s of real time, room for a loaded machine).
  RealtimeSettings settings_for(const LocalWsServer& server) {
    RealtimeSettings s;
    s.origin = server.origin();
    s.clock = clock_;
    return s;
  }
  using DriveWhen = std::function<bool()>;
  // The clock may move from the start, or once the join has been confirmed (the confirmation
  // wakes the feed).
  static bool from_the_start() { return true; }
  DriveWhen once_joined() {
    return [this] { return wake_.has_stored(); };
  }
  // Joined, and every heartbeat sent so far (one per 25 s from the start) has been answered by
  // the server: the clock never runs ahead of an answer still on its way.
  DriveWhen once_answered(const std::atomic<int>& answered) {
    const auto start = clock_->now();
    const auto period = RealtimeSettings{}.heartbeat_period;
    return [this, start, period, &answered] {
      const auto sent = (clock_->now() - start) / period;
      return wake_.has_stored() && answered.load() >= sent;
    };
  }
  // Runs one connection on a strand. Once `drive_when` holds, the clock moves from one liveness
  // tick (every 5 s from the join) to the next whenever the connection sleeps until it; without
  // it, the connection must end by itself. Returns how long it lasted on the clock.
  runtime::Clock::duration run(const RealtimeSettings& settings, const DriveWhen& drive_when) {
    const auto start = clock_->now();
    auto strand = asio::make_strand(io_);
    auto done = asio::co_spawn(strand, run_realtime_connection(session(), wake_, settings),
                               asio::use_future);
    auto tick = start;
    const auto give_up = std::chrono::steady_clock::now() + kHangLimit;
    while (done.wait_for(0s) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > give_up || clock_->now() - start > 10min) {
        ADD_FAILURE() << "the connection did not end";
        break;
      }
      if (drive_when && drive_when() &&
          clock_->wait_for_sleeper_until(tick + settings.liveness_period, 20ms)) {
        // Messages already on their way are read before time moves on: each round through the
        // connection's strand lets the worker look at the sockets once more.
        for (int round = 0; round < 3; ++round) {
          std::promise<void> passed;
          asio::post(strand, [&passed] { passed.set_value(); });
          passed.get_future().wait();
        }
        tick += settings.liveness_period;
        clock_->advance(tick - clock_->now());
      }
    }
    EXPECT_EQ(done.wait_for(kHangLimit), std::future_status::ready);
    return clock_->now() - start;
  }
  // Moves the clock to `moment` once a task sleeps until it.
  void step_to(runtime::Clock::time_point moment) {
    ASSERT_TRUE(clock_->wait_for_sleeper_until(moment));
    clock_->advance(moment - clock_->now());
  }
  void SetUp() override {
    worker_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    work_.reset();
    io_.stop();
    worker_.join();
  }

  std::shared_ptr<runtime::testing::ManualClock> clock_ =
      std::make_shared<runtime::testing::ManualClock>();
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      asio::make_work_guard(io_)};
  std::thread worker_;
  alerts::AlertWake wake_;
};

// (g++ 12 miscompiles co_await inside a loop condition; keep it in the body.)
asio::awaitable<void> drain_until_closed(WsPeer& peer) {
  for (;;) {
    auto message = co_await peer.receive();
    if (!message)
      co_return;
  }
}

// Answers heartbeats with "ok" until `count` have been answered (counted in `answered`), skipping
// other messages; false when the connection ended first.
asio::awaitable<bool> answer_heartbeats(WsPeer& peer, int count, std::atomic<int>& answered) {
  while (answered < count) {
    auto message = co_await peer.receive();
    if (!message)
      co_return false;
    auto parsed = json::parse(*message).as_object();
    if (parsed["event"] == "heartbeat") {
      co_await peer.send_text(reply("phoenix", parsed["ref"].as_string(), "ok"));
      ++answered;
    }
  }
  co_return true;
}

TEST_F(RealtimeConnection, JoinsConfirmsWakesAndKeepsHeartbeatsAnswered) {
  std::atomic<int> heartbeats{0};
  std::atomic<int> pongs{0};
  LocalWsServer server([&](WsPeer& peer) -> asio::awaitable<void> {
    auto join = co_await peer.receive();
    co_await peer.send_text(reply(user_topic(), "1", "ok"));
    co_await peer.send_text(activity_insert());
    co_await peer.send_ping("are you there");
    // Answer three heartbeats, then close.
    if (!co_await answer_heartbeats(peer, 3, heartbeats))
      co_return;
    pongs = peer.pongs();
    co_await peer.close();
  });
  auto lasted = run(settings_for(server), once_answered(heartbeats));
  EXPECT_GE(lasted, 75s);  // three heartbeats, 25 s apart
  EXPECT_EQ(heartbeats.load(), 3);
  EXPECT_EQ(pongs.load(), 1);  // the ping was answered and the connection stayed
  auto received = server.received();
  ASSERT_GE(received.size(), 4u);
  EXPECT_EQ(received[0], build_realtime_join_message(session()));
  EXPECT_EQ(received[1], build_heartbeat_message("2"));
  EXPECT_EQ(received[2], build_heartbeat_message("3"));
  // The confirmation and the insert each woke the feed; the wakes collapsed into one.
  EXPECT_TRUE(wake_.has_stored());
}

TEST_F(RealtimeConnection, EndsWhenTheServerMisbehaves) {
  using Script = std::function<asio::awaitable<void>(WsPeer&)>;
  struct Case {
    const char* name;
    Script script;
    // When the liveness check ends it, on the clock, moving once the case is ready; none: the
    // connection ends by itself.
    std::optional<runtime::Clock::duration> ended_at;
    bool after_the_join = false;
  } cases[] = {
      // The check 15 s after the join finds it unconfirmed.
      {"join never confirmed",
       [](WsPeer& peer) -> asio::awaitable<void> { co_await drain_until_closed(peer); }, 15s,
       false},
      // The heartbeat of 25 s is 15 s old at the check of 40 s.
      {"heartbeats stop being answered",
       [](WsPeer& peer) -> asio::awaitable<void> {
         co_await peer.receive();
         co_await peer.send_text(reply(user_topic(), "1", "ok"));
         co_await drain_until_closed(peer);
       },
       40s, true},
      {"join refused",
       [](WsPeer& peer) -> asio::awaitable<void> {
         co_await peer.receive();
         co_await peer.send_text(reply(user_topic(), "1", "error"));
         co_await drain_until_closed(peer);
       }},
      {"binary message",
       [](WsPeer& peer) -> asio::awaitable<void> {
         co_await peer.receive();
         co_await peer.send_binary("\x01\x02");
         co_await drain_until_closed(peer);
       }},
      {"text that is not JSON",
       [](WsPeer& peer) -> asio::awaitable<void> {
         co_await peer.receive();
         co_await peer.send_text("{oops");
         co_await drain_until_closed(peer);
       }},
      {"oversized message",
       [](WsPeer& peer) -> asio::awaitable<void> {
         co_await peer.receive();
         co_await peer.send_text(std::string(65537, ' '));
         co_await drain_until_closed(peer);
       }},
      {"close",
       [](WsPeer& peer) -> asio::awaitable<void> {
         co_await peer.receive();
         co_await peer.close();
       }},
      {"channel error",
       [](WsPeer& peer) -> asio::awaitable<void> {
         co_await peer.receive();
         co_await peer.send_text(reply(user_topic(), "1", "ok"));
         co_await peer.send_text(R"({"topic":")" + user_topic() + R"(","event":"phx_error"})");
         co_await drain_until_closed(peer);
       }},
  };
  for (const auto& c : cases) {
    LocalWsServer server(c.script);
    DriveWhen drive_when;
    if (c.ended_at)
      drive_when = c.after_the_join ? once_joined() : DriveWhen(from_the_start);
    auto lasted = run(settings_for(server), drive_when);
    EXPECT_EQ(lasted, c.ended_at.value_or(0s)) << c.name;
    EXPECT_EQ(server.connections(), 1) << c.name;
  }
}

TEST_F(RealtimeConnection, MessageJustUnderTheLimitIsRead) {
  LocalWsServer server([](WsPeer& peer) -> asio::awaitable<void> {
    co_await peer.receive();
    std::string padded = R"({"topic":"x","event":"y","pad":")";
    padded += std::string(65536 - padded.size() - 2, 'p');
    padded += "\"}";
    co_await peer.send_text(padded);
    co_await peer.send_text(reply(user_topic(), "1", "ok"));
    co_await peer.close();
  });
  run(settings_for(server), {});
  EXPECT_TRUE(wake_.has_stored());  // the confirmation after the big message got through
}

TEST_F(RealtimeConnection, SupervisorReconnectsWithBackoffAndFollowsTheSession) {
  std::atomic<int> attempts{0};
  LocalWsServer server([&](WsPeer& peer) -> asio::awaitable<void> {
    ++attempts;
    co_await peer.receive();
    co_await peer.close();  // every connection ends at once
  });
  RealtimeState state;
  auto supervisor = asio::co_spawn(
      asio::make_strand(io_),
      realtime_supervisor_task(state.subscribe(), wake_, settings_for(server)), asio::use_future);
  // No session, no connection.
  EXPECT_FALSE(eventually([&] { return server.connections() > 0; }, 300ms));

  replace_realtime_session_if_changed(state, session());
  ASSERT_TRUE(eventually([&] { return attempts == 1; }));
  // Delays of 1, 2, 4, 8 s; the attempts themselves take no time on the clock.
  int expected = 1;
  for (auto delay : {1s, 2s, 4s, 8s}) {
    const auto ended = clock_->now();
    ASSERT_TRUE(clock_->wait_for_sleeper_until(ended + delay)) << delay.count();
    clock_->advance(delay - 1ms);
    ASSERT_TRUE(clock_->wait_for_sleeper_until(ended + delay)) << delay.count();  // still waiting
    EXPECT_EQ(attempts, expected) << delay.count();
    clock_->advance(1ms);
    ++expected;
    ASSERT_TRUE(eventually([&] { return attempts == expected; })) << delay.count();
  }

  // A new token connects at once, without waiting out the back-off (16 s by now).
  auto before = server.connections();
  const auto now = clock_->now();
  ASSERT_TRUE(clock_->wait_for_sleeper_until(now + 16s));
  replace_realtime_session_if_changed(state, session("tok.en-2"));
  EXPECT_TRUE(eventually([&] { return server.connections() > before; }));
  EXPECT_EQ(clock_->now(), now);
  // That connection ends at once too; the count starts again at 1 s.
  ASSERT_TRUE(clock_->wait_for_sleeper_until(now + 1s));

  // Signed out: no more connections, however long the clock runs.
  replace_realtime_session_if_changed(state, std::nullopt);
  ASSERT_TRUE(eventually([&] { return clock_->deadlines().empty(); }));
  auto settled = server.connections();
  clock_->advance(10min);
  EXPECT_FALSE(eventually([&] { return server.connections() > settled; }, 300ms));
}

TEST_F(RealtimeConnection, SessionChangeDropsARunningConnectionAtOnce) {
  std::atomic<int> live{0};
  LocalWsServer server([&](WsPeer& peer) -> asio::awaitable<void> {
    ++live;
    co_await peer.receive();
    co_await peer.send_text(reply(user_topic(), "1", "ok"));
    for (;;) {
      auto m = co_await peer.receive();
      if (!m)
        break;
      auto parsed = json::parse(*m).as_object();
      co_await peer.send_text(reply("phoenix", parsed["ref"].as_string(), "ok"));
    }
    --live;
  });
  RealtimeState state;
  auto supervisor = asio::co_spawn(
      asio::make_strand(io_),
      realtime_supervisor_task(state.subscribe(), wake_, settings_for(server)), asio::use_future);
  const auto joined_at = clock_->now();
  replace_realtime_session_if_changed(state, session());
  ASSERT_TRUE(eventually([&] { return live.load() == 1 && wake_.has_stored(); }));
  // Joined and heartbeating: the heartbeat of 25 s has reached the server.
  for (auto tick = 5s; tick <= 25s; tick += 5s)
    step_to(joined_at + tick);
  ASSERT_TRUE(eventually([&] { return server.received().size() >= 2; }));
  const auto dropped_at = clock_->now();
  replace_realtime_session_if_changed(state, std::nullopt);
  EXPECT_TRUE(eventually([&] { return live.load() == 0; }));
  EXPECT_EQ(clock_->now(), dropped_at);  // no timer was needed
  EXPECT_EQ(server.connections(), 1);
}

// ---- over TLS, against a server whose certificate a test authority issued ----

class RealtimeOverTls : public RealtimeConnection {
 protected:
  // The server's address by name, so that the name is sent (SNI) and checked.
  static std::string named_origin(const LocalWsServer& server) {
    return "https://localhost:" + std::to_string(server.port());
  }

  runtime::testing::TestCertificate authority_ = runtime::testing::make_test_authority();
};

TEST_F(RealtimeOverTls, JoinsAndKeepsHeartbeatsAnsweredWhenTheAuthorityIsTrusted) {
  std::atomic<int> heartbeats{0};
  std::atomic<int> pongs{0};
  LocalWsServer server(
      [&](WsPeer& peer) -> asio::awaitable<void> {
        co_await peer.receive();
        co_await peer.send_text(reply(user_topic(), "1", "ok"));
        co_await peer.send_ping("p");
        if (!co_await answer_heartbeats(peer, 2, heartbeats))
          co_return;
        pongs = peer.pongs();
        co_await peer.close();
      },
      runtime::testing::server_tls_context(
          runtime::testing::issue_test_certificate(authority_, "DNS:localhost")));
  auto settings = settings_for(server);
  settings.origin = named_origin(server);
  settings.tls = runtime::testing::client_tls_context(authority_);
  // The second heartbeat goes out only if the first one's answer came through in time.
  run(settings, once_answered(heartbeats));
  EXPECT_EQ(heartbeats.load(), 2);
  EXPECT_EQ(pongs.load(), 1);
  auto received = server.received();
  ASSERT_GE(received.size(), 3u);
  EXPECT_EQ(received[0], build_realtime_join_message(session()));
  EXPECT_EQ(received[1], build_heartbeat_message("2"));
  EXPECT_EQ(received[2], build_heartbeat_message("3"));
  EXPECT_TRUE(wake_.has_stored());
  EXPECT_EQ(server.server_names(), std::vector<std::string>{"localhost"});
}

TEST_F(RealtimeOverTls, RefusesServersItCannotVerify) {
  auto confirm = [](WsPeer& peer) -> asio::awaitable<void> {
    co_await peer.receive();
    co_await peer.send_text(reply(user_topic(), "1", "ok"));
    co_await drain_until_closed(peer);
  };
  struct Case {
    const char* name;
    std::shared_ptr<asio::ssl::context> server_tls;  // none: a plain ws server
    std::shared_ptr<asio::ssl::context> trusted;     // none: the built-in public roots
  } cases[] = {
      {"built-in roots only",
       runtime::testing::server_tls_context(runtime::testing::issue_test_certificate(authority_)),
       nullptr},
      {"another authority",
       runtime::testing::server_tls_context(runtime::testing::issue_test_certificate(authority_)),
       runtime::testing::client_tls_context(runtime::testing::make_test_authority())},
      {"certificate for another host",
       runtime::testing::server_tls_context(
           runtime::testing::issue_test_certificate(authority_, "DNS:backend.example")),
       runtime::testing::client_tls_context(authority_)},
      {"plain server behind a wss address", nullptr,
       runtime::testing::client_tls_context(authority_)},
  };
  for (const auto& c : cases) {
    LocalWsServer server(confirm, c.server_tls);
    auto settings = settings_for(server);
    settings.origin = named_origin(server);
    settings.tls = c.trusted;
    // Refused during the handshake, not timed out by the connect limit: the limit lies far
    // beyond the time run() waits for the connection to end, so only a refusal ends it in time.
    settings.connect_timeout =
        10 * std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit);
    run(settings, {});
    EXPECT_EQ(server.accepted(), 1) << c.name;
    EXPECT_EQ(server.connections(), 0) << c.name;
    EXPECT_TRUE(server.received().empty()) << c.name;
    EXPECT_FALSE(wake_.has_stored()) << c.name;
  }
}

TEST_F(RealtimeOverTls, DiagnosticProbeTrustsOnlyItsRootsAndFailsOnTextThatIsNotJson) {
  auto answer_after = [](const std::string& first) {
    return [first](WsPeer& peer) -> asio::awaitable<void> {
      co_await peer.receive();
      co_await peer.send_text(first);
      co_await peer.send_text(R"({"topic":"phoenix","event":"phx_reply","ref":")" +
                              std::string(kDiagnosticHeartbeatRef) +
                              R"(","payload":{"status":"ok"}})");
      co_await drain_until_closed(peer);
    };
  };
  const std::string skipped = R"({"topic":"phoenix","event":"presence"})";
  auto certificate = runtime::testing::issue_test_certificate(authority_, "DNS:localhost");
  struct Case {
    const char* name;
    LocalWsServer::Script script;
    std::shared_ptr<asio::ssl::context> trusted;  // none: the built-in public roots
    bool passes;
  } cases[] = {
      {"trusted authority", answer_after(skipped), runtime::testing::client_tls_context(authority_),
       true},
      {"built-in roots only", answer_after(skipped), nullptr, false},
      {"text that is not JSON before the reply", answer_after("{oops"),
       runtime::testing::client_tls_context(authority_), false},
  };
  for (const auto& c : cases) {
    LocalWsServer server(c.script, runtime::testing::server_tls_context(certificate));
    RealtimeSettings settings;
    settings.origin = named_origin(server);
    settings.tls = c.trusted;
    // The probe's limit is on the manual clock, which stays put: an outcome is never the
    // limit's. The network work it bounds gets as much real time, ten times the hang limit.
    settings.clock = clock_;
    auto probe = [&]() -> asio::awaitable<bool> {
      co_return co_await probe_realtime_heartbeat(
          *validate_realtime_session(kDiagnosticUserId, kDiagnosticAccessToken, kKey), settings,
          settings.clock->now() + 10 * kHangLimit);
    };
    auto done = asio::co_spawn(asio::make_strand(io_), probe(), asio::use_future);
    ASSERT_EQ(done.wait_for(kHangLimit), std::future_status::ready) << c.name;
    EXPECT_EQ(done.get(), c.passes) << c.name;
  }
}

}  // namespace
}  // namespace lornavi::native_realtime
