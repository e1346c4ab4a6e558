/*
 * Builds test certificates with OpenSSL and runs loopback servers, each on its own io_context and
 * thread. LoopbackServer binds an ephemeral port and spawns a coroutine per accepted socket.
 * LocalHttpServer records each request, asks the handler for a ScriptedReply and acts out its
 * Ending, tracking idle sockets so a test can close them. LocalWsServer optionally handshakes TLS,
 * upgrades, and hands a PeerImpl to the script. Counters and records sit under a mutex because
 * tests read them from their own thread, while idle_ is touched only on the server thread.
 */
#include "runtime/testing/local_servers.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <future>
#include <stdexcept>

namespace lornavi::runtime::testing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Sizes must match, then bytes compare after tolower; the cast to unsigned char keeps bytes above
// 127 from going negative. "Host" and "host" match, "Host" and "Hosts" do not.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Closes a connection, with a reset when asked to (no linger: the close sends RST).
void end_connection(tcp::socket& socket, bool reset) {
  error_code ec;
  if (reset)
    socket.set_option(asio::socket_base::linger(true, 0), ec);
  socket.close(ec);
}

// The head of an answer and the first half of its body, as bytes.
std::string cut_short(const ScriptedReply& reply) {
  // Content-Length announces the full body but only half is sent, e.g. 5 of 10 bytes, so the
  // client meets a truncated body when the socket closes. The reason phrase is "OK" whatever the
  // status.
  return "HTTP/1.1 " + std::to_string(reply.status) + " OK\r\nContent-Type: " + reply.content_type +
         "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" +
         reply.body.substr(0, reply.body.size() / 2);
}

}  // namespace

// Scans in arrival order, so among duplicate headers the first wins; an absent header and an empty
// value both give an empty string.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequal(key, name))
      return value;
  }
  return {};
}

namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

// The PEM writers return 1 on success, so anything else throws. The bytes are copied out because
// `data` points into the BIO, which is freed on return.
std::string to_pem(const std::function<int(BIO*)>& write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1)
    throw std::runtime_error("PEM encoding failed");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The memory BIO reads `pem`'s bytes in place, so `pem` must outlive it; the callers use it within
// one expression.
BioPtr read_bio(const std::string& pem) {
  return BioPtr(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// A certificate for `key`, with the subject `common_name`, the subjectAltName `names` (none when
// empty) and the given basic constraints, signed by the issuer's key (self-signed when none).
TestCertificate make_certificate(const std::string& common_name, const std::string& names,
                                 const char* constraints, const TestCertificate* issuer) {
  KeyPtr key(EVP_EC_gen("P-256"));
  CertPtr cert(X509_new());
  if (!key || !cert)
    throw std::runtime_error("key generation failed");
  CertPtr issuer_cert;
  KeyPtr issuer_key;
  if (issuer != nullptr) {
    issuer_cert.reset(
        PEM_read_bio_X509(read_bio(issuer->certificate_pem).get(), nullptr, nullptr, nullptr));
    issuer_key.reset(
        PEM_read_bio_PrivateKey(read_bio(issuer->key_pem).get(), nullptr, nullptr, nullptr));
    if (!issuer_cert || !issuer_key)
      throw std::runtime_error("unreadable issuer");
  }
  X509_set_version(cert.get(), X509_VERSION_3);
  // Random serials: two certificates of one issuer must never share one.
  BIGNUM* serial = BN_new();
  // 63 random bits give a non-negative serial below 2^63.
  BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  // Valid from an hour in the past to a day ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  X509* signer = issuer_cert ? issuer_cert.get() : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
  // Basic constraints are always added; subjectAltName only for non-empty names, so
  // make_test_authority's "" gives none.
  std::vector<std::pair<int, const char*>> extensions{{NID_basic_constraints, constraints}};
  if (!names.empty())
    extensions.emplace_back(NID_subject_alt_name, names.c_str());
  for (auto [nid, value] : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr)
      throw std::runtime_error("bad certificate extension");
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert.get(), issuer_key ? issuer_key.get() : key.get(), EVP_sha256()) == 0)
    throw std::runtime_error("signing failed");

  TestCertificate result;
  result.certificate_pem = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
  result.key_pem = to_pem([&](BIO* bio) {
    // Written with no cipher and no passphrase, so server_tls_context loads the key as is.
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return result;
}

}  // namespace

// Self-signed and marked CA:TRUE, so one certificate can be both the server's and the anchor
// passed to client_tls_context.
TestCertificate make_test_certificate(const std::string& names) {
  return make_certificate("localhost", names, "critical,CA:TRUE", nullptr);
}

TestCertificate make_test_authority() {
  return make_certificate("Lornavi Test Authority", "", "critical,CA:TRUE", nullptr);
}

TestCertificate issue_test_certificate(const TestCertificate& authority, const std::string& names) {
  return make_certificate("localhost", names, "critical,CA:FALSE", &authority);
}

std::shared_ptr<asio::ssl::context> client_tls_context(const TestCertificate& trusted) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  // Only this PEM is added as an authority and no default verify paths are loaded, so any other
  // chain fails verification.
  context->add_certificate_authority(asio::buffer(trusted.certificate_pem));
  context->set_verify_mode(asio::ssl::verify_peer);
  return context;
}

