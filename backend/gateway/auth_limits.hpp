// The limits of /auth/v1 that live in the gateway's memory: password guesses per account and
// source address, and e-mails per address and kind. Each gateway counts on its own; a restart
// forgets the counts. Every decision takes the current time as an argument, so that the rules
// can be checked without waiting for their windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lornavi::gateway {

using AuthClock = std::chrono::steady_clock;

// Password guesses. A source address that has made kSourceFailures wrong guesses for one account
// within kWindow is refused for that account (429) until the window has passed; other sources
// are not. Beyond kAccountFreeFailures wrong guesses for an account from all sources together,
// every further attempt for that account waits before it is checked, twice as long per failure
// up to kMaxDelay: guesses from many sources get slow, and the owner still gets in. Attempts in
// flight count as failures until they end, so that a burst of parallel guesses is not checked
// beyond the limit.
class SignInThrottle {
 public:
  static constexpr int kSourceFailures = 20;
  static constexpr int kAccountFreeFailures = 20;
  static constexpr std::chrono::minutes kWindow{10};
  static constexpr std::chrono::milliseconds kFirstDelay{200};
  static constexpr std::chrono::milliseconds kMaxDelay{3200};
  // Entries beyond this are pruned of expired ones, so that unknown addresses cannot grow the
  // tables without end.
  static constexpr std::size_t kPruneAbove = 100000;

  // One admitted attempt; it counts as in flight until failed() or succeeded() (or its end,
  // which counts as neither).
  class Attempt {
   public:
    Attempt() = default;
    Attempt(Attempt&& other) noexcept;
    Attempt& operator=(Attempt&& other) noexcept;
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt();

    // The wait before the password is checked.
    std::chrono::milliseconds delay() const { return delay_; }
    void failed(AuthClock::time_point now);
    void succeeded();

   private:
    friend class SignInThrottle;
    Attempt(SignInThrottle* owner, std::string account, std::string pair,
            std::chrono::milliseconds delay)
        : owner_(owner), account_(std::move(account)), pair_(std::move(pair)), delay_(delay) {}
    void end(bool failed, bool succeeded, AuthClock::time_point now);

    SignInThrottle* owner_ = nullptr;
    std::string account_;
    std::string pair_;
    std::chrono::milliseconds delay_{0};
  };

  // An attempt for `account` (the address as the account lookup normalises it) from `source`,
  // or nothing when this source is refused for this account.
  std::optional<Attempt> admit(std::string_view account, std::string_view source,
                               AuthClock::time_point now);

 private:
  struct Entry {
    int failures = 0;
    int in_flight = 0;
    AuthClock::time_point first_failure_at{};
  };
  using Table = std::map<std::string, Entry, std::less<>>;

  static Entry& current(Table& table, const std::string& key, AuthClock::time_point now);
  static void prune(Table& table, AuthClock::time_point now);

  std::mutex mutex_;
  Table accounts_;
  Table pairs_;  // account + '\n' + source
};

// E-mails: one request per address and kind within kInterval. The slot is taken by the request,
// whether or not a mail goes out (an unknown address, a confirmed account), so that the refusal
// tells nothing about the account.
class MailLimit {
 public:
  static constexpr std::chrono::seconds kInterval{60};
  static constexpr std::size_t kPruneAbove = 100000;

  enum class Kind : std::uint8_t { signup, resend, recovery };

  // Takes the slot for `address` and `kind`; false when it was taken within the interval.
  bool reserve(Kind kind, std::string_view address, AuthClock::time_point now);
  // Gives back a slot whose request was refused before anything was decided (bad input, the
  // database not reachable), so that a corrected request may follow at once.
  void release(Kind kind, std::string_view address, AuthClock::time_point reserved_at);

 private:
  static std::string key(Kind kind, std::string_view address);

  std::mutex mutex_;
  std::map<std::string, AuthClock::time_point, std::less<>> taken_;  // kind + '\n' + address
};

struct AuthLimits {
  SignInThrottle sign_in;
  MailLimit mail;
};

}  // namespace lornavi::gateway
