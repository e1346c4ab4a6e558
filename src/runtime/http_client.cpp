#include "runtime/http_client.hpp"

#include <sys/socket.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/client_connect.hpp"
#include "runtime/locked.hpp"

namespace lornavi::runtime::detail {

// A completion token that marks its handler as the continuation of the task that started the
// operation. The task's step ends as soon as it has started the operation, so an operation that
// completes at once (a send that fits in the socket's buffer, a receive whose bytes are already
// there) may run its completion on the same thread right after that step, instead of queueing
// it for, and waking, another thread of the runtime.
template <class Token>
struct ContinuationToken {
  Token token;
};

template <class Token>
ContinuationToken<std::decay_t<Token>> as_continuation(Token&& token) {
  return {std::forward<Token>(token)};
}

template <class Handler>
struct ContinuationHandler {
  Handler handler;

  template <class... Args>
  void operator()(Args&&... args) {
    std::move(handler)(std::forward<Args>(args)...);
  }

  friend bool asio_handler_is_continuation(ContinuationHandler*) { return true; }
};

}  // namespace lornavi::runtime::detail

namespace boost::asio {

// The wrapped handler keeps the executor, allocator and cancellation slot of the handler inside.
template <template <class, class> class Associator, class Handler, class DefaultCandidate>
struct associator<Associator, lornavi::runtime::detail::ContinuationHandler<Handler>,
                  DefaultCandidate> : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const lornavi::runtime::detail::ContinuationHandler<Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler);
  }
  static auto get(const lornavi::runtime::detail::ContinuationHandler<Handler>& h,
                  const DefaultCandidate& candidate) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, candidate)) {
    return Associator<Handler, DefaultCandidate>::get(h.handler, candidate);
  }
};

template <class Token, class... Signatures>
struct async_result<lornavi::runtime::detail::ContinuationToken<Token>, Signatures...> {
  template <class Initiation, class RawToken, class... Args>
  static auto initiate(Initiation&& initiation, RawToken&& token, Args&&... args) {
    return async_initiate<Token, Signatures...>(
        [initiation = std::forward<Initiation>(initiation)](auto&& handler,
                                                            auto&&... init_args) mutable {
          using Inner = std::decay_t<decltype(handler)>;
          std::move(initiation)(
              lornavi::runtime::detail::ContinuationHandler<Inner>{
                  std::forward<decltype(handler)>(handler)},
              std::forward<decltype(init_args)>(init_args)...);
        },
        token.token, std::forward<Args>(args)...);
  }
};

}  // namespace boost::asio

namespace lornavi::runtime {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Outcome = std::expected<HttpResponse, std::string>;

std::unexpected<std::string> failure(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

bool safe_header_text(std::string_view text) {
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0')
      return false;
  }
  return true;
}

std::string describe(const boost::system::error_code& ec, std::string_view step) {
  if (ec == http::error::body_limit)
    return "body too large";
  return describe_step_failure(ec, step);
}

bool timed_out(const boost::system::error_code& ec) {
  return ec == beast::error::timeout || ec == asio::error::operation_aborted;
}

// True when a Connection field's value holds the token "close".
bool asks_to_close(std::string_view value) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    auto token = value.substr(0, comma);
    while (!token.empty() && (token.front() == ' ' || token.front() == '\t'))
      token.remove_prefix(1);
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t'))
      token.remove_suffix(1);
    if (ascii_iequal(token, "close"))
      return true;
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
  }
  return false;
}

// Where a request goes, read from its address once: the target, and the origin (scheme, host and
// port) its connections are kept under.
struct Address {
  ConnectTarget target;
  std::string origin;
};

std::expected<std::shared_ptr<const Address>, std::string> read_address(std::string_view url) {
  auto target = parse_connect_target(url, "https", "http");
  if (!target)
    return failure(target.error());
  auto origin =
      std::string(target->tls ? "https://" : "http://") + target->host + ":" + target->port;
  return std::make_shared<const Address>(Address{std::move(*target), std::move(origin)});
}

// A request read, checked and written out as HTTP/1.1 text, ready to be sent (possibly twice:
// once on a kept connection and once more on a fresh one). Only whether the connection closes
// after it is decided per sending, so the text is kept in two parts with room for that field
// between them: a request is written as one buffer sequence, never assembled again.
struct Prepared {
  std::shared_ptr<const Address> address;
  // The request line and the header fields, each line ended by CRLF.
  std::string head;
  // The body, after the empty line that ends the header.
  std::string body;
  // The caller did not ask to close the connection after this request.
  bool keep_alive = true;
  std::size_t max_body = kDefaultMaxBody;