std::shared_ptr<asio::ssl::context> server_tls_context(const TestCertificate& cert) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  context->use_certificate_chain(asio::buffer(cert.certificate_pem));
  context->use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
  return context;
}

// ---------------------------------------------------------------------------------------------

LoopbackServer::LoopbackServer(std::shared_ptr<asio::ssl::context> tls) : tls_(std::move(tls)) {
  // Port 0 lets the system pick a free port; it is read back at once, so origin() and port() are
  // valid before start().
  acceptor_ =
      std::make_unique<tcp::acceptor>(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  port_ = acceptor_->local_endpoint().port();
}

LoopbackServer::~LoopbackServer() {
  stop();
}

// The accept loop is queued before the thread calls run(), so run() finds work and does not return
// at once.
void LoopbackServer::start(Serve serve) {
  asio::co_spawn(io_, accept_loop(std::move(serve)), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

// stop() makes run() return with pending handlers dropped; the join ensures no coroutine runs
// while a derived server's members are destroyed. A second call only stops io_ again.
void LoopbackServer::stop() {
  io_.stop();
  if (thread_.joinable())
    thread_.join();
}

std::string LoopbackServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Runs until an accept fails; each socket gets its own detached coroutine, so one slow connection
// never holds up the next accept.
asio::awaitable<void> LoopbackServer::accept_loop(Serve serve) {
  for (;;) {
    error_code ec;
    auto socket = co_await acceptor_->async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
      co_return;
    asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
  }
}

// ---------------------------------------------------------------------------------------------

LocalHttpServer::LocalHttpServer(Handler handler, std::shared_ptr<asio::ssl::context> tls)
    : LoopbackServer(std::move(tls)), handler_(std::move(handler)) {
  start([this](tcp::socket socket) { return serve(std::move(socket)); });
}

LocalHttpServer::~LocalHttpServer() {
  stop();
}

std::vector<RecordedRequest> LocalHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LocalHttpServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

// The request is recorded and the handler copied under the lock, then called without it, so a
// handler may call requests() or set_handler() itself, and a concurrent set_handler affects only
// later requests. With no handler the reply is an empty 404 that closes.
ScriptedReply LocalHttpServer::answer(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    handler = handler_;
  }
  return handler ? handler(request) : ScriptedReply{404, "", {}};
}

int LocalHttpServer::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

int LocalHttpServer::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

// The closing runs on the server thread, where idle_ and the sockets are touched; the closed
// socket fails its pending read, ending that connection's loop. The promise blocks the caller
// until then, which keeps the by-reference `done` alive.
void LocalHttpServer::close_idle_connections(bool reset) {
  std::promise<void> done;
  asio::post(io_, [&] {
    for (auto* socket : idle_)
      end_connection(*socket, reset);
    idle_.clear();
    done.set_value();
  });
  done.get_future().wait();
}

// Serves one request; true when the connection then waits for another.
template <class Stream>
asio::awaitable<bool> LocalHttpServer::exchange(Stream& stream, tcp::socket& socket,
                                                beast::flat_buffer& buffer) {
  http::request<http::string_body> request;
  error_code ec;
  // The find avoids a second entry when a keep-open answer already added this socket at the end of
  // the last exchange.
  if (std::find(idle_.begin(), idle_.end(), &socket) == idle_.end())
    idle_.push_back(&socket);
  co_await http::async_read(stream, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
  // The read finished or failed, the latter also when close_idle_connections closed the socket;
  // either way it is no longer idle.
  std::erase(idle_, &socket);
  if (ec)
    co_return false;
  RecordedRequest recorded;
  recorded.method = std::string(request.method_string());
  recorded.target = std::string(request.target());
  for (const auto& field : request) {
    recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  recorded.body = request.body();
  recorded.arrived = std::chrono::steady_clock::now();
  auto reply = answer(recorded);
  // The delay uses a real steady_timer; its error is overwritten by the write below.
  if (reply.delay.count() > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, reply.delay);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  switch (reply.ending) {
    case Ending::reset_unanswered:
    case Ending::close_unanswered:
      end_connection(socket, reply.ending == Ending::reset_unanswered);
      co_return false;
    // Raw bytes rather than a beast response, because beast would write the whole body the header
    // announces.
    case Ending::cut_answer: {
      const auto bytes = cut_short(reply);
      co_await asio::async_write(stream, asio::buffer(bytes),
                                 asio::redirect_error(asio::use_awaitable, ec));
      end_connection(socket, false);
      co_return false;
    }
    default:
      break;
  }
  http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
  response.set(http::field::content_type, reply.content_type);
  // Every ending but keep_open sends Connection: close, announce_close included, though that one
  // still waits for another request.
  if (reply.ending != Ending::keep_open)
    response.set(http::field::connection, "close");
  response.body() = reply.body;
  response.prepare_payload();
  // Idle from the moment the client may have the answer.
  const bool more = reply.ending == Ending::keep_open || reply.ending == Ending::announce_close;
  if (more)
    idle_.push_back(&socket);
  co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
  // A failed write ends the connection, so its socket leaves idle_.
  if (ec)
    std::erase(idle_, &socket);
  co_return !ec && more;
}

// Plain connections loop over exchange until it returns false, then half-close their send side;
// TLS connections first complete the server handshake, and end with a TLS shutdown only when no
// ending closed the socket.
asio::awaitable<void> LocalHttpServer::serve(tcp::socket socket) {
  {
    std::lock_guard lock(mutex_);
    ++accepted_;
    ++open_;
  }
  // Counted as open until its socket is closed (the streams below go first).
  struct Counted {
    LocalHttpServer& server;
    ~Counted() {
      std::lock_guard lock(server.mutex_);
      --server.open_;
    }
  } counted{*this};
  beast::flat_buffer buffer;
  error_code ec;
  if (!tls_) {
    // One buffer serves every exchange of the connection, so bytes of a next request read along
    // with the current one are kept.
    beast::tcp_stream stream(std::move(socket));
    for (bool more = true; more;)
      more = co_await exchange(stream, stream.socket(), buffer);
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    co_return;
  }
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls_);
  co_await stream.async_handshake(asio::ssl::stream_base::server,
                                  asio::redirect_error(asio::use_awaitable, ec));
  if (ec)
    co_return;
  // Endings and idle_ work on the TCP socket beneath the TLS layer.
  auto& lowest = beast::get_lowest_layer(stream).socket();
  for (bool more = true; more;)
    more = co_await exchange(stream, lowest, buffer);
  if (lowest.is_open())
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
}

// ---------------------------------------------------------------------------------------------

namespace {

// Adapts a plain or TLS websocket stream to WsPeer; it holds the stream by reference and lives on
// upgrade_and_run's frame, so a script must not keep the peer after it returns.
template <class Stream>
class PeerImpl final : public WsPeer {
 public:
  PeerImpl(Stream& ws, std::string target, LocalWsServer& server)
      : ws_(ws), target_(std::move(target)), server_(server) {
    // Beast reports control frames to this callback while a read is in progress, so pongs are
    // counted only during receive().
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong)
        ++pongs_;
    });
  }
  const std::string& target() const override { return target_; }
  asio::awaitable<std::optional<std::string>> receive() override {
    beast::flat_buffer buffer;
    error_code ec;
    co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    // A binary message gives nullopt as an end would, and is not recorded.
    if (ec || !ws_.got_text())
      co_return std::nullopt;
    auto text = beast::buffers_to_string(buffer.data());
    server_.record(text);
    co_return text;
  }
  asio::awaitable<bool> send_text(std::string text) override {
    error_code ec;
    ws_.text(true);
    co_await ws_.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }
  asio::awaitable<bool> send_binary(std::string data) override {
    error_code ec;
    ws_.binary(true);
    co_await ws_.async_write(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
    ws_.text(true);
    co_return !ec;
  }
  asio::awaitable<bool> send_ping(std::string payload) override {
    error_code ec;
    // ping_data holds at most 125 bytes, the websocket limit for control payloads.
    co_await ws_.async_ping(websocket::ping_data(payload.c_str()),
                            asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }
  asio::awaitable<void> close() override {
    error_code ec;
    co_await ws_.async_close(websocket::close_code::normal,
                             asio::redirect_error(asio::use_awaitable, ec));
  }
  int pongs() const override { return pongs_; }

 private:
  Stream& ws_;
  std::string target_;
  LocalWsServer& server_;
  int pongs_ = 0;
};

}  // namespace

LocalWsServer::LocalWsServer(Script script, std::shared_ptr<asio::ssl::context> tls)
    : LoopbackServer(std::move(tls)), script_(std::move(script)) {
  start([this](tcp::socket socket) { return serve(std::move(socket)); });
}

LocalWsServer::~LocalWsServer() {
  stop();
}

int LocalWsServer::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

std::vector<std::string> LocalWsServer::server_names() const {
  std::lock_guard lock(mutex_);
  return server_names_;
}

int LocalWsServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::vector<std::string> LocalWsServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void LocalWsServer::record(std::string text) {
  std::lock_guard lock(mutex_);
  received_.push_back(std::move(text));
}

// accepted_ counts every TCP connection, also those whose TLS handshake or upgrade then fails;
// only a finished handshake adds an SNI entry, and only a finished upgrade raises connections_.
asio::awaitable<void> LocalWsServer::serve(tcp::socket socket) {
  {
    std::lock_guard lock(mutex_);
    ++accepted_;
  }
  if (!tls_) {
    websocket::stream<beast::tcp_stream> ws(std::move(socket));
    co_await upgrade_and_run(ws);
    co_return;
  }
  websocket::stream<asio::ssl::stream<beast::tcp_stream>> ws(std::move(socket), *tls_);
  error_code ec;
  co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server,
                                           asio::redirect_error(asio::use_awaitable, ec));
  if (ec)
    co_return;
  {
    // Null when the client sent no SNI, recorded as an empty string.
    const char* name =
        SSL_get_servername(ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
    std::lock_guard lock(mutex_);
    server_names_.emplace_back(name ? name : "");
  }
  co_await upgrade_and_run(ws);
}

template <class Stream>
asio::awaitable<void> LocalWsServer::upgrade_and_run(Stream& ws) {
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  error_code ec;
  // The upgrade request is read with beast's HTTP parser first so its target can be kept for the
  // peer, then handed to async_accept to finish the upgrade.
  co_await http::async_read(ws.next_layer(), buffer, request,
                            asio::redirect_error(asio::use_awaitable, ec));
  if (ec)
    co_return;
  co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec)
    co_return;
  {
    std::lock_guard lock(mutex_);
    ++connections_;
  }
  PeerImpl<Stream> peer(ws, std::string(request.target()), *this);
  // A script's exception ends only this connection; the stream then goes with this frame.
  try {
    co_await script_(peer);
  } catch (const std::exception&) {
  }
}

}  // namespace lornavi::runtime::testing
