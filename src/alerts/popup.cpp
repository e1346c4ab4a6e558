/*
 * Presents an alert in stages across threads. present_alert records the payload and a new sequence
 * number in the locked AlertState and hands a PopupJob to the blocking pool. open_alert_popup
 * finds or creates the pop-up window there, then posts place_and_show_alert_popup to the main
 * thread. That step places, announces, shows, maybe beeps, and starts a hide timer. Each stage
 * re-checks the sequence, and most also check the owner snapshot, against the shared state, and
 * stops when a newer alert or owner took over. A sound armed by arm_alert_sound is stored as
 * sound_pending; whichever step first finds it equal to the sequence clears it and beeps.
 */
#include "alerts/popup.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include "runtime/clock.hpp"
#include "runtime/locked.hpp"
#include "runtime/runtime.hpp"

namespace lornavi::alerts {

namespace {

namespace asio = boost::asio;
using framework::AppHandle;
using framework::WindowPtr;
using Shared = runtime::Locked<AlertState>;

// Serialises the look-up and creation of the pop-up window; never held with AlertState.
std::mutex& popup_creation_mutex() {
  // A function-local static is initialised once, on first use, even when several threads reach it
  // together.
  static std::mutex mutex;
  return mutex;
}

// Carries everything later steps need by value, because it is moved into the blocking task and
// copied into the main-thread lambda.
struct PopupJob {
  AppHandle app;
  AlertPayload payload;
  OwnerSnapshot snapshot;
  std::uint64_t sequence = 0;
  bool sound = false;
};

// The state lock is released when this returns, so callers never hold it during window work.
bool job_is_current(const AppHandle& app, std::uint64_t sequence, const OwnerSnapshot& snapshot) {
  auto guard = app.state<Shared>().lock();
  return is_current(*guard, sequence, snapshot);
}

// std::round rounds halves away from zero, so 777.5 becomes 778. Out-of-range values are clamped,
// so 2147486610 becomes 2147483647, and NaN becomes 0.
std::int32_t to_pixel(double value) {
  if (std::isnan(value))
    return 0;
  double rounded = std::round(value);
  constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
  constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(rounded, kLowest, kHighest));
}

// Holds the application weakly: a pending timer never keeps the application alive.
asio::awaitable<void> hide_after(std::weak_ptr<framework::AppCore> core,
                                 std::shared_ptr<const runtime::Clock> clock,
                                 std::uint64_t sequence) {
  co_await clock->sleep_for(kPopupHideAfter);
  // Once the application is gone, lock() yields null and the timer ends without posting.
  if (auto alive = core.lock())
    post_hide_alert_popup(AppHandle(std::move(alive)), sequence);
}

void place_and_show_alert_popup(const WindowPtr& window, const PopupJob& job) {
  const AppHandle& app = job.app;
  // Checked again on the main thread, since a newer alert or owner may have arrived while the
  // window was found or created.
  if (!job_is_current(app, job.sequence, job.snapshot))
    return;

  std::optional<framework::Monitor> monitor;
  // The main window's monitor is tried first. A failed query or an empty answer both fall through
  // to the primary monitor, asked through the pop-up.
  if (auto main = app.get_window("main")) {
    if (auto current = main->current_monitor(); current && current->has_value()) {
      monitor = **current;
    }
  }
  if (!monitor) {
    if (auto primary = window->primary_monitor(); primary && primary->has_value()) {
      monitor = **primary;
    }
  }
  // When neither query gives a monitor, the window is shown where it last was.
  if (monitor) {
    (void)window->set_position(popup_position(monitor->work_area, monitor->scale_factor));
  }
  (void)app.emit(kAlertEvent, to_json(job.payload));
  (void)window->show();

  // The job's own flag or a sound armed for this sequence makes it beep. Clearing sound_pending
  // here stops beep_if_alert_popup_visible from beeping for the same alert.
  bool beep = job.sound;
  {
    auto guard = app.state<Shared>().lock();
    if (guard->sound_pending == job.sequence) {
      guard->sound_pending.reset();
      beep = true;
    }
  }
  if (beep)
    app.platform().beep();

  // Each shown alert gets its own timer carrying its own sequence, so an older alert's timer
  // cannot hide a newer one.
  app.runtime().spawn(hide_after(app.core(), app.runtime().shared_clock(), job.sequence));
}

// Incremented by present_alert before the task is spawned and decremented by InFlight on every
// exit of open_alert_popup, including early returns.
std::atomic<std::size_t> openings_in_flight{0};

struct InFlight {
  ~InFlight() { --openings_in_flight; }
};

void open_alert_popup(const PopupJob& job) {
  InFlight done;
  if (!job_is_current(job.app, job.sequence, job.snapshot))
    return;
  WindowPtr window;
  {
    // Keeps two concurrent openings from both finding no window and each creating one.
    std::lock_guard creation(popup_creation_mutex());
    window = job.app.get_window(kPopupLabel);
    if (!window) {
      auto created = job.app.create_window(popup_window_config());
      // A failed creation drops this alert; the next alert tries to create the window again.
      if (!created)
        return;
      window = *created;
    }
  }
  (void)job.app.run_on_main_thread([window, job] { place_and_show_alert_popup(window, job); });
}

// The beep step for a sound armed after presenting. It beeps only when the pop-up exists and is
// visible, the alert is still current, and the sound is still pending. Otherwise the show step
// finds sound_pending later.
void beep_if_alert_popup_visible(const AppHandle& app, std::uint64_t sequence,
                                 const OwnerSnapshot& snapshot) {
  auto window = app.get_window(kPopupLabel);
  if (!window)
    return;
  auto visible = window->is_visible();
  // A failed visibility query counts as not visible.
  if (!visible || !*visible)
    return;
  {
    auto guard = app.state<Shared>().lock();
    if (!is_current(*guard, sequence, snapshot) || guard->sound_pending != sequence)
      return;
    guard->sound_pending.reset();
  }
  app.platform().beep();
}

}  // namespace

