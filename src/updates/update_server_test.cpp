// Checks against a local HTTPS update server: a test CA made with openssl at test time (trusted
// through SSL_CERT_FILE), releases signed with the release tool and Debian's minisign.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "updates/engine.hpp"
#include "updates/test_support.hpp"

namespace lornavi::updates {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace fs = std::filesystem;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Reads a whole file as raw bytes.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}
// Runs a shell command with its output discarded. A nonzero exit fails the current test and prints
// the command; the ASSERT only returns from this helper, so callers carry on.
void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// A small HTTPS server answering from a table of paths.
class UpdateServer {
 public:
  // One path's reply: status and body, an optional wait before replying, and cut_at to send a
  // truncated body.
  struct Route {
    unsigned status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
    // Announce the whole body but close after this many bytes.
    std::optional<std::size_t> cut_at;
  };

  UpdateServer(const fs::path& cert, const fs::path& key) : tls_(ssl::context::tls_server) {
    tls_.use_certificate_chain_file(cert.string());
    tls_.use_private_key_file(key.string(), ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    // Port 0 lets the system choose a free port, which is read back from the acceptor two lines
    // below.
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // stop makes run return on the server thread, so join can finish before the members that thread
  // uses are destroyed.
  ~UpdateServer() {
    io_.stop();
    thread_.join();
  }

  unsigned short port() const { return port_; }
  void set(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Accepts connections until an accept fails, giving each one its own detached session on the
  // same context.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec)
        co_return;
      asio::co_spawn(io_, session(std::move(socket)), asio::detached);
    }
  }

  // Serves one request per connection over TLS: handshake, read, look up the route, wait if asked,
  // then answer and close.
  asio::awaitable<void> session(tcp::socket socket) {
    try {
      ssl::stream<tcp::socket> stream(std::move(socket), tls_);
      co_await stream.async_handshake(ssl::stream_base::server, asio::use_awaitable);
      beast::flat_buffer buffer;
      http::request<http::string_body> request;
      co_await http::async_read(stream, buffer, request, asio::use_awaitable);
      const std::string path(request.target());
      // An unknown path gets 404 with no body. Every path, known or not, is recorded before any
      // delay.
      Route route{404, "", 0ms, std::nullopt};
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(path);
        if (auto it = routes_.find(path); it != routes_.end())
          route = it->second;
      }
      // The timer runs on the server's context, so a delayed route does not hold up other
      // connections.
      if (route.delay.count() > 0) {
        asio::steady_timer timer(io_, route.delay);
        co_await timer.async_wait(asio::use_awaitable);
      }
      // A cut route sends a header announcing the full length, then only the first cut_at bytes,
      // then closes the TCP socket without a TLS shutdown. The client therefore sees a short body;
      // the truncated case, for example, announces the whole installer but sends 150000 bytes.
      if (route.cut_at) {
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: " +
            std::to_string(route.body.size()) + "\r\n\r\n";
        co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
        co_await asio::async_write(stream, asio::buffer(route.body.data(), *route.cut_at),
                                   asio::use_awaitable);
        beast::get_lowest_layer(stream).close();
        co_return;
      }
      // 11 is HTTP/1.1 in Beast's version numbering.
      http::response<http::string_body> response{static_cast<http::status>(route.status), 11};
      response.set(http::field::content_type, "application/json");
      response.keep_alive(false);
      // A 204 response is sent with no body, whatever the route holds.
      if (route.status != 204)
        response.body() = route.body;
      // prepare_payload sets the Content-Length header from the body.
      response.prepare_payload();
      co_await http::async_write(stream, response, asio::use_awaitable);
      // A shutdown error is ignored, because the response has already been written.
      auto [ec] = co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
      (void)ec;
    } catch (const std::exception&) {
      // The client went away; nothing to do.
    }
  }

  // Declared before the acceptor, which is built on it, so io_ is constructed first.
  asio::io_context io_;
  ssl::context tls_;
  tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
};

