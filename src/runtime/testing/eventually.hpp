// Waits in real time for what another thread or process does, where nothing tells the test that
// it happened (a file written, bytes received by a test server).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace lornavi::runtime::testing {

// Polls `done` every millisecond, at most `limit`; true once it holds.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace lornavi::runtime::testing
