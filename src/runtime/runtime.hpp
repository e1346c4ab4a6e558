// The asynchronous runtime of the shell: an io_context run by a few threads for the services'
// tasks, the clock their timers run on, and a pool for blocking work.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/clock.hpp"
#include "runtime/http_client.hpp"

namespace lornavi::runtime {

namespace asio = boost::asio;

class Runtime {
 public:
  explicit Runtime(unsigned worker_threads = 2, unsigned blocking_threads = 2,
                   std::shared_ptr<const Clock> clock = system_clock());
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::io_context& io() { return io_; }
  // The time the services read and wait on.
  const Clock& clock() const { return *clock_; }
  std::shared_ptr<const Clock> shared_clock() const { return clock_; }
  // The services' HTTP client: it keeps connections alive between their requests and times
  // their idle limit by the runtime's clock.
  HttpClient& http() { return *http_; }

  // Starts a task; it runs to completion on the runtime's threads. An exception that escapes a
  // task ends that task only.
  void spawn(asio::awaitable<void> task);
  // Starts a task on a strand of its own: its steps never run at the same time, and the HTTP
  // client keeps its connections on that strand, so its requests need no hop between threads.
  void spawn_serial(asio::awaitable<void> task);
  // Runs a job on the pool for blocking work.
  void spawn_blocking(std::function<void()> job);

  // Stops the threads; tasks still waiting are dropped.
  void shutdown();

 private:
  std::shared_ptr<const Clock> clock_;
  asio::io_context io_;
  // After the io_context: its kept connections are closed before the context goes.
  std::unique_ptr<HttpClient> http_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace lornavi::runtime
