// Settings of the gateway, from flags and environment, and the secrets kept in its data folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace lornavi::gateway {

struct Settings {
  std::string host = "127.0.0.1";
  unsigned short port = 54321;
  std::filesystem::path data_dir = ".local/backend";
  std::string db_conninfo = "host=127.0.0.1 port=54322 dbname=lornavi user=lornavi_gateway";
  std::filesystem::path web_root;            // serves the built front end when set
  std::string public_origin;                 // default http://<host>:<port>
  std::string site_url;                      // where e-mail links return by default
  std::vector<std::string> allowed_origins;  // CORS origins beyond the built-in local ones
  std::vector<std::string> redirect_allow;   // redirect addresses beyond the built-in ones
  int pool_size = 16;
  int threads = 4;
  int jwt_expiry_seconds = 3600;
  int statement_timeout_ms = 15000;
  bool google_enabled = true;  // the local sign-in page stands in for the identity provider
  bool print_publishable_key = false;
};

// The secrets: generated on first start into the data folder (mode 0600) unless given by the
// environment (LORNAVI_JWT_SECRET, LORNAVI_PUBLISHABLE_KEY, LORNAVI_SERVICE_KEY).
struct Secrets {
  std::string jwt_secret;
  std::string publishable_key;  // sb_publishable_ + 31 of [A-Za-z0-9_]
  std::string service_key;      // sb_secret_ + 32 of [A-Za-z0-9_]
};

std::expected<Settings, std::string> parse_settings(int argc, char** argv);
std::expected<Secrets, std::string> load_secrets(const Settings& settings);

// Random text of the given length over [A-Za-z0-9_].
std::string random_key_text(std::size_t length);

bool is_publishable_key_form(std::string_view key);

}  // namespace lornavi::gateway
