#include "updates/commands.hpp"

#include "updates/engine.hpp"
#include "updates/preferences_file.hpp"
#include "updates/service.hpp"
#include "updates/status_json.hpp"

namespace lornavi::updates {

namespace {

bool is_main(const framework::WindowPtr& window) {
  return window && window->label() == kMainWindow;
}

std::unexpected<std::string> reject(std::string_view text) {
  return std::unexpected(std::string(text));
}

}  // namespace

boost::asio::awaitable<std::expected<void, std::string>> native_update_check(
    framework::WindowPtr window, framework::AppHandle app) {
  if (!is_main(window))
    co_return reject(kMainWindowRequired);
  co_await check_and_stage_update(app);
  co_return std::expected<void, std::string>{};
}

std::expected<UpdateStatus, std::string> native_update_status(const framework::WindowPtr& window,
                                                              runtime::Locked<State>& state,
                                                              bool edited, bool busy) {
  if (!is_main(window))
    return reject(kMainWindowRequired);
  auto s = state.lock();
  s->activity_reported_at = s->clock->now();
  s->edited = edited;
  s->busy = busy;
  return s->status();
}

std::expected<UpdateStatus, std::string> native_update_config(
    const framework::WindowPtr& window, const framework::AppHandle& app,
    runtime::Locked<State>& state, std::optional<std::uint32_t> idle_minutes, bool postpone) {
  if (!is_main(window))
    return reject(kMainWindowRequired);
  // Held across the file write so that a save never interleaves with a tick or a check.
  auto s = state.lock();
  Preferences next = s->preferences;
  if (idle_minutes) {
    if (!is_allowed_idle_minutes(*idle_minutes))
      return reject(kInvalidIdleInterval);
    next.idle_minutes = *idle_minutes;
  }
  if (postpone)
    next.postponed_until = s->clock->unix_now() + kPostponement;

  auto path = updates_config_path(app);
  if (!path)
    return std::unexpected(path.error());
  if (auto saved = save_preferences(*path, next); !saved)
    return std::unexpected(saved.error());

  s->preferences = next;
  s->countdown.reset();
  s->countdown_started.reset();
  return s->status();
}

std::expected<void, std::string> native_update_install(const framework::WindowPtr& window,
                                                       const framework::AppHandle& app,
                                                       bool automatic, bool edited, bool busy) {
  if (!is_main(window))
    return reject(kMainWindowRequired);
  auto idle = [app]() { return app.platform().idle_seconds(); };
  auto install = [app](const framework::UpdateDescription& update,
                       const framework::Bytes& installer) -> framework::Result<> {
    auto builder = framework::updater_builder(app);
    if (!builder)
      return std::unexpected(builder.error());
    auto updater = builder->timeout(kUpdaterRequestTimeout).build();
    if (!updater)
      return std::unexpected(updater.error());
    return updater->install(update, installer);
  };
  return install_staged_update(app.state<runtime::Locked<State>>(), automatic, edited, busy, idle,
                               install);
}

}  // namespace lornavi::updates
