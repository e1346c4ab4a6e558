// Small maps whose entries are forgotten after a while: what the gateway reads from the database
// catalogue for every request of a kind (function signatures, body limits), so that changes made
// by a migration take effect without a restart; and the bearer tokens it has already checked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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

// What checking a bearer token found, keyed by the token's exact text and kept until the token's
// own expiry (unix seconds): a client sends the same token with every request until it refreshes
// it, and checking the signature and decoding the claims each time would be a good part of a small
// request's work. Only tokens that passed the check are put in. Bounded like ExpiringCache: a full
// map first forgets its expired tokens, and starts over when none had expired.
template <class V>
class TokenCache {
 public:
  TokenCache() = default;
  explicit TokenCache(std::size_t capacity) : capacity_(capacity) {}

  std::optional<V> get(std::string_view token, std::int64_t now) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(token);
    if (it == entries_.end() || it->second.expires_at <= now)
      return std::nullopt;
    return it->second.value;
  }

  void put(std::string_view token, std::int64_t expires_at, V value, std::int64_t now) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= capacity_ && !entries_.contains(token)) {
      std::erase_if(entries_, [now](const auto& e) { return e.second.expires_at <= now; });
      if (entries_.size() >= capacity_)
        entries_.clear();
    }
    entries_.insert_or_assign(std::string(token), Entry{std::move(value), expires_at});
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    V value;
    std::int64_t expires_at;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::size_t capacity_ = 10000;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
};

}  // namespace lornavi::gateway
