/*
 * Defines the small rules for the shared update record: which idle minutes are allowed, the word
 * for each phase, construction with a clock, and the snapshot the page sees.
 */
#include "updates/state.hpp"

namespace lornavi::updates {

bool is_allowed_idle_minutes(std::uint32_t minutes) {
  return minutes == 0 || minutes == 5 || minutes == 15 || minutes == 30;
}

std::string_view phase_word(Phase phase) {
  switch (phase) {
    case Phase::idle:
      return "idle";
    case Phase::checking:
      return "checking";
    case Phase::downloading:
      return "downloading";
    case Phase::ready:
      return "ready";
    case Phase::installing:
      return "installing";
    case Phase::latest:
      return "latest";
    case Phase::error:
      return "error";
  }
  // Reached only for a value outside the listed enumerators; it falls back to the idle word.
  return "idle";
}

State::State() : State(runtime::system_clock()) {}

// last_check reads c before c is moved into clock. State declares last_check before clock, so it
// is initialised first.
State::State(std::shared_ptr<const Clock> c) : last_check(c->now()), clock(std::move(c)) {}

UpdateStatus State::status() const {
  return UpdateStatus{countdown, version, phase, preferences};
}

}  // namespace lornavi::updates
