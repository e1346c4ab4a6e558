// Runs a coroutine to completion from a test's thread.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <stdexcept>

namespace lornavi::runtime::testing {

// Runs `task` on a fresh io_context on the calling thread and returns its result.
template <class T>
T run_task(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return future.get();
}

// Starts `task` on a strand of `io` (run by other threads) and returns its future.
template <class T>
std::future<T> start_task(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(boost::asio::make_strand(io), std::move(task),
                               boost::asio::use_future);
}

}  // namespace lornavi::runtime::testing
