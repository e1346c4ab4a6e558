// The update machinery's shared record: preferences, phase, the staged update and the page's
// activity flags, always used behind one mutex (`runtime::Locked<State>`).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/updater.hpp"
#include "runtime/clock.hpp"

namespace lornavi::updates {

using Instant = runtime::Clock::time_point;

// Time as the update machinery reads it and waits on it: the runtime's clock.
using Clock = runtime::Clock;

inline constexpr std::uint32_t kDefaultIdleMinutes = 15;

struct Preferences {
  std::uint32_t idle_minutes = kDefaultIdleMinutes;  // "idleMinutes"
  std::uint64_t postponed_until = 0;                 // "postponedUntil", Unix seconds
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

// The idle values a user may choose: 0 (never automatically), 5, 15, 30.
bool is_allowed_idle_minutes(std::uint32_t minutes);

enum class Phase { idle, checking, downloading, ready, installing, latest, error };

// "idle", "checking", "downloading", "ready", "installing", "latest", "error".
std::string_view phase_word(Phase phase);

// What the page sees.
struct UpdateStatus {
  std::optional<std::uint64_t> countdown;
  std::optional<std::string> version;
  Phase phase = Phase::idle;
  Preferences preferences;
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// A downloaded and verified update waiting to be installed.
struct StagedUpdate {
  framework::UpdateDescription update;
  framework::Bytes installer;
};

struct State {
  // The initial values, with the system's clocks; the last check counts from now.
  State();
  explicit State(std::shared_ptr<const Clock> clock);

  std::optional<std::uint64_t> countdown;
  std::optional<std::string> version;
  Phase phase = Phase::idle;
  Preferences preferences;
  std::optional<StagedUpdate> staged;
  Instant last_check;
  std::optional<Instant> activity_reported_at;
  std::optional<Instant> countdown_started;
  bool edited = true;
  bool busy = true;

  std::shared_ptr<const Clock> clock;

  UpdateStatus status() const;
};

}  // namespace lornavi::updates
