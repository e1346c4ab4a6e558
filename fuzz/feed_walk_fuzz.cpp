// Any feed answer and any token refresh answer: the walk never crashes, keeps its bookkeeping
// bounded and consistent, and shows at most a row it has just recorded; the rows a poll reads
// straight from the answer's text agree with the JSON library's document of it.
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "alerts/feed.hpp"

using namespace lornavi::alerts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > (1 << 20))
    return 0;
  const std::uint8_t flags = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  (void)parse_refresh_response(text, flags & 1 ? 0 : UINT64_MAX - 10);
  (void)sound_enabled(200, text);

  boost::system::error_code ec;
  auto parsed = boost::json::parse(text, ec);
  // The rows a poll reads straight from the text: valid exactly when the document is an array.
  std::string texts;
  const auto read = read_feed_rows(text, texts);
  // The library refuses an exponent it cannot hold, beyond what the grammar asks; the rows'
  // reader follows the grammar and skips numbers, so either answer is right for such a text.
  if (ec == boost::json::error::exponent_overflow)
    return 0;
  if (ec || !parsed.is_array()) {
    if (read)
      std::abort();
    return 0;
  }
  if (!read)
    std::abort();
  const auto& rows = parsed.get_array();

  AlertState state;
  state.primed = (flags & 2) != 0;
  state.feed_baseline = flags & 4 ? "2025-01-01" : "";
  if (flags & 8) {
    for (int i = 0; i < 999; ++i)
      state.seen_ids.insert("seen-" + std::to_string(i));
  }
  const std::string baseline_before = state.feed_baseline;
  const bool primed_before = state.primed;

  // The walk over the rows read from the text ends as the walk over the document.
  AlertState streamed = state;
  const auto streamed_candidate = walk_feed_rows(streamed, *read);
  auto candidate = walk_feed_rows(state, rows);
  if ((candidate ? candidate->id : "-") != (streamed_candidate ? streamed_candidate->id : "-") ||
      streamed.feed_baseline != state.feed_baseline || streamed.seen_ids != state.seen_ids)
    std::abort();

  if (!state.primed)
    std::abort();
  if (candidate && !primed_before)
    std::abort();
  if (candidate && !state.seen_ids.contains(candidate->id))
    std::abort();
  if (state.feed_baseline < baseline_before)
    std::abort();
  if (state.seen_ids.size() > 1000 && state.seen_ids != collect_seen_alert_ids(rows)) {
    std::abort();
  }
  // A second walk over the same rows shows nothing new.
  if (walk_feed_rows(state, rows))
    std::abort();
  return 0;
}
