// How much of a request the gateway reads: the head is bounded for every path, the body by the
// route it goes to (REST and RPC calls, a storage bucket's file size, each edge function's own
// limit). A request over a limit is answered from its head, before its body is read, with the
// error body that its route's clients understand.
#pragma once

#include <boost/beast/http/verb.hpp>
#include <cstdint>
#include <optional>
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

// The path families, each with its own error body.
enum class Route { rest, auth, storage, functions, realtime, other };

Route route_of(std::string_view target);

// What a request's body limit depends on besides its route.
struct LimitSubject {
  enum class Kind {
    fixed,     // kBodyLimit
    bucket,    // an upload into the bucket `name`
    function,  // a call of the SQL function functions.`name`
  };
  Kind kind = Kind::fixed;
  std::string name;
};

LimitSubject limit_subject(boost::beast::http::verb method, std::string_view target);

// The body limit of an upload into a bucket with the given file size limit (none: the bucket is
// not known), and of a function that declared the given setting text (none: it declared nothing).
std::uint64_t bucket_body_limit(std::optional<std::uint64_t> file_size_limit);
std::uint64_t function_body_limit(std::optional<std::string_view> declared);

// 413, 414 or 431 in the shape the route's other errors have.
Response too_large_response(Route route, unsigned status, std::uint64_t limit);

// A head that did not end within kHeadLimit: 414 when its request line alone did not end (then
// `received` is what came of it, used to find the route), else 431.
struct OversizedHead {
  unsigned status = 431;
  Route route = Route::other;
};
OversizedHead classify_oversized_head(bool request_line_done, std::string_view target,
                                      std::string_view received);

}  // namespace lornavi::gateway
