// A small map whose entries are forgotten after a while: what the gateway reads from the
// database catalogue for every request of a kind (function signatures, body limits), so that
// changes made by a migration take effect without a restart.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace lornavi::gateway {

template <class V>
class ExpiringCache {
 public:
  using Clock = std::chrono::steady_clock;

  ExpiringCache() = default;
  ExpiringCache(Clock::duration ttl, std::size_t capacity) : ttl_(ttl), capacity_(capacity) {}

  std::optional<V> get(const std::string& key, Clock::time_point now = Clock::now()) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || now - it->second.at > ttl_)
      return std::nullopt;
    return it->second.value;
  }

  void put(const std::string& key, V value, Clock::time_point now = Clock::now()) {
    std::lock_guard lock(mutex_);
    // Names come from requests: a flood of distinct ones empties the map rather than growing it.
    if (entries_.size() >= capacity_ && !entries_.contains(key))
      entries_.clear();
    entries_.insert_or_assign(key, Entry{std::move(value), now});
  }

  void drop(const std::string& key) {
    std::lock_guard lock(mutex_);
    entries_.erase(key);
  }

 private:
  struct Entry {
    V value;
    Clock::time_point at;
  };
  Clock::duration ttl_ = std::chrono::seconds(30);
  std::size_t capacity_ = 1000;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace lornavi::gateway
