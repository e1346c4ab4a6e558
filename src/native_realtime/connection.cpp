/*
 * Keeps one realtime WebSocket connection per watched session, and retries or replaces it as
 * needed. The supervisor races each connection against a session change. A connection opens the
 * socket and sends the join, then races read_messages against keep_alive, which share one
 * ConnectionState and the socket. Whichever task ends first makes the || operator cancel the
 * other, and each closes the socket on exit. Confirmations and inserts wake the alert feed. An
 * unanswered join or heartbeat ends the connection, and the supervisor reconnects after a
 * back-off.
 */
#include "native_realtime/connection.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "native_realtime/backend.hpp"
#include "native_realtime/protocol.hpp"
#include "native_realtime/realtime_socket.hpp"
#include "runtime/tls_roots.hpp"

namespace lornavi::native_realtime {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using Clock = runtime::Clock;
using namespace asio::experimental::awaitable_operators;

// A heartbeat awaiting its reply: the ref the reply must carry and when its wait began.
struct PendingHeartbeat {
  std::string ref;
  Clock::time_point sent_at;
};

// Per connection; touched only from the connection's strand.
struct ConnectionState {
  bool joined = false;
  Clock::time_point join_sent_at;
  // Raised before each heartbeat is sent, so the first heartbeat's ref is "2".
  std::uint64_t heartbeat_counter = 1;
  // Set while a heartbeat reply is awaited. A matching reply clears it, and the next heartbeat
  // replaces it.
  std::optional<PendingHeartbeat> pending;
};

// Closes the socket when the scope ends, however it ends.
struct CloseOnExit {
  runtime::WebSocket& socket;
  ~CloseOnExit() { socket.close_socket(); }
};

// Sends one message within the limit; on failure or at the limit the socket is closed.
asio::awaitable<bool> send_within(runtime::WebSocket& socket, std::string text,
                                  const RealtimeSettings& settings) {
  // The lambda's completion only says that it finished in time, so the write result is kept in
  // write_ec. Success needs both.
  boost::system::error_code write_ec;
  auto write = [&]() -> asio::awaitable<void> {
    write_ec = co_await socket.write_text(std::move(text));
  };
  const Clock& clock = *settings.clock;
  bool finished =
      co_await finish_or_close(socket, clock, clock.now() + settings.send_timeout, write());
  co_return finished && !write_ec;
}

asio::awaitable<void> read_messages(runtime::WebSocket& socket, ConnectionState& state,
                                    const RealtimeSession& session, alerts::AlertWake& wake) {
  CloseOnExit guard{socket};
  for (;;) {
    // A binary message, a text that is not JSON or a read error ends the connection.
    auto incoming = co_await read_incoming(socket);
    if (incoming.kind != Incoming::Kind::json)
      co_return;
    std::optional<std::string_view> pending_ref;
    if (state.pending)
      pending_ref = state.pending->ref;
    // The pending ref is read afresh for each message, since keep_alive may set or replace it
    // between reads.
    switch (classify_realtime_message(incoming.json, session, state.joined, pending_ref)) {
      case RealtimeSignal::ignore:
        break;
      case RealtimeSignal::subscribed:
        state.joined = true;
        wake.notify_one();
        break;
      case RealtimeSignal::inserted:
        wake.notify_one();
        break;
      case RealtimeSignal::refused:
        co_return;
      case RealtimeSignal::heartbeat_ok:
        state.pending.reset();
        break;
    }
  }
}

// The heartbeat and liveness timers. Ticks that fall behind move the following ticks later
// instead of catching up.
asio::awaitable<void> keep_alive(runtime::WebSocket& socket, ConnectionState& state,
                                 const RealtimeSettings& settings) {
  CloseOnExit guard{socket};
  const Clock& clock = *settings.clock;
  // Liveness is first checked at the join time itself, so the first wake-up is immediate. The
  // first heartbeat goes one period after the join.
  auto next_heartbeat = state.join_sent_at + settings.heartbeat_period;
  auto next_liveness = state.join_sent_at;
  for (;;) {
    co_await clock.sleep_until(std::min(next_heartbeat, next_liveness));
    auto now = clock.now();
    if (now >= next_liveness) {
      std::optional<Clock::time_point> heartbeat_sent_at;
      if (state.pending)
        heartbeat_sent_at = state.pending->sent_at;
      if (!connection_alive(now, state.joined, state.join_sent_at, heartbeat_sent_at,
                            settings.liveness_limit)) {
        co_return;
      }
      // Missed checks are not repeated. With a 5 s period, a check due at T+5 s but run at T+12 s
      // moves the next one to T+17 s, not T+10 s.
      next_liveness += settings.liveness_period;
      if (next_liveness <= now)
        next_liveness = now + settings.liveness_period;
    }
    if (now >= next_heartbeat) {
      ++state.heartbeat_counter;
      auto ref = std::to_string(state.heartbeat_counter);
      // The ref is pending from the start of the send: the server's answer can be read before
      // the completion of the send reaches this task, and must not be ignored then.
      state.pending = PendingHeartbeat{ref, clock.now()};
      if (!co_await send_within(socket, build_heartbeat_message(ref), settings)) {
        co_return;
      }
      // The age counts from the end of the send, unless the answer is already in.
      if (state.pending && state.pending->ref == ref)
        state.pending->sent_at = clock.now();
      next_heartbeat += settings.heartbeat_period;
      if (next_heartbeat <= now)
        next_heartbeat = now + settings.heartbeat_period;
    }
  }
}

}  // namespace

