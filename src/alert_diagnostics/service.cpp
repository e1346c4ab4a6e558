#include "alert_diagnostics/service.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>

#include "alert_diagnostics/diagnostic.hpp"
#include "alerts/commands.hpp"
#include "runtime/locked.hpp"
#include "runtime/runtime.hpp"

namespace lornavi::alert_diagnostics {

namespace {

namespace asio = boost::asio;

asio::awaitable<void> pause(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

void show_test_alert(const framework::AppHandle& app) {
  {
    auto guard = app.state<runtime::Locked<Diagnostic>>().lock();
    guard->started = std::chrono::steady_clock::now();
  }
  alerts::test_alert(app, "sr");
}

}  // namespace

asio::awaitable<void> alert_diagnostic_task(framework::AppHandle app, DiagnosticTimings timings) {
  co_await pause(timings.first_delay);
  show_test_alert(app);
  co_await pause(timings.between);
  show_test_alert(app);
}

void start_alert_diagnostics(const framework::AppHandle& app) {
  const auto& args = app.args();
  if (std::find(args.begin(), args.end(), "--diagnose-alert") == args.end())
    return;
  const char* report = std::getenv("LORNAV_DIAGNOSTIC_REPORT");
  if (report == nullptr)
    return;
  {
    auto guard = app.state<runtime::Locked<Diagnostic>>().lock();
    guard->report_path = std::filesystem::path(report);
  }
  app.runtime().spawn(alert_diagnostic_task(app));
}

}  // namespace lornavi::alert_diagnostics
