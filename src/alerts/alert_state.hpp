// The alert state every alert path shares: the pending alert, the handed-over session, the
// feed's owner and bookkeeping, and the alert sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace lornavi::alerts {

// The signed-in session the main window hands over.
struct AlertSession {
  std::string user_id;
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_at = 0;  // Unix seconds; 0 = unknown (refresh at the next poll)
  std::string publishable_key;
  std::string language;
  friend bool operator==(const AlertSession&, const AlertSession&) = default;
};

// The pending alert as the pop-up shows it.
struct AlertPayload {
  std::string title;
  std::string body;
  std::string route;
  friend bool operator==(const AlertPayload&, const AlertPayload&) = default;
};

// Hashes any text the same way, so that a set of ids can be asked about a row's id in place,
// without a copy of it for each lookup.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// The ids of the feed rows already seen.
using SeenIds = std::unordered_set<std::string, TextHash, std::equal_to<>>;

struct AlertState {
  // Sequence of the alert whose pop-up still has to beep once.
  std::optional<std::uint64_t> sound_pending;
  // The pending alert; all three empty = nothing pending.
  std::string title;
  std::string body;
  std::string route;
  // Newest `created_at` the feed has seen.
  std::string feed_baseline;
  std::optional<AlertSession> session;
  // The user id the feed state belongs to.
  std::optional<std::string> feed_owner;
  std::uint64_t owner_epoch = 0;
  SeenIds seen_ids;
  std::uint64_t sequence = 0;
  // The feed has completed its first poll for the current owner.
  bool primed = false;
};

// The feed owner and owner epoch copied together, or the unchecked marker of test alerts.
class OwnerSnapshot {
 public:
  static OwnerSnapshot unchecked() { return OwnerSnapshot(); }
  static OwnerSnapshot of(const AlertState& state) {
    return OwnerSnapshot(state.feed_owner, state.owner_epoch);
  }
  OwnerSnapshot(std::optional<std::string> owner, std::uint64_t epoch)
      : checked_(true), owner_(std::move(owner)), epoch_(epoch) {}

  bool matches(const AlertState& state) const {
    return !checked_ || (state.owner_epoch == epoch_ && state.feed_owner == owner_);
  }
  bool is_unchecked() const { return !checked_; }
  const std::optional<std::string>& owner() const { return owner_; }
  std::uint64_t epoch() const { return epoch_; }

 private:
  OwnerSnapshot() = default;
  bool checked_ = false;
  std::optional<std::string> owner_;
  std::uint64_t epoch_ = 0;
};

// A step made for sequence `n` with snapshot `snapshot` is current while both still hold.
inline bool is_current(const AlertState& state, std::uint64_t n, const OwnerSnapshot& snapshot) {
  return state.sequence == n && snapshot.matches(state);
}

// Sets the feed owner; the same value changes nothing and reports false, any other value is
// stored with the epoch advanced and reports true.
inline bool set_feed_owner(AlertState& state, std::optional<std::string> owner) {
  if (state.feed_owner == owner)
    return false;
  state.feed_owner = std::move(owner);
  ++state.owner_epoch;
  return true;
}

}  // namespace lornavi::alerts
