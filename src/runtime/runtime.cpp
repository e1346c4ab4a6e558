/*
 * Owns an io_context run by worker threads for coroutine tasks, a separate thread pool for
 * blocking jobs, and the HTTP client bound to that context. The work guard keeps the workers'
 * run() from returning while no task is queued; shutdown drops it, stops the context, joins the
 * workers and then the pool.
 */
#include "runtime/runtime.hpp"

#include <boost/asio/strand.hpp>
#include <exception>

namespace lornavi::runtime {

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads,
                 std::shared_ptr<const Clock> clock)
    : clock_(clock ? std::move(clock) : system_clock()),
      http_(std::make_unique<HttpClient>(io_.get_executor(), clock_)),
      work_(asio::make_work_guard(io_)),
      blocking_(blocking_threads == 0 ? 1 : blocking_threads) {
  // Zero is raised to one, like the pool's count above, so spawned tasks always have a thread.
  if (worker_threads == 0)
    worker_threads = 1;
  threads_.reserve(worker_threads);
  for (unsigned i = 0; i < worker_threads; ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(io_, std::move(task), [](const std::exception_ptr&) {
    // A failing task ends only itself.
  });
}

void Runtime::spawn_serial(asio::awaitable<void> task) {
  asio::co_spawn(asio::make_strand(io_), std::move(task), [](const std::exception_ptr&) {
    // A failing task ends only itself.
  });
}

void Runtime::spawn_blocking(std::function<void()> job) {
  asio::post(blocking_, std::move(job));
}

// The flag makes a second call do nothing, so the destructor may follow an explicit shutdown.
void Runtime::shutdown() {
  if (stopped_)
    return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable())
      t.join();
  }
  blocking_.stop();
  blocking_.join();
}

}  // namespace lornavi::runtime
