/*
 * Runs a one-off check when the program is started with --diagnose-alert and both diagnostic
 * environment variables are set. It connects to the realtime endpoint, sends one heartbeat and
 * waits for its ok reply within 12 seconds. realtime_probe_request decides whether to run.
 * realtime_diagnostic_task then runs probe_realtime_heartbeat and writes a small JSON report to
 * the named file, whatever the outcome.
 */
#include "native_realtime/diagnostic_probe.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "native_realtime/protocol.hpp"
#include "native_realtime/realtime_socket.hpp"

namespace lornavi::native_realtime {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using Clock = runtime::Clock;

// Only a phoenix phx_reply that carries the diagnostic ref and a payload status of "ok" counts.
// Any missing or non-string field rejects the message.
bool is_reply_ok(const json::value& message) {
  const auto* root = message.if_object();
  if (root == nullptr)
    return false;
  auto text_is = [](const json::object& o, std::string_view key, std::string_view expected) {
    const auto* v = o.if_contains(key);
    return v && v->is_string() && v->get_string() == expected;
  };
  if (!text_is(*root, "topic", "phoenix") || !text_is(*root, "event", "phx_reply") ||
      !text_is(*root, "ref", kDiagnosticHeartbeatRef)) {
    return false;
  }
  const auto* payload = root->if_contains("payload");
  return payload && payload->is_object() && text_is(payload->get_object(), "status", "ok");
}

// Truncates to whole milliseconds: 1.2345 s gives 1000 + 234 = 1234, and a negative span gives 0.
std::uint64_t whole_ms(Clock::duration elapsed) {
  if (elapsed.count() < 0)
    return 0;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return static_cast<std::uint64_t>(seconds.count()) * 1000 +
         static_cast<std::uint64_t>(nanos.count()) / 1000000;
}

}  // namespace

// Returns none unless the flag is among the arguments, both variables are set and the key passes
// session validation. The user id and token are fixed diagnostic values.
std::optional<ProbeRequest> realtime_probe_request(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), "--diagnose-alert") == args.end())
    return std::nullopt;
  const char* key = std::getenv("LORNAV_DIAGNOSTIC_REALTIME_KEY");
  const char* report = std::getenv("LORNAV_DIAGNOSTIC_REALTIME_REPORT");
  if (key == nullptr || report == nullptr)
    return std::nullopt;
  // The validation admits only ASCII letters, digits, '-', '.' and '_', so a key that is not
  // valid text never passes.
  auto session = validate_realtime_session(kDiagnosticUserId, kDiagnosticAccessToken, key);
  if (!session)
    return std::nullopt;
  return ProbeRequest{std::move(*session), std::filesystem::path(report)};
}

asio::awaitable<bool> probe_realtime_heartbeat(RealtimeSession session,
                                               const RealtimeSettings& settings,
                                               Clock::time_point deadline) {
  const Clock& clock = *settings.clock;
  // The time left until the deadline becomes the network deadline for connecting.
  auto connected = co_await open_realtime_socket(session.publishable_key, settings, 131072,
                                                 Clock::network_deadline(deadline - clock.now()));
  if (!connected)
    co_return false;
  runtime::WebSocket& socket = **connected;

  bool passed = false;
  auto exchange = [&]() -> asio::awaitable<void> {
    // A non-zero write error ends the exchange with passed still false.
    if (co_await socket.write_text(build_heartbeat_message(kDiagnosticHeartbeatRef)))
      co_return;
    for (;;) {
      // Other messages, binary ones included, are skipped; a text that is not JSON fails.
      auto incoming = co_await read_incoming(socket);
      if (incoming.kind == Incoming::Kind::ended)
        co_return;
      if (incoming.kind == Incoming::Kind::json && is_reply_ok(incoming.json)) {
        passed = true;
        (void)co_await socket.send_close();
        co_return;
      }
    }
  };
  co_await finish_or_close(socket, clock, deadline, exchange());
  socket.close_socket();
  // A reply seen only after the deadline still counts as a failure.
  co_return passed&& clock.now() <= deadline;
}

json::object build_realtime_report(bool passed, std::uint64_t round_trip_ms,
                                   std::string_view version) {
  json::object report;
  report["nativeTlsHeartbeatPassed"] = passed;
  report["note"] = kRealtimeReportNote;
  report["privateDeliveryVerified"] = false;
  report["roundTripMs"] = round_trip_ms;
  report["version"] = version;
  return report;
}

asio::awaitable<void> realtime_diagnostic_task(RealtimeSession session,
                                               std::filesystem::path report_path,
                                               RealtimeSettings settings, std::string version) {
  const Clock& clock = *settings.clock;
  auto started = clock.now();
  bool passed = false;
  // Any std::exception from the probe counts as a failure, so a report is still written.
  try {
    passed = co_await probe_realtime_heartbeat(std::move(session), settings,
                                               started + std::chrono::seconds(12));
  } catch (const std::exception&) {
    passed = false;
  }
  // roundTripMs covers the whole probe, connect included, not just the heartbeat exchange.
  auto text =
      json::serialize(build_realtime_report(passed, whole_ms(clock.now() - started), version));
  // The file is replaced. If it cannot be opened, nothing is written and no error is raised.
  std::ofstream out(report_path, std::ios::binary | std::ios::trunc);
  if (out)
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace lornavi::native_realtime
