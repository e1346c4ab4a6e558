/*
 * Turns an argument check into one HTTP exchange with the function service and reads the reply
 * back as a CheckVerdict. ask_check builds the header list and posts the body (usually made by
 * check_request_body) to /check/<name>, with a cap on the reply's size. It hands the status and
 * body to read_verdict. read_verdict accepts only the exact accepted and refused shapes; anything
 * else becomes an unavailable verdict that carries a failure text. checked_setting then wraps an
 * accepted verdict's judged text with the function and check names for the transaction setting.
 */
#include "backend/gateway/argument_check.hpp"

#include <boost/json.hpp>
#include <utility>
#include <vector>

#include "backend/gateway/json_exact.hpp"
#include "backend/gateway/service_client.hpp"

namespace lornavi::gateway {
namespace asio = boost::asio;

namespace {

// A verdict is a few words and what was judged: anything larger is not one.
constexpr std::uint64_t kVerdictLimit = std::uint64_t{64} * 1024;
// The most of a refusal's reason passed on to the caller.
constexpr std::size_t kReasonLimit = 200;

// Every path that yields no usable answer ends here, so an unavailable verdict always has a
// non-empty failure text and leaves judged, word and reason empty.
CheckVerdict no_verdict(std::string failure) {
  CheckVerdict v;
  v.kind = CheckVerdict::Kind::unavailable;
  v.failure = std::move(failure);
  return v;
}

}  // namespace

// The first character is tested on its own, so a name cannot start with a digit or an underscore.
// With the 63 limit this gives [a-z][a-z0-9_]{0,62}: "x9_" passes, while "9a" and a 64-letter name
// fail. A name that passes has no character that needs escaping in the request path.
bool is_check_name(std::string_view name) {
  if (name.empty() || name.size() > 63 || name.front() < 'a' || name.front() > 'z')
    return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

std::string check_request_body(std::string_view function, const boost::json::object& arguments) {
  return boost::json::serialize(
      boost::json::object{{"function", function}, {"arguments", arguments}});
}

CheckVerdict read_verdict(unsigned status, std::string_view body) {
  // A 401 is handled before anything else and its body is ignored, so an unauthorized verdict
  // never depends on what the service wrote.
  if (status == 401) {
    CheckVerdict v;
    v.kind = CheckVerdict::Kind::unauthorized;
    return v;
  }
  if (status != 200)
    return no_verdict("the argument check answered " + std::to_string(status));
  boost::system::error_code ec;
  // An empty or broken body sets ec here, and a top-level array is turned away by the is_object
  // test.
  const auto parsed = parse_json_exact(body, ec);
  if (ec || !parsed.is_object())
    return no_verdict("the argument check's answer is not a verdict");
  const auto& answer = parsed.as_object();
  const auto* accepted = answer.if_contains("accepted");
  if (!accepted || !accepted->is_bool())
    return no_verdict("the argument check's answer is not a verdict");
  CheckVerdict v;
  // An accepted answer without judged becomes the text "{}", so judged is always a serialized
  // object. A judged that is present but not an object, such as [1], voids the whole verdict.
  if (accepted->as_bool()) {
    const auto* judged = answer.if_contains("judged");
    if (judged && !judged->is_object())
      return no_verdict("the argument check's answer is not a verdict");
    v.kind = CheckVerdict::Kind::accepted;
    v.judged = judged ? boost::json::serialize(*judged) : "{}";
    return v;
  }
  const auto* word = answer.if_contains("error");
  // The refusal word must itself pass is_check_name, so free text with spaces or capitals gives no
  // verdict rather than a refusal.
  if (!word || !word->is_string() || !is_check_name(word->as_string()))
    return no_verdict("the argument check's refusal names no word");
  v.kind = CheckVerdict::Kind::refused;
  v.word = std::string(word->as_string());
  if (const auto* reason = answer.if_contains("reason"); reason && reason->is_string())
    v.reason = std::string(reason->as_string()).substr(0, kReasonLimit);
  return v;
}

std::string checked_setting(std::string_view function, std::string_view check,
                            std::string_view judged) {
  boost::system::error_code ec;
  // Text that does not parse to an object is replaced by an empty object, so the setting always
  // holds an object under judged.
  auto value = parse_json_exact(judged, ec);
  if (ec || !value.is_object())
    value = boost::json::object{};
  return boost::json::serialize(
      boost::json::object{{"function", function}, {"check", check}, {"judged", std::move(value)}});
}

asio::awaitable<CheckVerdict> ask_check(const ServiceAddress& address, std::string_view check,
                                        std::string body, std::string_view apikey,
                                        std::string_view authorization,
                                        std::chrono::steady_clock::duration time_limit) {
  std::vector<std::pair<std::string, std::string>> fields{{"content-type", "application/json"}};
  if (!apikey.empty())
    fields.emplace_back("apikey", std::string(apikey));
  if (!authorization.empty())
    fields.emplace_back("authorization", std::string(authorization));
  auto answer = co_await post_to_service(address, "/check/" + std::string(check), fields,
                                         std::move(body), time_limit, kVerdictLimit);
  // Only a timeout gets its own text; every other transport failure reads as not reachable.
  if (!answer)
    co_return no_verdict(answer.error() == ServiceFailure::timeout
                             ? "the argument check did not answer in time"
                             : "the argument check is not reachable");
  co_return read_verdict(answer->status, answer->body);
}

}  // namespace lornavi::gateway