std::size_t popup_openings_in_flight() {
  return openings_in_flight.load();
}

framework::WindowConfig popup_window_config() {
  framework::WindowConfig config;
  config.label = std::string(kPopupLabel);
  config.url = "index.html?view=alert";
  config.title = "Lornavi notification";
  config.width = 370;
  config.height = 155;
  config.resizable = false;
  // Created hidden; the show step makes it visible only after setting its position.
  config.visible = false;
  config.decorations = false;
  config.always_on_top = true;
  config.focused = false;
  config.skip_taskbar = true;
  // Its first alert is rendered in a few frames instead of waiting for a compositor to start.
  config.accelerated = false;
  // Nor does its page wait for a round trip through the protocol handler on the main loop,
  // which is busy making and placing the window right then.
  config.document_from_assets = true;
  return config;
}

framework::PhysicalPosition popup_position(const framework::PhysicalRect& work_area,
                                           double scale_factor) {
  // Zero, negative, NaN or infinite scales fall back to 1.0.
  double s = std::isfinite(scale_factor) && scale_factor > 0 ? scale_factor : 1.0;
  // The 390 by 175 offset is scaled and clamped at zero, so a small work area keeps its top-left
  // corner. Example: 1920 by 1040 at 1.5 gives 1920 - 585 = 1335 and 1040 - 262.5 = 777.5, which
  // rounds to 778.
  double left =
      work_area.position.x + std::max(0.0, static_cast<double>(work_area.size.width) - 390.0 * s);
  double top =
      work_area.position.y + std::max(0.0, static_cast<double>(work_area.size.height) - 175.0 * s);
  return {to_pixel(left), to_pixel(top)};
}

std::optional<std::uint64_t> present_alert(const AppHandle& app, AlertPayload payload, bool sound,
                                           const OwnerSnapshot& snapshot) {
  std::uint64_t sequence = 0;
  {
    auto guard = app.state<Shared>().lock();
    // On a mismatch nothing is stored and the sequence stays unchanged.
    if (!snapshot.matches(*guard))
      return std::nullopt;
    guard->title = payload.title;
    guard->body = payload.body;
    guard->route = payload.route;
    // A sound armed for an earlier alert does not carry over to this one.
    guard->sound_pending.reset();
    // Pre-increment: the first alert gets sequence 1.
    sequence = ++guard->sequence;
  }
  PopupJob job{app, std::move(payload), snapshot, sequence, sound};
  // Counted before spawning, so a waiter sees the job even before the pool starts it.
  ++openings_in_flight;
  app.runtime().spawn_blocking([job = std::move(job)] { open_alert_popup(job); });
  return sequence;
}

void arm_alert_sound(const AppHandle& app, std::uint64_t sequence, const OwnerSnapshot& snapshot) {
  {
    auto guard = app.state<Shared>().lock();
    if (!is_current(*guard, sequence, snapshot))
      return;
    // Stored before the beep step is posted, so the show step can still find it if the pop-up is
    // not visible yet.
    guard->sound_pending = sequence;
  }
  (void)app.run_on_main_thread(
      [app, sequence, snapshot] { beep_if_alert_popup_visible(app, sequence, snapshot); });
}

void hide_alert_popup_if_current(const AppHandle& app, std::uint64_t sequence) {
  {
    auto guard = app.state<Shared>().lock();
    // Only the sequence is compared here, not the owner snapshot.
    if (guard->sequence != sequence)
      return;
  }
  if (auto window = app.get_window(kPopupLabel))
    (void)window->hide();
}

void post_hide_alert_popup(const AppHandle& app, std::uint64_t sequence) {
  (void)app.run_on_main_thread([app, sequence] { hide_alert_popup_if_current(app, sequence); });
}

// boost::json::object keeps insertion order, so it serialises as title, body, route.
boost::json::value to_json(const AlertPayload& payload) {
  boost::json::object object;
  object["title"] = payload.title;
  object["body"] = payload.body;
  object["route"] = payload.route;
  return object;
}

}  // namespace lornavi::alerts
