// Argument checks: a database function whose arguments the pages' domain rules must judge is
// listed in `app.argument_checks` with the name of its check. Before the gateway runs such a
// function it asks the function service's check (`POST /check/<name>` on its local channel) with
// the caller's arguments and the headers that say who calls; only an accepted call runs, with
// the verdict set for its transaction (`lornavi.argument_check`), so that the function can hold
// what the check judged against (a listing's version, say) to what it finds under its own locks.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "backend/gateway/settings.hpp"

namespace lornavi::gateway {

struct CheckVerdict {
  enum class Kind {
    accepted,      // the call may run
    refused,       // the rules refuse the arguments: 22023 with the check's word
    unauthorized,  // the service did not take the caller's token
    unavailable,   // no verdict: the call must not run (a transient failure)
  };
  Kind kind = Kind::unavailable;
  std::string judged;   // accepted: what the check judged against, a JSON object's text
  std::string word;     // refused: the refusal word, the error's message
  std::string reason;   // refused: the rule that failed (may be empty), the error's details
  std::string failure;  // unavailable: what went wrong, for the error's details
};

// A check's name as the registry and the service's path hold it: [a-z][a-z0-9_]{0,62}.
bool is_check_name(std::string_view name);

// What the gateway sends: {"function": <name>, "arguments": <the caller's arguments>}. The
// arguments go as the gateway parsed them, the same values the function then receives.
std::string check_request_body(std::string_view function, const boost::json::object& arguments);

// The service's answer: 200 with {"accepted": true, "judged": {...}} (judged may be left out) or
// {"accepted": false, "error": <word>, "reason": <text>}; 401 when it refused the token. Anything
// else, or an answer of another form, gives no verdict.
CheckVerdict read_verdict(unsigned status, std::string_view body);

// The transaction setting of an accepted call: {"function", "check", "judged"}.
std::string checked_setting(std::string_view function, std::string_view check,
                            std::string_view judged);

// How long a check may take, connection included.
inline constexpr std::chrono::seconds kCheckTimeLimit{15};

// Asks the check `check` at the function service with the caller's `apikey` and `authorization`
// header values (empty: not sent).
boost::asio::awaitable<CheckVerdict> ask_check(const ServiceAddress& address,
                                               std::string_view check, std::string body,
                                               std::string_view apikey,
                                               std::string_view authorization,
                                               std::chrono::steady_clock::duration time_limit);

}  // namespace lornavi::gateway
