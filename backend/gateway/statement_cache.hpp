// The statements a request connection has prepared, by their SQL text and parameter types. The
// request path's statements are made from a handful of query shapes and sent again and again;
// prepared once per connection, the server neither parses nor plans them again (PostgreSQL plans a
// prepared statement anew by itself when a table it reads changes). Bounded: the least recently
// used statement is given up when a new one would exceed the capacity, and the names given up are
// kept until the connection has closed them on the server.
#pragma once

#include <algorithm>
#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lornavi::gateway {

class StatementCache {
 public:
  // Statements longer than this are sent unprepared, so that the cache's memory stays bounded.
  static constexpr std::size_t kMaxSql = std::size_t{16} * 1024;

  explicit StatementCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // The key of a statement: its text and its parameters' type oids (0: the server infers them).
  static std::string key_of(std::string_view sql, const std::vector<unsigned>& types) {
    std::string key(sql);
    key += '\0';
    for (const unsigned t : types) {
      key += std::to_string(t);
      key += ',';
    }
    return key;
  }

  static bool cacheable(std::string_view sql) { return sql.size() <= kMaxSql; }

  // The prepared statement's name, now the most recently used; null when not prepared.
  const std::string* find(const std::string& key) {
    const auto it = index_.find(key);
    if (it == index_.end())
      return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }

  // A name no statement of this connection has (names are not reused within a session).
  std::string next_name() { return "lornavi_q" + std::to_string(++counter_); }

  // Records that `key` is prepared as `name`; beyond the capacity the least recently used
  // statement is given up (its name waits in `closing()`).
  void add(const std::string& key, std::string name) {
    if (const auto it = index_.find(key); it != index_.end()) {
      closing_.push_back(std::exchange(it->second->second, std::move(name)));
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    order_.emplace_front(key, std::move(name));
    index_.emplace(key, order_.begin());
    while (order_.size() > capacity_) {
      closing_.push_back(std::move(order_.back().second));
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

  // Gives up the statement of `key` (its name waits in `closing()`).
  void forget(const std::string& key) {
    const auto it = index_.find(key);
    if (it == index_.end())
      return;
    closing_.push_back(std::move(it->second->second));
    order_.erase(it->second);
    index_.erase(it);
  }

  // Names given up that the server still holds, oldest first.
  const std::vector<std::string>& closing() const { return closing_; }
  // The first `n` of them were closed on the server.
  void closed(std::size_t n) {
    closing_.erase(closing_.begin(),
                   closing_.begin() + static_cast<std::ptrdiff_t>(std::min(n, closing_.size())));
  }

  // The session ended: the server holds none of them any more.
  void clear() {
    order_.clear();
    index_.clear();
    closing_.clear();
  }

  std::size_t size() const { return order_.size(); }

 private:
  using Entry = std::pair<std::string, std::string>;  // key, name
  std::size_t capacity_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  std::vector<std::string> closing_;
  unsigned long long counter_ = 0;
};

}  // namespace lornavi::gateway
