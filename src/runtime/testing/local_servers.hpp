// Scripted loopback servers for tests of the shell's network clients: an HTTP server whose
// answers a test decides per request, a websocket server that runs a script per connection, and
// certificates (self-signed, or issued by a test authority) for TLS variants of both.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lornavi::runtime::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::steady_clock::time_point arrived;
  // The first header of that name (case-insensitive), or empty.
  std::string header(std::string_view name) const;
};

// What the HTTP server does with a connection once a request on it is in.
enum class Ending {
  close,             // answers with "Connection: close" and closes the connection
  keep_open,         // answers and waits for the next request on the connection
  announce_close,    // answers with "Connection: close" but waits for another request all the same
  reset_unanswered,  // resets the connection without answering
  close_unanswered,  // closes the connection without answering
  cut_answer,        // sends the head and half the body, then closes the connection
};

struct ScriptedReply {
  unsigned status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  std::string content_type = "application/json";
  Ending ending = Ending::close;
};

// A self-signed certificate with its key, in PEM, for the names given as a subjectAltName value.
struct TestCertificate {
  std::string certificate_pem;
  std::string key_pem;
};
TestCertificate make_test_certificate(const std::string& names = "DNS:localhost,IP:127.0.0.1");
// A certificate authority of its own (self-signed, CA:TRUE, no names), made afresh per call.
TestCertificate make_test_authority();
// A server certificate for `names`, signed by `authority` (which only it vouches for).
TestCertificate issue_test_certificate(const TestCertificate& authority,
                                       const std::string& names = "DNS:localhost,IP:127.0.0.1");
// A TLS client context that trusts exactly the given certificate (and verifies the peer).
std::shared_ptr<boost::asio::ssl::context> client_tls_context(const TestCertificate& trusted);
std::shared_ptr<boost::asio::ssl::context> server_tls_context(const TestCertificate& cert);

// A port on 127.0.0.1 whose connections are served on a thread of the server's own.
class LoopbackServer {
 public:
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:<port>" (https with TLS).
  std::string origin() const;
  unsigned short port() const { return port_; }

 protected:
  using Serve = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket)>;
  explicit LoopbackServer(std::shared_ptr<boost::asio::ssl::context> tls);
  ~LoopbackServer();
  // Starts accepting; each connection is served by `serve` on the server's thread.
  void start(Serve serve);
  // Stops the thread. A derived server calls it first in its destructor, while its own members
  // still live.
  void stop();

  boost::asio::io_context io_;
  std::shared_ptr<boost::asio::ssl::context> tls_;

 private:
  boost::asio::awaitable<void> accept_loop(Serve serve);

  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;
};

class LocalHttpServer : public LoopbackServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;
  explicit LocalHttpServer(Handler handler,
                           std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
  ~LocalHttpServer();

  std::vector<RecordedRequest> requests() const;
  void set_handler(Handler handler);
  // TCP connections accepted so far, and those still open on the server's side.
  int accepted() const;
  int open_connections() const;
  // Ends every connection that waits for its next request, with an end of stream or a reset;
  // returns once they are closed.
  void close_idle_connections(bool reset);

 private:
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);
  template <class Stream>
  boost::asio::awaitable<bool> exchange(Stream& stream, boost::asio::ip::tcp::socket& socket,
                                        boost::beast::flat_buffer& buffer);
  ScriptedReply answer(const RecordedRequest& request);

  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  int accepted_ = 0;
  int open_ = 0;
  // The sockets of connections waiting for their next request (touched on the server's thread).
  std::vector<boost::asio::ip::tcp::socket*> idle_;
};

// The server's side of one websocket connection, used from the connection's script.
class WsPeer {
 public:
  virtual ~WsPeer() = default;
  // The request target of the upgrade ("/realtime/v1/websocket?apikey=...").
  virtual const std::string& target() const = 0;
  // The next text message, or none when the connection ended (or a non-text message came).
  virtual boost::asio::awaitable<std::optional<std::string>> receive() = 0;
  virtual boost::asio::awaitable<bool> send_text(std::string text) = 0;
  virtual boost::asio::awaitable<bool> send_binary(std::string data) = 0;
  virtual boost::asio::awaitable<bool> send_ping(std::string payload) = 0;
  virtual boost::asio::awaitable<void> close() = 0;
  // Pongs the server received so far.
  virtual int pongs() const = 0;
};

// Its origin() is the one the realtime address is derived from.
class LocalWsServer : public LoopbackServer {
 public:
  using Script = std::function<boost::asio::awaitable<void>(WsPeer&)>;
  // With `tls`, every connection starts with a TLS handshake (wss).
  explicit LocalWsServer(Script script, std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
  ~LocalWsServer();

  // TCP connections accepted, and those that completed the websocket upgrade.
  int accepted() const;
  int connections() const;
  // The server name (SNI) each completed TLS handshake asked for; empty when none was sent.
  std::vector<std::string> server_names() const;
  // Every text message received, over all connections, in order.
  std::vector<std::string> received() const;
  void record(std::string text);

 private:
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);
  template <class Stream>
  boost::asio::awaitable<void> upgrade_and_run(Stream& ws);

  Script script_;
  mutable std::mutex mutex_;
  int accepted_ = 0;
  int connections_ = 0;
  std::vector<std::string> server_names_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace lornavi::runtime::testing
