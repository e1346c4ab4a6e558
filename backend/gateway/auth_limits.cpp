/*
 * Implements the sign-in throttle and the mail limit declared in the header. admit checks and
 * raises a per-pair and a per-account counter under the mutex, then hands back an Attempt that
 * holds both keys. The attempt's end step runs when failed, succeeded, move-assignment or the
 * destructor reaches it. It lowers both in-flight counts and either records a failure or clears
 * the pair. MailLimit keeps the last reservation time for each kind and address.
 */
#include "backend/gateway/auth_limits.hpp"

#include <algorithm>

namespace lornavi::gateway {

SignInThrottle::Attempt::Attempt(Attempt&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      account_(std::move(other.account_)),
      pair_(std::move(other.pair_)),
      delay_(other.delay_) {}

SignInThrottle::Attempt& SignInThrottle::Attempt::operator=(Attempt&& other) noexcept {
  if (this != &other) {
    // Ends the attempt held here before taking over the other one, so its in-flight counts are
    // released.
    end(false, false, AuthClock::now());
    owner_ = std::exchange(other.owner_, nullptr);
    account_ = std::move(other.account_);
    pair_ = std::move(other.pair_);
    delay_ = other.delay_;
  }
  return *this;
}

SignInThrottle::Attempt::~Attempt() {
  end(false, false, AuthClock::now());
}

void SignInThrottle::Attempt::failed(AuthClock::time_point now) {
  end(true, false, now);
}

void SignInThrottle::Attempt::succeeded() {
  end(false, true, AuthClock::now());
}

void SignInThrottle::Attempt::end(bool failed, bool succeeded, AuthClock::time_point now) {
  if (!owner_)
    return;
  // Clearing owner_ first makes end run at most once per admitted attempt; the destructor then
  // does nothing.
  SignInThrottle& t = *std::exchange(owner_, nullptr);
  std::lock_guard lock(t.mutex_);
  for (Table* table : {&t.accounts_, &t.pairs_}) {
    const auto it = table->find(table == &t.accounts_ ? account_ : pair_);
    if (it == table->end())
      continue;
    Entry& e = it->second;
    e.in_flight = std::max(0, e.in_flight - 1);
    if (failed) {
      // A failure at least kWindow after the window's first failure starts a new window at one,
      // rather than adding to stale failures.
      if (e.failures > 0 && now - e.first_failure_at >= kWindow)
        e.failures = 0;
      if (e.failures == 0)
        e.first_failure_at = now;
      ++e.failures;
    }
  }
  // The right password clears this source's count for the account; the account's own count
  // stays, since guesses from elsewhere go on regardless.
  if (succeeded) {
    // The pair is erased only while none of its attempts are in flight, so parallel ones still
    // count.
    if (const auto it = t.pairs_.find(pair_); it != t.pairs_.end() && it->second.in_flight == 0)
      t.pairs_.erase(it);
  }
}

SignInThrottle::Entry& SignInThrottle::current(Table& table, const std::string& key,
                                               AuthClock::time_point now) {
  if (table.size() > kPruneAbove)
    prune(table, now);
  Entry& e = table[key];
  if (e.failures > 0 && now - e.first_failure_at >= kWindow) {
    e.failures = 0;
    e.first_failure_at = {};
  }
  return e;
}

void SignInThrottle::prune(Table& table, AuthClock::time_point now) {
  std::erase_if(table, [&](const auto& kv) {
    const Entry& e = kv.second;
    return e.in_flight == 0 && (e.failures == 0 || now - e.first_failure_at >= kWindow);
  });
}

std::optional<SignInThrottle::Attempt> SignInThrottle::admit(std::string_view account,
                                                             std::string_view source,
                                                             AuthClock::time_point now) {
  std::string pair_key(account);
  pair_key += '\n';
  pair_key += source;
  const std::string account_key(account);
  std::lock_guard lock(mutex_);
  Entry& pair = current(pairs_, pair_key, now);
  // The source is judged before the account entry is looked up, so a refused source creates no
  // account entry.
  if (pair.failures + pair.in_flight >= kSourceFailures)
    return std::nullopt;
  Entry& acc = current(accounts_, account_key, now);
  // With 22 failures and none in flight, beyond is 2 and the delay doubles twice: 200 becomes 800
  // ms. The loop stops at kMaxDelay, so large counts cannot overflow.
  const int beyond = acc.failures + acc.in_flight - kAccountFreeFailures;
  std::chrono::milliseconds delay{0};
  if (beyond >= 0) {
    delay = kFirstDelay;
    for (int i = 0; i < beyond && delay < kMaxDelay; ++i)
      delay *= 2;
    delay = std::min(delay, kMaxDelay);
  }
  ++pair.in_flight;
  ++acc.in_flight;
  return Attempt(this, account_key, std::move(pair_key), delay);
}

std::string MailLimit::key(Kind kind, std::string_view address) {
  // The kind's digit prefix keeps the three kinds apart for one address.
  std::string k(1, static_cast<char>('0' + static_cast<int>(kind)));
  k += '\n';
  k += address;
  return k;
}

bool MailLimit::reserve(Kind kind, std::string_view address, AuthClock::time_point now) {
  const std::string k = key(kind, address);
  std::lock_guard lock(mutex_);
  if (taken_.size() > kPruneAbove)
    std::erase_if(taken_, [&](const auto& kv) { return now - kv.second >= kInterval; });
  const auto [it, fresh] = taken_.try_emplace(k, now);
  if (fresh)
    return true;
  if (now - it->second < kInterval)
    return false;
  it->second = now;
  return true;
}

void MailLimit::release(Kind kind, std::string_view address, AuthClock::time_point reserved_at) {
  const std::string k = key(kind, address);
  std::lock_guard lock(mutex_);
  // Matching reserved_at keeps an earlier request from releasing a later reservation of the same
  // slot.
  if (const auto it = taken_.find(k); it != taken_.end() && it->second == reserved_at)
    taken_.erase(it);
}

}  // namespace lornavi::gateway