  const ConnectTarget& target() const { return address->target; }
};

constexpr std::string_view kCloseField = "Connection: close\r\n";

std::expected<Prepared, std::string> prepare(HttpRequest& request,
                                             std::shared_ptr<const Address> address) {
  const auto verb = http::string_to_verb(request.method);
  if (verb == http::verb::unknown)
    return failure("invalid method");
  std::size_t header_size = 0;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !safe_header_text(name) || !safe_header_text(value))
      return failure("invalid header");
    header_size += name.size() + value.size() + 4;
  }
  // A body is announced by its length; so is the empty body of the methods that expect one.
  const bool sized = !request.body.empty() || verb == http::verb::post || verb == http::verb::put;
  if (verb == http::verb::trace && !request.body.empty())
    return failure("invalid request body");

  Prepared prepared;
  prepared.address = std::move(address);
  prepared.max_body = request.max_body;
  const auto& target = prepared.target();
  std::string& head = prepared.head;
  head.reserve(request.method.size() + target.path.size() + target.host_header.size() +
               header_size + 96);
  head.append(request.method).append(" ").append(target.path).append(" HTTP/1.1\r\n");
  head.append("Host: ").append(target.host_header).append("\r\n");
  head.append("User-Agent: Lornavi\r\n");
  for (const auto& [name, value] : request.headers) {
    // The connection's fate is the client's to announce, and the length is counted here.
    if (ascii_iequal(name, "connection")) {
      prepared.keep_alive = prepared.keep_alive && !asks_to_close(value);
      continue;
    }
    if (sized && ascii_iequal(name, "content-length"))
      continue;
    head.append(name).append(": ").append(value).append("\r\n");
  }
  if (sized)
    head.append("Content-Length: ").append(std::to_string(request.body.size())).append("\r\n");
  // Taken, not copied: the request is the client's own.
  prepared.body = std::move(request.body);
  return prepared;
}

// True when handlers given to `executor` never run at the same time: a strand. A task running on
// one can drive a connection bound to that strand directly.
bool serial(const asio::any_io_executor& executor) {
  return executor.target<asio::strand<asio::io_context::executor_type>>() != nullptr ||
         executor.target<asio::strand<asio::any_io_executor>>() != nullptr;
}

// The executor a strand runs its handlers on; `executor` itself when it is no strand.
asio::any_io_executor unwrapped(const asio::any_io_executor& executor) {
  if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>())
    return strand->get_inner_executor();
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>())
    return strand->get_inner_executor();
  return executor;
}

// One connection, plain or TLS. Its input and output run on its strand, one request at a time:
// the strand of the task that opened it when that task runs on one (its later requests from that
// task then need no hop to another executor), else a strand of its own.
//
// The socket itself is bound to the executor under the strand: every operation on it is started
// from the strand, and its completion goes back there as the awaiting task's, so the socket needs
// no strand of its own. Bound to the strand, every layer of a read or a write (the HTTP
// operation, the TLS one, the socket's) would copy the strand, each copy a reference count
// touched across threads, and would track its work through it.
struct Connection {
  explicit Connection(const asio::any_io_executor& executor)
      : strand(serial(executor) ? executor : asio::make_strand(executor)),
        io(unwrapped(strand)),
        watch(strand) {}

  beast::tcp_stream& lowest() { return secure ? beast::get_lowest_layer(*secure) : *plain; }
  // On the strand.
  void close() {
    boost::system::error_code ignored;
    if (plain || secure)
      lowest().socket().close(ignored);
    watch.cancel();
  }

  asio::any_io_executor strand;
  asio::any_io_executor io;
  std::optional<beast::tcp_stream> plain;
  std::shared_ptr<asio::ssl::context> trust;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  unsigned requests = 0;
  // Where answers are read into. A reusable connection ends each answer with this empty, so the
  // next exchange reads into the space the earlier ones grew instead of growing it afresh.
  beast::flat_buffer input;

  // The time limit of the exchange in progress, kept by one timer that outlives the exchanges:
  // an exchange only moves `deadline`, and the timer, when it fires, either finds the exchange
  // over (and rests until the next one), finds its deadline moved on (and waits again) or ends
  // the connection. Arming and cancelling a timer around every request would cost each request
  // a timer update and a cancelled wait to run. All of it on the strand.
  asio::steady_timer watch;
  std::chrono::steady_clock::time_point deadline{};
  std::chrono::steady_clock::time_point watch_until{};
  std::uint64_t watch_generation = 0;
  bool watching = false;
  bool exchanging = false;
  bool timed_out = false;
};

