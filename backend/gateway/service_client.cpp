#include "backend/gateway/service_client.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <charconv>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace lornavi::gateway {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using Clock = std::chrono::steady_clock;

namespace {

// The longest a connection is kept unused, whatever the service allows.
constexpr auto kIdleCap = std::chrono::seconds(30);
// How long a connection is kept when the service does not say how long it keeps it.
constexpr auto kIdleUnannounced = std::chrono::seconds(2);
// Taken off the time the service says it keeps an idle connection: a request sent just as the
// service closes the connection would be lost with no way to tell whether it was read.
constexpr auto kIdleMargin = std::chrono::seconds(1);
// Idle connections kept per service address and network thread.
constexpr std::size_t kIdleMax = 32;

// A connection to the service that carried a whole answer and may carry the next request.
struct IdleConnection {
  std::string key;  // the service address
  std::unique_ptr<beast::tcp_stream> stream;
  Clock::time_point until;  // unused after this, it is closed
};

// The idle connections of one event loop: they belong to that loop's context and go with it.
class ConnectionPool : public asio::execution_context::service {
 public:
  // Asio finds a service by this member, under this name; its constructor does not throw.
  static inline asio::execution_context::id
      id;  // NOLINT(cert-err58-cpp,readability-identifier-naming)

  explicit ConnectionPool(asio::execution_context& owner) : service(owner) {}

  // The most recently used live connection to `key`; the expired and dead ones met on the way
  // are closed.
  std::unique_ptr<beast::tcp_stream> take(const std::string& key) {
    const std::scoped_lock lock(mutex_);
    const auto now = Clock::now();
    for (;;) {
      const auto it = std::ranges::find(idle_.rbegin(), idle_.rend(), key, &IdleConnection::key);
      if (it == idle_.rend())
        return nullptr;
      const auto at = std::next(it).base();
      std::unique_ptr<beast::tcp_stream> out;
      if (at->until > now && still_open(*at->stream))
        out = std::move(at->stream);
      idle_.erase(at);
      if (out)
        return out;
    }
  }

  void put(std::string key, std::unique_ptr<beast::tcp_stream> stream, Clock::time_point until) {
    const std::scoped_lock lock(mutex_);
    const auto now = Clock::now();
    std::erase_if(idle_, [&](const IdleConnection& c) { return c.until <= now; });
    if (std::ranges::count(idle_, key, &IdleConnection::key) >= std::ptrdiff_t{kIdleMax})
      return;  // closed with `stream`
    idle_.push_back(IdleConnection{std::move(key), std::move(stream), until});
  }

 private:
  void shutdown() override {
    const std::scoped_lock lock(mutex_);
    idle_.clear();
  }

