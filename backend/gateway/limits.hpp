// How much of a request the gateway reads: the head is bounded for every path, the body by the
// route it goes to (REST and RPC calls, a storage bucket's file size, each edge function's own
// limit). A request over a limit is answered from its head, before its body is read, with the
// error body that its route's clients understand.
#pragma once

#include <boost/beast/http/verb.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lornavi::gateway {

struct Response;

// A request head (request line and header fields) must end within this many bytes.
inline constexpr std::size_t kHeadLimit = std::size_t{32} * 1024;
// Every body whose route sets no limit of its own: REST reads, RPC arguments, auth forms.
inline constexpr std::uint64_t kBodyLimit = std::uint64_t{1024} * 1024;
// The largest file a bucket may accept, and the limit of an upload whose bucket is not known.
inline constexpr std::uint64_t kStorageFileLimit = std::uint64_t{50} * 1024 * 1024;
// The client library wraps a file in a multipart form: its boundaries and part headers come on
// top of the file's own bytes.
inline constexpr std::uint64_t kMultipartAllowance = std::uint64_t{64} * 1024;
// The most an edge function may declare for its body (`set lornavi.body_limit = '<bytes>'` in
// its definition).
inline constexpr std::uint64_t kFunctionBodyCeiling = std::uint64_t{50} * 1024 * 1024;

// The cloud workspace function takes a restore of the largest valid workspace: a backup text of
// up to 20,000,000 bytes travels as a string in the JSON body, where escaping at most doubles a
// valid JSON text (a quote, backslash or line break becomes two bytes), plus the envelope.
inline constexpr std::uint64_t kWorkspaceBodyLimit =
    std::uint64_t{2} * 20'000'000 + std::uint64_t{64} * 1024;

// A function of the function service whose body may be larger than kBodyLimit, and the `error`
// that a larger body is refused with (its callers read it as their own code).
struct ServiceFunctionLimit {
  std::string_view name;
  std::uint64_t bytes;
  std::string_view too_large;
};
inline constexpr ServiceFunctionLimit kServiceFunctionLimits[] = {
    {"lornav-workspace", kWorkspaceBodyLimit, "backup_too_large"},
};

// The path families, each with its own error body.
enum class Route { rest, auth, storage, functions, realtime, other };

Route route_of(std::string_view target);

// What a request's body limit depends on besides its route.
struct LimitSubject {
  enum class Kind {
    fixed,     // kBodyLimit
    bucket,    // an upload into the bucket `name`
    function,  // a call of the SQL function functions.`name`
    service,   // a call of the function service's `name` (as in the path)
  };
  Kind kind = Kind::fixed;
  std::string name;
};

// `service_functions`: the names the function service serves (the rest are SQL functions).
LimitSubject limit_subject(boost::beast::http::verb method, std::string_view target,
                           std::span<const std::string> service_functions = {});

// The body limit of an upload into a bucket with the given file size limit (none: the bucket is
// not known), and of a function that declared the given setting text (none: it declared nothing).
std::uint64_t bucket_body_limit(std::optional<std::uint64_t> file_size_limit);
std::uint64_t function_body_limit(std::optional<std::string_view> declared);
// The body limit of a function of the function service, and the word a larger body gets.
std::uint64_t service_function_body_limit(std::string_view name);
std::string_view service_function_too_large(std::string_view name);

// 413, 414 or 431 in the shape the route's other errors have; `function_code` replaces a
// function's `payload_too_large` (a function of the function service has its own word).
Response too_large_response(Route route, unsigned status, std::uint64_t limit,
                            std::string_view function_code = {});

// A head that did not end within kHeadLimit: 414 when its request line alone did not end (then
// `received` is what came of it, used to find the route), else 431.
struct OversizedHead {
  unsigned status = 431;
  Route route = Route::other;
};
OversizedHead classify_oversized_head(bool request_line_done, std::string_view target,
                                      std::string_view received);

}  // namespace lornavi::gateway