// (Re)arms the connection's timer for its current deadline. On the strand.
void watch_deadline(const std::shared_ptr<Connection>& connection) {
  const auto generation = ++connection->watch_generation;
  connection->watching = true;
  connection->watch_until = connection->deadline;
  // Moving the expiry cancels a pending wait; its handler sees another generation and leaves.
  connection->watch.expires_at(connection->deadline);
  connection->watch.async_wait([weak = std::weak_ptr<Connection>(connection),
                                generation](const boost::system::error_code& ec) {
    auto connection = weak.lock();
    if (!connection || generation != connection->watch_generation)
      return;
    connection->watching = false;
    // A wait that completed just as the exchange ended leaves the connection alone.
    if (ec || !connection->exchanging)
      return;
    if (std::chrono::steady_clock::now() < connection->deadline) {
      watch_deadline(connection);
      return;
    }
    // Ends whatever read or write is pending; the connection is not used again.
    connection->timed_out = true;
    connection->close();
  });
}

// How one attempt ended.
struct Attempt {
  Outcome outcome = failure("not sent");
  // The server cannot have received the request whole: it may be sent again on another
  // connection.
  bool unsent = false;
  // The answer was read to its end, nothing followed it and neither side asked to close.
  bool reusable = false;
};

// Closes a connection from outside its strand.
void close_soon(std::shared_ptr<Connection> connection) {
  auto strand = connection->strand;
  asio::post(strand, [connection = std::move(connection)] { connection->close(); });
}

Attempt unsent_failure(std::string text) {
  Attempt attempt;
  attempt.outcome = failure(std::move(text));
  attempt.unsent = true;
  return attempt;
}

// Read buffers of a kept connection larger than this are given back after the exchange.
constexpr std::size_t kKeptInputCapacity = std::size_t{64} * 1024;

// Reads an answer straight into an HttpResponse: its fields and body are stored once, where the
// caller gets them, instead of in a message of the parser's own that would be copied out.
class ResponseReader : public http::basic_parser<false> {
 public:
  explicit ResponseReader(HttpResponse& response) : response_(response) {}

 private:
  using Text = beast::string_view;
  using Error = boost::system::error_code;

