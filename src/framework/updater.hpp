// The framework's updater: finds a newer release in a release description published at the
// configured endpoints, downloads the installer it names, verifies the installer's minisign
// signature against the configured public key, and hands a verified installer over to run
// unattended while the application ends.
//
// Release description (JSON object):
//   {"version": "<semver>", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "<installer address>", "signature": "<sig>"}}}
// `signature` is the base64 text of the installer's `.minisig` file (the file text itself is
// accepted as well). The public key is the base64 text of a minisign public-key file.
//
// On Linux an installer is an executable; it is started detached, in a session of its own, with
// the single argument `--unattended` (the counterpart of the "passive" install mode: it shows
// progress at most and asks nothing).
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/context.hpp"
#include "framework/types.hpp"

namespace lornavi::framework {

class AppHandle;

// The platform key under `platforms` that this build installs from.
inline constexpr std::string_view kUpdaterTarget = "linux-x86_64";
// The argument that makes an installer run without asking anything.
inline constexpr std::string_view kUnattendedInstallerArg = "--unattended";
inline constexpr std::chrono::milliseconds kDefaultUpdaterTimeout{std::chrono::seconds(30)};

// The installer bytes; one contiguous buffer, taken over from the HTTP response without a copy.
using Bytes = std::string;

// The "updater" plugin settings of the application configuration.
struct UpdaterConfig {
  std::vector<std::string> endpoints;  // tried in this order
  std::string pubkey;                  // base64 of a minisign public-key file
  std::string install_mode;            // "passive"
};

// Reads {"endpoints": [...], "pubkey": "...", "windows": {"installMode": "..."}}.
Result<UpdaterConfig> parse_updater_config(const json::value& settings);

// What a release description offers for this platform.
struct UpdateDescription {
  std::string current_version;
  std::string version;
  std::string target;
  std::string download_url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// Reads a release description. Returns none when its version is not greater than `current`
// (no downgrades, no reinstall); fails when the description is unusable or has no entry for
// `target`.
Result<std::optional<UpdateDescription>> parse_release_description(std::string_view body,
                                                                   const SemVer& current,
                                                                   std::string_view current_text,
                                                                   std::string_view target);

// ---- minisign -------------------------------------------------------------------------------

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Accepts the base64 text of a public-key file, the file text itself, or the bare key line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Verifies `data` against a signature (base64 of a `.minisig` file, or the file text): key id,
// the Ed25519 signature over the data (legacy "Ed") or over its BLAKE2b-512 hash ("ED"), and the
// global signature over the trusted comment.
Result<> verify_minisign(const MinisignPublicKey& key, std::string_view signature,
                         std::string_view data);

// ---- transport ------------------------------------------------------------------------------

struct UpdaterResponse {
  unsigned status = 0;
  Bytes body;
};

// One GET with a total time limit and a body size cap.
using UpdaterFetch = std::function<boost::asio::awaitable<Result<UpdaterResponse>>(
    std::string url, std::chrono::milliseconds timeout, std::size_t max_body)>;

// The HTTP/HTTPS client used by default (system certificate store, honours SSL_CERT_FILE).
UpdaterFetch default_updater_fetch();

// Starts `installer` detached with `args` in a session of its own; fails when it cannot be
// started.
using InstallerLauncher =
    std::function<Result<>(const std::string& installer, const std::vector<std::string>& args)>;
Result<> launch_detached(const std::string& installer, const std::vector<std::string>& args);

// ---- the updater ----------------------------------------------------------------------------

class Updater {
 public:
  // Asks the endpoints in order. A transport failure, a status other than 200/204 or an unusable
  // description moves on to the next endpoint; 204 means no update. Fails when no endpoint gave
  // an answer.
  boost::asio::awaitable<Result<std::optional<UpdateDescription>>> check() const;

  // Downloads the installer into memory and verifies its signature before handing it back.
  boost::asio::awaitable<Result<Bytes>> download(const UpdateDescription& update) const;

  // Verifies the installer again, writes it to a temporary executable file, starts it detached
  // in its unattended mode and ends the application with exit code 0. Returns only on failure,
  // with the reason (nothing unverified is ever run).
  Result<> install(const UpdateDescription& update, const Bytes& installer) const;

  const UpdaterConfig& config() const { return config_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  friend class UpdaterBuilder;
  UpdaterConfig config_;
  MinisignPublicKey key_;
  SemVer current_;
  std::string current_text_;
  std::string target_;
  std::chrono::milliseconds timeout_{kDefaultUpdaterTimeout};
  std::size_t max_download_ = 0;
  bool allow_plain_http_ = false;
  UpdaterFetch fetch_;
  InstallerLauncher launcher_;
  std::function<void(int)> exit_;
};

class UpdaterBuilder {
 public:
  UpdaterBuilder(UpdaterConfig config, std::string current_version);

  UpdaterBuilder& timeout(std::chrono::milliseconds limit);
  UpdaterBuilder& target(std::string target);
  UpdaterBuilder& max_download(std::size_t bytes);
  // Plain http for the release description and the installer (off: only https is used).
  UpdaterBuilder& allow_plain_http(bool allow);
  UpdaterBuilder& fetch(UpdaterFetch fetch);
  UpdaterBuilder& launcher(InstallerLauncher launcher);
  // How the application is ended after the installer has been started.
  UpdaterBuilder& on_exit(std::function<void(int)> exit);

  // Fails when the endpoints, the public key or the current version are unusable.
  Result<Updater> build() const;

 private:
  UpdaterConfig config_;
  std::string current_version_;
  std::chrono::milliseconds timeout_{kDefaultUpdaterTimeout};
  std::string target_{kUpdaterTarget};
  std::size_t max_download_ = std::size_t{1} << 30;
  bool allow_plain_http_ = false;
  UpdaterFetch fetch_;
  InstallerLauncher launcher_;
  std::function<void(int)> exit_;
};

// A builder from the application's "updater" plugin settings and package version, ending the
// application through its handle.
Result<UpdaterBuilder> updater_builder(const AppHandle& app);

}  // namespace lornavi::framework
