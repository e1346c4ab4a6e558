// Any text the realtime server may send: parsing and classification never crash, always give
// one of the five signals, and never wake the feed for a message of another topic.
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native_realtime/protocol.hpp"
#include "native_realtime/realtime_state.hpp"

using namespace lornavi::native_realtime;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 65536)
    return 0;
  const std::uint8_t flags = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  boost::system::error_code ec;
  auto message = boost::json::parse(text, ec);
  if (ec)
    return 0;

  static const auto kSession = validate_realtime_session("0f8fad5b-d9cb-469f-a165-70867728950e",
                                                         "tok.en", "sb_publishable_fuzzfuzzfuzz");
  if (!kSession)
    std::abort();
  const bool joined = (flags & 1) != 0;
  std::optional<std::string_view> pending;
  if (flags & 2)
    pending = "2";

  auto signal = classify_realtime_message(message, *kSession, joined, pending);
  auto code = static_cast<int>(signal);
  if (code < 0 || code > 4)
    std::abort();
  if (signal == RealtimeSignal::inserted && !joined)
    std::abort();
  if (signal == RealtimeSignal::heartbeat_ok && !pending)
    std::abort();
  if (signal == RealtimeSignal::subscribed || signal == RealtimeSignal::inserted) {
    const auto* topic = message.is_object() ? message.get_object().if_contains("topic") : nullptr;
    if (topic == nullptr || !topic->is_string() ||
        topic->get_string() != realtime_topic(kSession->user_id)) {
      std::abort();
    }
  }
  // The same input gives the same answer.
  if (classify_realtime_message(message, *kSession, joined, pending) != signal)
    std::abort();
  return 0;
}