  void on_request_impl(http::verb, Text, Text, int, Error&) override {}
  void on_response_impl(int code, Text, int, Error&) override {
    response_.status = static_cast<unsigned>(code);
  }
  void on_field_impl(http::field, Text name, Text value, Error&) override {
    response_.headers.emplace_back(std::string(name.data(), name.size()),
                                   std::string(value.data(), value.size()));
  }
  void on_header_impl(Error&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, Error&) override {
    // The parser has checked an announced length against the body limit.
    if (length)
      response_.body.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(Text part, Error&) override {
    response_.body.append(part.data(), part.size());
    return part.size();
  }
  void on_chunk_header_impl(std::uint64_t, Text, Error&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, Text part, Error&) override {
    response_.body.append(part.data(), part.size());
    return part.size();
  }
  void on_finish_impl(Error&) override {}

  HttpResponse& response_;
};

// True when a kept connection cannot take another request: while it was idle the server closed
// or reset it, or sent something (an idle HTTP/1.1 connection receives nothing; a TLS close alert
// is such a something).
bool ended_while_idle(Connection& connection) {
  if (connection.secure) {
    // Records already taken off the socket but not yet read.
    SSL* ssl = connection.secure->native_handle();
    if (SSL_has_pending(ssl) != 0 || BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0)
      return true;
  }
  auto& socket = connection.lowest().socket();
  if (!socket.is_open())
    return true;
  char byte = 0;
  const auto got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got >= 0)
    return true;
  return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

// One exchange on an open connection: writes the request, asking to close the connection after
// it unless `keep_alive`, and reads its answer, all within `deadline`. A connection that was
// `kept` idle is first checked to be still open; when it is not, the request is not sent.
//
// The deadline is kept by the connection's own timer rather than the stream's limit, which arms
// and cancels a timer around every read and write. Runs on the connection's strand, where the
// timer's handler runs too. One coroutine from the check to the answer: each layer of awaiting
// would cost every request a frame and a resumption.
template <class Stream>
asio::awaitable<Attempt> exchange(std::shared_ptr<Connection> connection, Stream& stream,
                                  const Prepared& request, bool keep_alive, bool kept,
                                  std::chrono::steady_clock::time_point deadline) {
  if (kept && ended_while_idle(*connection))
    co_return unsent_failure("connection closed");
  ++connection->requests;
  connection->lowest().expires_never();
  connection->deadline = deadline;
  connection->exchanging = true;
  connection->timed_out = false;
  if (!connection->watching || deadline < connection->watch_until)
    watch_deadline(connection);

  Attempt attempt;
  boost::system::error_code ec;
  static constexpr std::string_view kEndOfHeader = "\r\n";
  const std::array<asio::const_buffer, 4> text{
      asio::buffer(request.head), keep_alive ? asio::const_buffer() : asio::buffer(kCloseField),
      asio::buffer(kEndOfHeader), asio::buffer(request.body)};
  co_await asio::async_write(
      stream, text, detail::as_continuation(asio::redirect_error(asio::use_awaitable, ec)));
  if (ec) {
    connection->exchanging = false;
    // A write that did not complete never handed the whole request to the network; one that the
    // time limit ended may have.
    attempt.outcome = failure(connection->timed_out ? "timed out" : describe(ec, "send"));
    attempt.unsent = !connection->timed_out && !timed_out(ec);
    co_return attempt;
  }
  HttpResponse response;
  // Room for the fields an answer usually has, so that they are stored without growing it.
  response.headers.reserve(8);
  ResponseReader reader(response);
  reader.body_limit(request.max_body);
  reader.header_limit(64 * 1024);
  auto& buffer = connection->input;
  co_await http::async_read(stream, buffer, reader,
                            detail::as_continuation(asio::redirect_error(asio::use_awaitable, ec)));
  connection->exchanging = false;
  if (connection->timed_out) {
    // The request may have arrived: not sent again.
    attempt.outcome = failure("timed out");
    co_return attempt;
  }
  if (ec) {
    attempt.outcome = failure(describe(ec, "receive"));
    co_return attempt;
  }
  // Bytes after the answer belong to nothing we asked for: the connection is not used again.
  attempt.reusable = keep_alive && reader.keep_alive() && !reader.need_eof() && buffer.size() == 0;
  if (buffer.capacity() > kKeptInputCapacity)
    buffer = beast::flat_buffer();
  attempt.outcome = std::move(response);
  co_return attempt;
}

// The exchange on the connection's stream, plain or TLS; see `exchange`.
asio::awaitable<Attempt> exchange_on(const std::shared_ptr<Connection>& connection,
                                     const Prepared& prepared, bool keep_alive, bool kept,
                                     std::chrono::steady_clock::time_point deadline) {
  if (connection->secure)
    return exchange(connection, *connection->secure, prepared, keep_alive, kept, deadline);
  return exchange(connection, *connection->plain, prepared, keep_alive, kept, deadline);
}

// Connects (and for https shakes hands under `trust`), then sends. Runs on the connection's
// strand.
asio::awaitable<Attempt> open_and_send(std::shared_ptr<Connection> connection,
                                       const Prepared& prepared, bool keep_alive,
                                       std::shared_ptr<asio::ssl::context> trust,
                                       std::chrono::steady_clock::time_point deadline) {
  Attempt attempt;
  connection->plain.emplace(connection->io);
  if (auto failed = co_await connect_stream(*connection->plain, prepared.target(), deadline)) {
    attempt.outcome = failure(std::move(*failed));
    co_return attempt;
  }
  if (prepared.target().tls) {
    connection->trust = std::move(trust);
    connection->secure.emplace(std::move(*connection->plain), *connection->trust);
    connection->plain.reset();
    if (auto failed = co_await tls_client_handshake(*connection->secure, prepared.target().host)) {
      attempt.outcome = failure(std::move(*failed));
      co_return attempt;
    }
  }
  co_return co_await exchange_on(connection, prepared, keep_alive, false, deadline);
}

// Runs `work` on the connection's strand: awaited by the calling task itself when `caller`, the
// task's executor, is that strand, else by a hop to the strand and back.
asio::awaitable<Attempt> on_strand(const asio::any_io_executor& caller,
                                   const Connection& connection, asio::awaitable<Attempt> work) {
  if (caller == connection.strand)
    return work;
  return asio::co_spawn(connection.strand, std::move(work), asio::use_awaitable);
}

}  // namespace