  // A kept connection is usable while the service has neither closed it nor sent anything on
  // it (an unasked answer, such as a time-out notice, means the service is closing it).
  static bool still_open(beast::tcp_stream& stream) {
    auto& socket = stream.socket();
    if (!socket.is_open())
      return false;
    char byte = 0;
    const auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  std::mutex mutex_;
  std::deque<IdleConnection> idle_;
};

}  // namespace

std::optional<Clock::duration> keep_idle_for(const http::fields& answer) {
  if (const auto it = answer.find(http::field::connection);
      it != answer.end() && beast::iequals(it->value(), "close"))
    return std::nullopt;
  const auto it = answer.find(http::field::keep_alive);
  if (it == answer.end())
    return kIdleUnannounced;
  // `Keep-Alive: timeout=5, max=1000`: the seconds the service keeps an idle connection.
  const std::string_view value = it->value();
  const auto at = value.find("timeout=");
  if (at == std::string_view::npos)
    return kIdleUnannounced;
  const auto digits = value.substr(at + 8);
  unsigned seconds = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (ec != std::errc() || end == digits.data())
    return kIdleUnannounced;
  const auto announced = std::chrono::seconds(std::min(seconds, 3600U));
  if (announced <= kIdleMargin)
    return std::nullopt;
  return std::min<Clock::duration>(announced - kIdleMargin, kIdleCap);
}

asio::awaitable<std::expected<ServiceAnswer, ServiceFailure>> post_to_service(
    const ServiceAddress& address, const std::string& target,
    const std::vector<std::pair<std::string, std::string>>& fields, std::string body,
    Clock::duration time_limit, std::uint64_t answer_limit) {
  const auto deadline = Clock::now() + time_limit;
  const auto executor = co_await asio::this_coro::executor;
  // Made before the pool, so that the context shuts the pool (and its sockets) down before the
  // services the sockets use.
  auto fresh = std::make_unique<beast::tcp_stream>(executor);
  auto& pool = asio::use_service<ConnectionPool>(asio::query(executor, asio::execution::context));
  const std::string key = address.host + " " + address.port;

  http::request<http::string_body> out{http::verb::post, target, 11};
  const bool bracketed = address.host.find(':') != std::string::npos;
  out.set(http::field::host,
          (bracketed ? "[" + address.host + "]" : address.host) + ":" + address.port);
  for (const auto& [name, value] : fields)
    out.set(name, value);
  out.body() = std::move(body);
  out.prepare_payload();
  out.keep_alive(true);

  // A kept connection first. The request goes out again, on another connection, only when it
  // could not be written whole to a kept one (the service had closed it): the service then
  // cannot have read it. Once written, it is never sent again, whatever happens to the answer.
  std::unique_ptr<beast::tcp_stream> upstream;
  for (;;) {
    upstream = pool.take(key);
    const bool kept = upstream != nullptr;
    if (!kept) {
      upstream = std::move(fresh);
      // A numeric address (the usual 127.0.0.1) is taken as it is: the resolver would pass it
      // to a thread of its own and back.
      std::vector<asio::ip::tcp::endpoint> endpoints;
      boost::system::error_code aec;
      const auto numeric = asio::ip::make_address(address.host, aec);
      unsigned port = 0;
      const auto [end, pec] =
          std::from_chars(address.port.data(), address.port.data() + address.port.size(), port);
      if (!aec && pec == std::errc() && end == address.port.data() + address.port.size() &&
          port <= 65535) {
        endpoints.emplace_back(numeric, static_cast<std::uint16_t>(port));
      } else {
        asio::ip::tcp::resolver resolver(executor);
        auto [rec, found] = co_await resolver.async_resolve(address.host, address.port,
                                                            asio::as_tuple(asio::use_awaitable));
        if (rec)
          co_return std::unexpected(ServiceFailure::unreachable);
        endpoints.assign(found.begin(), found.end());
      }
      upstream->expires_at(deadline);
      auto [cec, ep] =
          co_await upstream->async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
      (void)ep;
      if (cec)
        co_return std::unexpected(ServiceFailure::unreachable);
      // The request leaves in one write: nothing to wait for before it goes.
      upstream->socket().set_option(asio::ip::tcp::no_delay(true), cec);
    }
    upstream->expires_at(deadline);
    auto [wec, wn] =
        co_await http::async_write(*upstream, out, asio::as_tuple(asio::use_awaitable));
    (void)wn;
    if (!wec)
      break;
    if (!kept || wec == beast::error::timeout)
      co_return std::unexpected(ServiceFailure::unreachable);
    upstream.reset();
  }

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(answer_limit);
  auto [ec, n] =
      co_await http::async_read(*upstream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec)
    co_return std::unexpected(ec == beast::error::timeout ? ServiceFailure::timeout
                                                          : ServiceFailure::unreachable);
  auto answer = parser.release();
  // Kept for the next request when the service keeps it too and nothing more came after the
  // answer.
  const auto idle =
      answer.keep_alive() && buffer.size() == 0 ? keep_idle_for(answer.base()) : std::nullopt;
  ServiceAnswer r;
  r.status = answer.result_int();
  if (const auto it = answer.find(http::field::content_type); it != answer.end())
    r.content_type = std::string(it->value());
  r.body = std::move(answer.body());
  if (idle) {
    upstream->expires_never();
    pool.put(key, std::move(upstream), Clock::now() + *idle);
  } else {
    beast::error_code ignored;
    upstream->socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  }
  co_return r;
}

}  // namespace lornavi::gateway
