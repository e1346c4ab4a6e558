#include "updates/state.hpp"

namespace lornavi::updates {

namespace {

class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  std::int64_t unix_seconds() const override {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
  static const auto kClock = std::make_shared<const SystemClock>();
  return kClock;
}

std::uint64_t wall_now(const Clock& clock) {
  const std::int64_t s = clock.unix_seconds();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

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
  return "idle";
}

State::State() : State(system_clock()) {}

State::State(std::shared_ptr<const Clock> c) : last_check(c->now()), clock(std::move(c)) {}

UpdateStatus State::status() const {
  return UpdateStatus{countdown, version, phase, preferences};
}

}  // namespace lornavi::updates