// The kept connections of one client, shared with the tasks that close them when they have been
// idle too long.
class KeptConnections : public std::enable_shared_from_this<KeptConnections> {
 public:
  KeptConnections(asio::any_io_executor executor, std::shared_ptr<const Clock> clock,
                  HttpReuseLimits limits)
      : executor_(std::move(executor)), clock_(std::move(clock)), limits_(limits) {}

  ~KeptConnections() {
    auto pool = pool_.lock();
    for (auto& [key, kept] : pool->idle)
      close_soon(std::move(kept.connection));
  }

  const asio::any_io_executor& executor() const { return executor_; }

  // The idle connection to `origin`, taken out of the pool; none when there is none or it has
  // been idle for the limit (it is closed then).
  std::shared_ptr<Connection> take(const std::string& origin) {
    std::shared_ptr<Connection> connection;
    {
      auto pool = pool_.lock();
      auto it = pool->idle.find(origin);
      if (it == pool->idle.end())
        return nullptr;
      const bool fresh = clock_->now() - it->second.since < limits_.idle;
      connection = std::move(it->second.connection);
      pool->idle.erase(it);
      if (fresh)
        return connection;
    }
    close_soon(std::move(connection));
    return nullptr;
  }

  // Hands back a connection whose request is over: kept when the attempt allows it and the
  // request limit is not reached, else closed.
  void give_back(const std::string& origin, std::shared_ptr<Connection> connection, bool reusable) {
    if (!reusable || connection->requests >= limits_.requests) {
      close_soon(std::move(connection));
      return;
    }
    const auto since = clock_->now();
    std::shared_ptr<Connection> replaced;
    bool start_sweep = false;
    {
      auto pool = pool_.lock();
      auto& kept = pool->idle[origin];
      replaced = std::move(kept.connection);
      kept = Kept{std::move(connection), since};
      start_sweep = !std::exchange(pool->sweeping, true);
    }
    if (replaced)
      close_soon(std::move(replaced));
    // One task closes the connections that stay idle too long, for the whole pool; it runs while
    // any is kept, so handing a connection back costs no task and no timer of its own.
    if (start_sweep)
      asio::co_spawn(executor_, sweep_idle(weak_from_this(), clock_, limits_.idle), asio::detached);
  }

  // The trust https connections are verified with: the system's store, loaded at first use.
  std::expected<std::shared_ptr<asio::ssl::context>, std::string> trust() {
    {
      auto pool = pool_.lock();
      if (pool->trust)
        return pool->trust;
    }
    auto loaded = system_tls_context();
    if (!loaded)
      return loaded;
    auto pool = pool_.lock();
    if (!pool->trust)
      pool->trust = std::move(*loaded);
    return pool->trust;
  }

  // The request limit a connection's last request announces itself by.
  unsigned request_limit() const { return limits_.requests; }

  // Where `url` goes. A service asks the same few addresses again and again (the alert feed the
  // same one every poll), so each is read once and kept; a few dozen at most, all dropped when
  // there are more.
  std::expected<std::shared_ptr<const Address>, std::string> address(std::string_view url) {
    {
      auto pool = pool_.lock();
      if (auto it = pool->addresses.find(url); it != pool->addresses.end())
        return it->second;
    }
    auto read = read_address(url);
    if (!read)
      return read;
    auto pool = pool_.lock();
    if (pool->addresses.size() >= kKeptAddresses)
      pool->addresses.clear();
    pool->addresses.emplace(std::string(url), *read);
    return read;
  }

 private:
  struct Kept {
    std::shared_ptr<Connection> connection;
    Clock::time_point since;
  };
  struct Pool {
    std::map<std::string, Kept> idle;
    bool sweeping = false;
    std::shared_ptr<asio::ssl::context> trust;
    std::map<std::string, std::shared_ptr<const Address>, std::less<>> addresses;
  };
  static constexpr std::size_t kKeptAddresses = 32;