// Fixture for the server tests. Files shared by the whole suite are made once; each test gets a
// fresh server and State, with SSL_CERT_FILE pointing at the test CA.
class UpdatesServer : public ::testing::Test {
 protected:
  // The test CA, the server certificate and the two release keys are made once per build folder
  // (several test processes may race; the first complete set wins) and the releases are signed
  // with the release tool in each process.
  static void SetUpTestSuite() {
    // The shared folder counts as ready only once its complete marker exists.
    const fs::path shared = fs::path(LORNAVI_BINARY_DIR) / "update-server-pki";
    if (!fs::exists(shared / "complete")) {
      char pattern[] = "/tmp/lornavi-update-pki-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      // The set is built in a private temporary folder, whose marker is written last, then moved
      // into place with one rename. A process that loses the race removes its own copy.
      make_pki(pattern);
      std::error_code ec;
      fs::rename(pattern, shared, ec);  // fails when another process was first
      fs::remove_all(pattern, ec);
    }
    // Holds whether this process or another one made the set.
    ASSERT_TRUE(fs::exists(shared / "complete"));

    char pattern[] = "/tmp/lornavi-update-server-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Each process works on its own copies, so signing and TearDownTestSuite's removal never touch
    // the shared set.
    for (const char* f : {"ca.pem", "other-ca.pem", "server.pem", "server.key", "release.key",
                          "release.pub", "stranger.key", "stranger.pub"}) {
      fs::copy_file(shared / f, dir_ / f);
    }
    const std::string d = dir_.string();
    // A large installer, so that a cut at 150000 bytes leaves a partial download.
    installer_ = "#!/bin/sh\n# Lornavi 1.0.0 installer\n" + std::string(300'000, '#') + "\n";
    write_file(dir_ / "installer", installer_);
    // The release as the release tool makes it, signed with either key.
    auto make_release = [&](const std::string& name) {
      fs::create_directories(dir_ / name);
      run(tool() + " --installer " + d + "/installer --version 1.0.0 --url " + installer_url() +
          " --secret-key " + d + "/" + name + ".key --out " + d + "/" + name);
    };
    make_release("release");
    make_release("stranger");
    // The updater's public key is the base64 of the whole public key file, the same form as
    // SigningKey::config_pubkey.
    pubkey_ = test::base64(read_file(dir_ / "release.pub"));
  }

  static void make_pki(const std::string& d) {
    // A test CA and a server certificate for 127.0.0.1 and localhost.
    run("cd " + d + " && openssl ecparam -name prime256v1 -genkey -noout -out ca.key");
    run("cd " + d +
        " && openssl req -x509 -new -key ca.key -sha256 -days 3650 -subj '/CN=Lornavi Updates Test "
        "CA' -out ca.pem");
    run("cd " + d + " && openssl ecparam -name prime256v1 -genkey -noout -out server.key");
    run("cd " + d + " && openssl req -new -key server.key -subj '/CN=localhost' -out server.csr");
    // The extension file makes the certificate a non-CA server certificate whose alternative names
    // cover both hosts the tests use.
    write_file(fs::path(d) / "ext.cnf",
               "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
               "extendedKeyUsage=serverAuth\n");
    run("cd " + d +
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 "
        "-sha256 -extfile ext.cnf -out server.pem");
    // A second CA that the client does not trust.
    run("cd " + d + " && openssl ecparam -name prime256v1 -genkey -noout -out other-ca.key");
    run("cd " + d +
        " && openssl req -x509 -new -key other-ca.key -sha256 -days 3650 -subj '/CN=Other CA' "
        "-out other-ca.pem");
    // The release key pair and a stranger's.
    auto make_key_pair = [&](const std::string& name) {
      run("minisign -G -W -p " + d + "/" + name + ".pub -s " + d + "/" + name + ".key");
    };
    make_key_pair("release");
    make_key_pair("stranger");
    write_file(fs::path(d) / "complete", "");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // The old SSL_CERT_FILE is saved, then the variable is pointed at the test CA. A new server is
  // started for each test.
  void SetUp() override {
    old_cert_file_ = std::getenv("SSL_CERT_FILE")
                         ? std::optional<std::string>(std::getenv("SSL_CERT_FILE"))
                         : std::nullopt;
    setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
    server_.emplace(dir_ / "server.pem", dir_ / "server.key");
  }
  void TearDown() override {
    // The server is stopped before the environment is restored.
    server_.reset();
    if (old_cert_file_) {
      setenv("SSL_CERT_FILE", old_cert_file_->c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }

  static std::string tool() {
    return std::string(LORNAVI_SOURCE_DIR) + "/tools/release/make-release";
  }
  // with_port replaces the {port} marker. The host is localhost, which the certificate covers.
  static std::string installer_url() { return "https://localhost:{port}/files/installer"; }
  std::string with_port(std::string text) const {
    const std::string marker = "{port}";
    // Each search restarts from the beginning; the inserted digits cannot form a new marker, so
    // the loop ends once every marker is replaced.
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
      text.replace(at, marker.size(), std::to_string(server_->port()));
    }
    return text;
  }
  // The release description the release tool wrote, pointing at this server.
  std::string description(const char* signer = "release") const {
    return with_port(read_file(dir_ / signer / "latest.json"));
  }
  std::string endpoint(const char* host, const char* path) const {
    return "https://" + std::string(host) + ":" + std::to_string(server_->port()) + path;
  }

  // One check-and-stage sequence as the application runs it, with the given time limit.
  void check(std::chrono::milliseconds limit = 120s) {
    // Builds an updater with the two endpoints in order, one by IP and one by name, the release
    // public key, installed version 0.9.6 and the given time limit.
    UpdaterFactory factory = [&] {
      framework::UpdaterConfig config{{endpoint("127.0.0.1", "/a/transport/updates/latest.json"),
                                       endpoint("localhost", "/b/transport/updates/latest.json")},
                                      pubkey_,
                                      "passive"};
      return framework::UpdaterBuilder(config, "0.9.6").timeout(limit).build();
    };
    // Runs the engine's whole sequence to its end on this thread before the test inspects state_.
    test::run_task(check_and_stage(state_, factory));
  }

  static inline fs::path dir_;
  static inline std::string installer_;
  static inline std::string pubkey_;
  std::optional<std::string> old_cert_file_;
  std::optional<UpdateServer> server_;
  // A fresh State per test, starting in the idle phase with no staged update.
  runtime::Locked<State> state_;
};

constexpr const char* kFirstPath = "/a/transport/updates/latest.json";
constexpr const char* kSecondPath = "/b/transport/updates/latest.json";
constexpr const char* kInstallerPath = "/files/installer";

// A newer signed release is found at the first endpoint alone and its installer is downloaded
// once; the staged bytes must equal the installer exactly.
TEST_F(UpdatesServer, StagesANewerSignedRelease) {
  server_->set(kFirstPath, {200, description(), 0ms, {}});
  server_->set(kInstallerPath, {200, installer_, 0ms, {}});
  check();
  auto s = state_.lock();
  EXPECT_EQ(s->phase, Phase::ready);
  EXPECT_EQ(s->version, "1.0.0");
  ASSERT_TRUE(s->staged);
  EXPECT_EQ(s->staged->installer, installer_);
  EXPECT_EQ(server_->requests(), (std::vector<std::string>{kFirstPath, kInstallerPath}));
}

// A 500 from the first endpoint moves the check on to the second; the requests are recorded in
// that order.
TEST_F(UpdatesServer, TakesTheSecondEndpointAfterAServerError) {
  server_->set(kFirstPath, {500, "overloaded", 0ms, {}});
  server_->set(kSecondPath, {200, description(), 0ms, {}});
  server_->set(kInstallerPath, {200, installer_, 0ms, {}});
  check();
  EXPECT_EQ(state_.lock()->phase, Phase::ready);
  EXPECT_EQ(server_->requests(),
            (std::vector<std::string>{kFirstPath, kSecondPath, kInstallerPath}));
}

// What the release tool produced, pointing at this run's server.
struct Published {
  std::string description;
  std::string stranger_description;
  std::string installer;
};

// One outcome case: a name, a function that sets routes on the test's server from the published
// files, and the phase the check must end in.
struct ServerCase {
  const char* name;
  std::function<void(UpdateServer&, const Published&)> publish;
  Phase phase;
};
void PrintTo(const ServerCase& c, std::ostream* os) {
  *os << c.name;
}

class UpdatesServerOutcome : public UpdatesServer,
                             public ::testing::WithParamInterface<ServerCase> {};

// Whatever goes wrong, nothing may be staged and no version shown; only the phase tells latest
// apart from error.
TEST_P(UpdatesServerOutcome, EndsWithoutStagingAnythingUnverified) {
  GetParam().publish(*server_, Published{description(), description("stranger"), installer_});
  check();
  auto s = state_.lock();
  EXPECT_EQ(s->phase, GetParam().phase);
  EXPECT_EQ(s->version, std::nullopt);
  EXPECT_FALSE(s->staged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdatesServerOutcome,
    ::testing::Values(
        ServerCase{"tampered_installer",
                   [](UpdateServer& s, const Published& p) {
                     s.set(kFirstPath, {200, p.description, 0ms, {}});
                     std::string tampered = p.installer;
                     // One byte inside the installer is changed, so the size still matches but the
                     // signature does not.
                     tampered[100] = 'X';
                     s.set(kInstallerPath, {200, tampered, 0ms, {}});
                   },
                   Phase::error},
        ServerCase{"signed_by_another_key",
                   [](UpdateServer& s, const Published& p) {
                     s.set(kFirstPath, {200, p.stranger_description, 0ms, {}});
                     s.set(kInstallerPath, {200, p.installer, 0ms, {}});
                   },
                   Phase::error},
        ServerCase{"truncated_download",
                   [](UpdateServer& s, const Published& p) {
                     s.set(kFirstPath, {200, p.description, 0ms, {}});
                     // The server announces the full length but closes after 150000 bytes.
                     s.set(kInstallerPath, {200, p.installer, 0ms, std::size_t{150'000}});
                   },
                   Phase::error},
        ServerCase{"no_content",
                   [](UpdateServer& s, const Published&) {
                     s.set(kFirstPath, {204, "", 0ms, {}});
                   },
                   Phase::latest},
        ServerCase{
            "same_version",
            [](UpdateServer& s, const Published&) {
              // A description for the installed version counts as no update: the check ends at
              // latest even though its signature text could not verify.
              s.set(
                  kFirstPath,
                  {200,
                   R"({"version":"0.9.6","platforms":{"linux-x86_64":{"url":"https://localhost/x","signature":"x"}}})",
                   0ms,
                   {}});
            },
            Phase::latest},
        ServerCase{"both_endpoints_fail",
                   [](UpdateServer& s, const Published&) {
                     // Both endpoints answer with server errors, so there is nowhere left to try.
                     s.set(kFirstPath, {500, "", 0ms, {}});
                     s.set(kSecondPath, {502, "", 0ms, {}});
                   },
                   Phase::error}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

// SSL_CERT_FILE now names a CA that did not sign the server's certificate, so both connections
// must fail. TearDown still restores the saved value.
TEST_F(UpdatesServer, RefusesAServerItCannotVerify) {
  setenv("SSL_CERT_FILE", (dir_ / "other-ca.pem").c_str(), 1);
  server_->set(kFirstPath, {200, description(), 0ms, {}});
  server_->set(kSecondPath, {200, description(), 0ms, {}});
  server_->set(kInstallerPath, {200, installer_, 0ms, {}});
  check();
  EXPECT_EQ(state_.lock()->phase, Phase::error);
}

TEST_F(UpdatesServer, ASlowServerFailsAtTheTimeLimit) {
  // The server would answer long after anything a busy machine adds to the 300 ms limit.
  server_->set(kFirstPath, {200, description(), 150s, {}});
  server_->set(kSecondPath, {200, description(), 150s, {}});
  // The server's delay is real time, so the test measures real elapsed time: each endpoint's 300
  // ms limit has to end its request long before the 150 s delay.
  const auto start = std::chrono::steady_clock::now();
  check(300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(state_.lock()->phase, Phase::error);
  EXPECT_LT(took, 100s);  // both endpoints gave up long before the server answered
}

}  // namespace
}  // namespace lornavi::updates
