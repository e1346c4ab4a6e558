// Settings of the gateway, from flags and environment, and the secrets kept in its data folder.
#pragma once

#include <algorithm>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lornavi::gateway {

// How the connection to the relay is protected.
enum class SmtpTls {
  automatic,  // STARTTLS when the relay offers it; required when a user name is set
  starttls,   // STARTTLS required
  implicit,   // TLS from the first byte (usually port 465)
  none,       // never TLS (refused together with a user name)
};

struct SmtpSettings {
  std::string host;         // empty: no relay
  unsigned short port = 0;  // 0: 465 for implicit TLS, else 587
  std::string from;
  std::string user;                     // empty: no sign-in
  std::filesystem::path password_file;  // the password, when not in the environment
  SmtpTls tls = SmtpTls::automatic;
  std::filesystem::path ca_file;  // trusted in addition to the system's roots
  bool enabled() const { return !host.empty(); }
  unsigned short effective_port() const {
    return port != 0 ? port : tls == SmtpTls::implicit ? 465 : 587;
  }
};

// An address as it may appear in MAIL FROM / RCPT TO: local@domain, printable, no spaces,
// brackets or line breaks.
bool is_plain_address(std::string_view address);

std::expected<SmtpTls, std::string> parse_smtp_tls(std::string_view text);

// Checks a relay configuration for combinations that cannot work or are unsafe.
std::expected<void, std::string> validate_smtp_settings(const SmtpSettings& s);

// One network thread per core (at most 64): a network thread that has work waits for a core of
// its own, and on a busy machine fewer threads than cores leave the gateway queued behind others.
inline int default_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 4 : static_cast<int>(std::min(cores, 64u));
}

struct Settings {
  std::string host = "127.0.0.1";
  unsigned short port = 54321;
  std::filesystem::path data_dir = ".local/backend";
  std::string db_conninfo = "host=127.0.0.1 port=54322 dbname=lornavi user=lornavi_gateway";
  // A read-only copy of the database (a streaming replica) for the reads that need not see the
  // caller's own writes (replica.hpp lists them); empty: every read goes to `db_conninfo`.
  std::string read_db_conninfo;
  std::filesystem::path web_root;            // serves the built front end when set
  std::string public_origin;                 // default http://<host>:<port>
  std::string site_url;                      // where e-mail links return by default
  std::vector<std::string> allowed_origins;  // CORS origins beyond the built-in local ones
  std::vector<std::string> redirect_allow;   // redirect addresses beyond the built-in ones
  // Measured with the throughput benchmark (a small function call at 64 connections on a shared
  // eight-core machine): one network thread per core served 0.56-0.64 of the pipelined libpq
  // floor where four served 0.41-0.52 (and sixteen 0.49-0.53), and four request connections per
  // thread did a little better than two.
  int pool_size = 32;
  int threads = default_threads();
  int jwt_expiry_seconds = 3600;
  int statement_timeout_ms = 15000;
  // The gateway's own sign-in page stands in for the identity provider ("google"): on when
  // --local-sign-in says so, else only for a loopback public origin (the local profile), so that
  // a deployment never offers it unasked.
  std::optional<bool> local_sign_in;
  bool google_enabled = false;
  bool print_publishable_key = false;
  SmtpSettings smtp;  // the mail relay, when one is configured
  // The function service (backend/functions) as host:port, and the /functions/v1 names it
  // serves; every other name runs as a SQL function. Empty: those names answer 503.
  std::string function_service;
  std::vector<std::string> service_functions{"lornav-workspace", "lornav-assist", "lornav-match"};
};

// host:port of the function service: a host name or address (IPv6 in brackets) and a port.
struct ServiceAddress {
  std::string host;
  std::string port;
};
std::expected<ServiceAddress, std::string> parse_service_address(std::string_view text);

// The secrets: generated on first start into the data folder (mode 0600) unless given by the
// environment (LORNAVI_JWT_SECRET, LORNAVI_PUBLISHABLE_KEY, LORNAVI_SERVICE_KEY); the relay's
// password is read from the environment or its file, never generated.
struct Secrets {
  std::string jwt_secret;
  std::string publishable_key;  // sb_publishable_ + 31 of [A-Za-z0-9_]
  std::string service_key;      // sb_secret_ + 32 of [A-Za-z0-9_]
  std::string smtp_password;    // the relay user's password (LORNAVI_SMTP_PASSWORD or its file)
};

std::expected<Settings, std::string> parse_settings(int argc, char** argv);
std::expected<Secrets, std::string> load_secrets(const Settings& settings);

// Random text of the given length over [A-Za-z0-9_].
std::string random_key_text(std::size_t length);

bool is_publishable_key_form(std::string_view key);

}  // namespace lornavi::gateway