  // Sleeps until the oldest idle connection reaches the limit, closes every connection that has,
  // and goes on while any is kept. A connection taken and kept again meanwhile counts from its
  // new hand-back; newer hand-backs only expire later, so the wait never needs shortening.
  static asio::awaitable<void> sweep_idle(std::weak_ptr<KeptConnections> weak,
                                          std::shared_ptr<const Clock> clock,
                                          Clock::duration idle) {
    for (;;) {
      std::optional<Clock::time_point> next;
      {
        auto self = weak.lock();
        if (!self)
          co_return;
        std::vector<std::shared_ptr<Connection>> expired;
        {
          auto pool = self->pool_.lock();
          const auto now = clock->now();
          for (auto it = pool->idle.begin(); it != pool->idle.end();) {
            if (now - it->second.since >= idle) {
              expired.push_back(std::move(it->second.connection));
              it = pool->idle.erase(it);
              continue;
            }
            const auto due = it->second.since + idle;
            if (!next || due < *next)
              next = due;
            ++it;
          }
          if (!next)
            pool->sweeping = false;
        }
        for (auto& connection : expired)
          close_soon(std::move(connection));
      }
      if (!next)
        co_return;
      co_await clock->sleep_until(*next);
    }
  }

  asio::any_io_executor executor_;
  std::shared_ptr<const Clock> clock_;
  HttpReuseLimits limits_;
  Locked<Pool> pool_;
};

namespace {

asio::awaitable<Outcome> send_once(HttpRequest request) {
  auto address = read_address(request.url);
  if (!address)
    co_return failure(address.error());
  auto prepared = prepare(request, std::move(*address));
  if (!prepared)
    co_return failure(prepared.error());
  const auto deadline = Clock::network_deadline(request.total_timeout);
  std::shared_ptr<asio::ssl::context> trust;
  if (prepared->target().tls) {
    auto loaded = system_tls_context();
    if (!loaded)
      co_return failure(loaded.error());
    trust = std::move(*loaded);
  }
  auto connection = std::make_shared<Connection>(co_await asio::this_coro::executor);
  // One strand per request: the deadline race and the stream never run at the same time.
  auto attempt = co_await asio::co_spawn(
      connection->strand, open_and_send(connection, *prepared, false, std::move(trust), deadline),
      asio::use_awaitable);
  co_return std::move(attempt.outcome);
}

}  // namespace

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequal(key, name))
      return std::string_view(value);
  }
  return std::nullopt;
}

asio::awaitable<Outcome> http_request(HttpRequest request) {
  try {
    co_return co_await send_once(std::move(request));
  } catch (const std::exception& e) {
    co_return failure(std::string("request failed: ") + e.what());
  }
}

HttpClient::HttpClient(asio::any_io_executor executor, std::shared_ptr<const Clock> clock,
                       HttpReuseLimits limits)
    : kept_(std::make_shared<KeptConnections>(std::move(executor),
                                              clock ? std::move(clock) : system_clock(), limits)) {}

HttpClient::~HttpClient() = default;

asio::awaitable<Outcome> HttpClient::request(HttpRequest request) {
  // The request's whole way runs in this one task, up to the exchange on the connection.
  try {
    auto address = kept_->address(request.url);
    if (!address)
      co_return failure(address.error());
    auto prepared = prepare(request, std::move(*address));
    if (!prepared)
      co_return failure(prepared.error());
    const auto deadline = Clock::network_deadline(request.total_timeout);
    const auto& origin = prepared->address->origin;
    const auto caller = co_await asio::this_coro::executor;

    // The request that reaches a connection's limit tells the server that it is the last.
    const bool keep_alive = prepared->keep_alive && kept_->request_limit() > 1;
    if (auto connection = kept_->take(origin)) {
      const bool last = connection->requests + 1 >= kept_->request_limit();
      auto attempt = co_await on_strand(
          caller, *connection,
          exchange_on(connection, *prepared, keep_alive && !last, true, deadline));
      if (!attempt.unsent) {
        kept_->give_back(origin, std::move(connection), attempt.reusable);
        co_return std::move(attempt.outcome);
      }
      close_soon(std::move(connection));
    }

    std::shared_ptr<asio::ssl::context> trust;
    if (prepared->target().tls) {
      auto loaded = kept_->trust();
      if (!loaded)
        co_return failure(loaded.error());
      trust = std::move(*loaded);
    }
    // A task on a strand keeps its connections there; any other shares the client's executor.
    auto connection = std::make_shared<Connection>(serial(caller) ? caller : kept_->executor());
    auto attempt = co_await on_strand(
        caller, *connection,
        open_and_send(connection, *prepared, keep_alive, std::move(trust), deadline));
    kept_->give_back(origin, std::move(connection), attempt.reusable);
    co_return std::move(attempt.outcome);
  } catch (const std::exception& e) {
    co_return failure(std::string("request failed: ") + e.what());
  }
}

}  // namespace lornavi::runtime