RealtimeSettings default_realtime_settings(std::shared_ptr<const Clock> clock) {
  RealtimeSettings settings;
  settings.clock = std::move(clock);
  settings.origin = std::string(backend_origin());
  settings.tls = runtime::builtin_roots_tls_context();
  return settings;
}

asio::awaitable<void> run_realtime_connection(RealtimeSession session, alerts::AlertWake& wake,
                                              const RealtimeSettings& settings) {
  // The connect limit is a network deadline rather than a point on settings.clock, so real socket
  // work stays bounded however that clock runs.
  auto connected = co_await open_realtime_socket(session.publishable_key, settings, 4096,
                                                 Clock::network_deadline(settings.connect_timeout));
  if (!connected)
    co_return;
  runtime::WebSocket& socket = **connected;
  CloseOnExit guard{socket};
  socket.on_control([](runtime::WsControl) {});

  // A join that cannot be sent within the send limit ends the connection before any timer starts.
  if (!co_await send_within(socket, build_realtime_join_message(session), settings)) {
    co_return;
  }
  ConnectionState state;
  state.join_sent_at = settings.clock->now();
  // The first task to end cancels the other, and both then leave through their close guards.
  co_await (read_messages(socket, state, session, wake) || keep_alive(socket, state, settings));
}

asio::awaitable<void> realtime_supervisor_task(
    runtime::Watch<std::optional<RealtimeSession>>::Receiver receiver, alerts::AlertWake& wake,
    RealtimeSettings settings) {
  const Clock& clock = *settings.clock;
  Backoff backoff;
  for (;;) {
    auto current = receiver.borrow_and_update();
    if (!current) {
      if (!co_await receiver.changed())
        co_return;
      backoff.reset();
      continue;
    }
    auto started = clock.now();
    // A session change cancels the running connection, and index 0 means the change came first. A
    // false result from changed() ends the supervisor.
    auto ended = co_await (receiver.changed() || run_realtime_connection(*current, wake, settings));
    if (ended.index() == 0) {
      if (!std::get<0>(ended))
        co_return;
      backoff.reset();
      continue;
    }
    // A connection that ended by itself while the session changed is restarted at once with the
    // new value.
    if (receiver.has_changed()) {
      backoff.reset();
      continue;
    }
    // How long the connection lasted, in whole seconds and never below zero, is given to the
    // back-off.
    auto lasted = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - started);
    auto delay =
        backoff.next_delay(static_cast<std::uint64_t>(std::max<std::int64_t>(0, lasted.count())));
    // A session change during the back-off wait cuts the wait short and resets the back-off.
    auto waited = co_await (receiver.changed() || clock.sleep_for(delay));
    if (waited.index() == 0) {
      if (!std::get<0>(waited))
        co_return;
      backoff.reset();
    }
  }
}

}  // namespace lornavi::native_realtime
