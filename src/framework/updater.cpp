/*
 * Checks for, downloads and installs signed application updates. The settings are read into an
 * UpdaterConfig, and UpdaterBuilder turns that config into an Updater, failing early on a bad
 * public key or a bad current version. Updater::check asks each endpoint in turn for a JSON
 * release description. Updater::download fetches the installer and only returns it after its
 * minisign signature matches. Updater::install checks the signature again, writes the bytes to an
 * executable temporary file, starts it in a detached session and then asks the application to
 * exit.
 */
#include "framework/updater.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "encoding/encoding.hpp"
#include "framework/app.hpp"
#include "runtime/http_client.hpp"

// The process environment, handed unchanged to the spawned installer.
extern char** environ;

namespace lornavi::framework {

namespace {

// Upper bound on the size of a release description body, 1 MiB.
constexpr std::size_t kMaxDescriptionBytes = std::size_t{1024} * 1024;
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init returns a negative value only on failure. The function-local static runs it once,
// even when several threads call this first.
bool ensure_sodium() {
  static const bool kReady = sodium_init() >= 0;
  return kReady;
}

// Only space, tab, CR and LF are stripped, from both ends.
std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Minisign files break their base64 lines; the line breaks inside are skipped.
std::optional<std::string> base64_decode(std::string_view text) {
  return encoding::base64_decode(trim(text), encoding::Base64::padded, "\r\n");
}

// Splits on LF and drops one trailing CR per line, so CRLF files read the same. A final newline
// adds no empty line: "a\nb\n" gives ["a","b"]. An empty line in the middle stays as "".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos)
      break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The text of a minisign file given either as the file text or as the base64 of it.
std::optional<std::string> minisign_file_text(std::string_view text) {
  // Either form must start with the untrusted comment line. Anything else yields none, and callers
  // then treat the text as a bare base64 line.
  text = trim(text);
  if (text.starts_with(kUntrustedPrefix))
    return std::string(text);
  auto decoded = base64_decode(text);
  if (decoded && std::string_view(*decoded).starts_with(kUntrustedPrefix))
    return decoded;
  return std::nullopt;
}

// Matches only the lowercase scheme prefix; plain http passes only when the builder allowed it.
bool secure_enough(std::string_view url, bool allow_plain_http) {
  return url.starts_with("https://") || (allow_plain_http && url.starts_with("http://"));
}

std::string http_failure(const std::string& url, std::string_view what) {
  return url + ": " + std::string(what);
}

}  // namespace

// ---- configuration and release description --------------------------------------------------

Result<UpdaterConfig> parse_updater_config(const json::value& settings) {
  // Endpoints must be a non-empty array in which every item is a text; one wrong item fails the
  // whole config. The Windows install mode is optional and is skipped when it has the wrong shape.
  const auto* o = settings.if_object();
  if (o == nullptr)
    return fail("updater settings must be an object");
  UpdaterConfig config;
  const auto* endpoints = o->if_contains("endpoints");
  if (endpoints == nullptr || !endpoints->is_array() || endpoints->get_array().empty()) {
    return fail("updater settings need a list of endpoints");
  }
  for (const auto& e : endpoints->get_array()) {
    if (!e.is_string())
      return fail("updater endpoints must be texts");
    config.endpoints.emplace_back(e.get_string());
  }
  const auto* pubkey = o->if_contains("pubkey");
  if (pubkey == nullptr || !pubkey->is_string())
    return fail("updater settings need a pubkey");
  config.pubkey = std::string(pubkey->get_string());
  if (const auto* windows = o->if_contains("windows"); windows && windows->is_object()) {
    if (const auto* mode = windows->get_object().if_contains("installMode");
        mode && mode->is_string()) {
      config.install_mode = std::string(mode->get_string());
    }
  }
  return config;
}

Result<std::optional<UpdateDescription>> parse_release_description(std::string_view body,
                                                                   const SemVer& current,
                                                                   std::string_view current_text,
                                                                   std::string_view target) {
  boost::system::error_code ec;
  const json::value doc = json::parse(body, ec);
  if (ec)
    return fail("release description is not JSON: " + ec.message());
  const auto* o = doc.if_object();
  if (o == nullptr)
    return fail("release description is not an object");
  const auto* version = o->if_contains("version");
  if (version == nullptr || !version->is_string())
    return fail("release description has no version");
  auto parsed = parse_semver(version->get_string());
  if (!parsed)
    return fail("release version is not a semantic version");
  // A release that is not newer means no update, and this is decided before the platforms are
  // read. For example, current 1.2.0 and release 1.2.0 compare as 0, so the result is empty and
  // not an error, even without a platforms entry.
  if (compare_semver(*parsed, current) <= 0)
    return std::optional<UpdateDescription>{};

  const auto* platforms = o->if_contains("platforms");
  if (platforms == nullptr || !platforms->is_object()) {
    return fail("release description has no platforms");
  }
  // The entry is picked by the exact target text. A missing target is an error, not "no update".
  const auto* entry = platforms->get_object().if_contains(target);
  if (entry == nullptr || !entry->is_object()) {
    return fail("release has no installer for " + std::string(target));
  }
  const auto* url = entry->get_object().if_contains("url");
  const auto* signature = entry->get_object().if_contains("signature");
  if (url == nullptr || !url->is_string() || signature == nullptr || !signature->is_string()) {
    return fail("release entry for " + std::string(target) + " needs url and signature");
  }
  UpdateDescription d;
  d.current_version = std::string(current_text);
  d.version = std::string(version->get_string());
  d.target = std::string(target);
  d.download_url = std::string(url->get_string());
  d.signature = std::string(signature->get_string());
  if (const auto* notes = o->if_contains("notes"); notes && notes->is_string()) {
    d.notes = std::string(notes->get_string());
  }
  if (const auto* date = o->if_contains("pub_date"); date && date->is_string()) {
    d.pub_date = std::string(date->get_string());
  }
  return std::optional<UpdateDescription>(std::move(d));
}

// ---- minisign -------------------------------------------------------------------------------

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  // The second line of a key file holds the key; the first is the untrusted comment.
  std::string key_line;
  if (auto file = minisign_file_text(text)) {
    const auto lines = split_lines(*file);
    if (lines.size() < 2)
      return fail("public key file has no key line");
    key_line = std::string(trim(lines[1]));
  } else {
    key_line = std::string(trim(text));
  }
  auto raw = base64_decode(key_line);
  // The 42 decoded bytes are laid out as the copies below read them: 2 bytes of algorithm ("Ed"),
  // 8 bytes of key id, then the 32-byte Ed25519 key.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return fail("not a minisign Ed25519 public key");
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<> verify_minisign(const MinisignPublicKey& key, std::string_view signature,
                         std::string_view data) {
  // Verification runs in two stages. The second line signs the data, and the fourth signs the
  // first signature together with the trusted comment on the third line, so both must match.
  if (!ensure_sodium())
    return fail("cryptography unavailable");
  auto file = minisign_file_text(signature);
  if (!file)
    return fail("signature is not a minisign signature");
  const auto lines = split_lines(*file);
  if (lines.size() < 4)
    return fail("signature is incomplete");
  auto sig = base64_decode(lines[1]);
  // The 74 bytes are 2 of algorithm, 8 of key id and the 64-byte signature, matching the offsets
  // used below.
  if (!sig || sig->size() != 74)
    return fail("signature line is malformed");
  const std::string_view algorithm(sig->data(), 2);
  if (algorithm != "Ed" && algorithm != "ED")
    return fail("unsupported signature algorithm");
  // The key id is compared before any cryptography, which gives a clearer error when the file was
  // signed with another key.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
    return fail("signed with another key");
  }
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int verified = -1;
  // With "ED" the signature covers a 64-byte libsodium generic hash of the data; with "Ed" it
  // covers the raw data itself.
  if (algorithm == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, key.key.data());
  } else {
    verified =
        crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()),
                                    data.size(), key.key.data());
  }
  if (verified != 0)
    return fail("signature does not match the installer");

  if (!lines[2].starts_with(kTrustedPrefix))
    return fail("trusted comment is missing");
  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return fail("global signature is malformed");
  // The global signature covers the 64 signature bytes followed by the comment text, without the
  // "trusted comment: " prefix.
  std::string signed_part(sig->data() + 10, 64);
  signed_part.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0) {
    return fail("trusted comment signature does not match");
  }
  return {};
}

// ---- transport ------------------------------------------------------------------------------

UpdaterFetch default_updater_fetch() {
  // The returned coroutine reports only transport failures as errors. Any HTTP status, with its
  // body, goes back to the caller, so check and download decide what a status means.
  return [](std::string url, std::chrono::milliseconds timeout,
            std::size_t max_body) -> boost::asio::awaitable<Result<UpdaterResponse>> {
    runtime::HttpRequest request;
    request.method = "GET";
    request.url = std::move(url);
    request.headers = {{"Accept", "application/json, application/octet-stream"},
                       {"User-Agent", "lornavi-updater"}};
    request.total_timeout = timeout;
    request.max_body = max_body;
    auto response = co_await runtime::http_request(std::move(request));
    if (!response)
      co_return std::unexpected(response.error());
    co_return UpdaterResponse{response->status, std::move(response->body)};
  };
}

// Returns once the child has been spawned; it never waits for the installer to finish.
Result<> launch_detached(const std::string& installer, const std::vector<std::string>& args) {
  // The strings live in storage for the whole spawn, because argv holds pointers into them.
  // argv[0] is the installer path and the list ends in a null pointer, as posix_spawn requires.
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(installer);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (auto& a : storage)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  // A session of its own, so that the installer outlives the application; no terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
  const int rc = posix_spawn(&pid, installer.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    return fail("cannot start the installer: " + std::string(std::strerror(rc)));
  return {};
}

// ---- the updater ----------------------------------------------------------------------------

boost::asio::awaitable<Result<std::optional<UpdateDescription>>> Updater::check() const {
  // Endpoints are tried in order until one answers. Only the last failure is reported, so earlier
  // errors are lost.
  std::string last_error = "no update endpoint";
  for (const auto& url : config_.endpoints) {
    // Addresses that are not secure enough are skipped without any request.
    if (!secure_enough(url, allow_plain_http_)) {
      last_error = http_failure(url, "not an https address");
      continue;
    }
    auto response = co_await fetch_(url, timeout_, kMaxDescriptionBytes);
    if (!response) {
      last_error = http_failure(url, response.error());
      continue;
    }
    // A 204 means no update and ends the search at once, without asking the later endpoints.
    if (response->status == 204)
      co_return std::optional<UpdateDescription>{};
    if (response->status != 200) {
      last_error = http_failure(url, "status " + std::to_string(response->status));
      continue;
    }
    auto description = parse_release_description(response->body, current_, current_text_, target_);
    if (!description) {
      last_error = http_failure(url, description.error());
      continue;
    }
    co_return std::move(*description);
  }
  co_return std::unexpected(last_error);
}

// The body reaches the caller only after its signature has matched, so an unverified installer is
// never returned.
boost::asio::awaitable<Result<Bytes>> Updater::download(const UpdateDescription& update) const {
  if (!secure_enough(update.download_url, allow_plain_http_)) {
    co_return std::unexpected(http_failure(update.download_url, "not an https address"));
  }
  auto response = co_await fetch_(update.download_url, timeout_, max_download_);
  if (!response)
    co_return std::unexpected(http_failure(update.download_url, response.error()));
  if (response->status != 200) {
    co_return std::unexpected(
        http_failure(update.download_url, "status " + std::to_string(response->status)));
  }
  if (auto verified = verify_minisign(key_, update.signature, response->body); !verified) {
    co_return std::unexpected(verified.error());
  }
  co_return std::move(response->body);
}

Result<> Updater::install(const UpdateDescription& update, const Bytes& installer) const {
  // Checked again here because the installer bytes may come from elsewhere than download.
  if (auto verified = verify_minisign(key_, update.signature, installer); !verified) {
    return fail(verified.error());
  }
  std::filesystem::path folder = "/tmp";
  // TMPDIR is used only when it is an absolute path; otherwise the folder is /tmp.
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/')
    folder = tmp;
  std::string path = (folder / "lornavi-installer-XXXXXX").string();
  // mkostemp replaces the XXXXXX in path with a unique name and opens the file exclusively.
  // O_CLOEXEC keeps this descriptor from passing into the spawned installer.
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0)
    return fail("cannot create the installer file: " + std::string(std::strerror(errno)));
  bool written = true;
  std::size_t done = 0;
  // Short writes are continued and EINTR is retried, so the loop ends only with every byte written
  // or on a real error.
  while (done < installer.size()) {
    const ssize_t n = ::write(fd, installer.data() + done, installer.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      written = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Owner-only read, write and execute, so the file can be run as the installer.
  if (written && ::fchmod(fd, S_IRWXU) != 0)
    written = false;
  if (::close(fd) != 0)
    written = false;
  // On any failure the partial file is removed, so no broken installer is left behind.
  if (!written) {
    ::unlink(path.c_str());
    return fail("cannot write the installer file");
  }
  auto started = launcher_(path, {std::string(kUnattendedInstallerArg)});
  if (!started) {
    ::unlink(path.c_str());
    return started;
  }
  // The exit hook may be empty, for example when the builder was made without updater_builder. The
  // install still counts as started.
  if (exit_)
    exit_(0);
  return {};
}

UpdaterBuilder::UpdaterBuilder(UpdaterConfig config, std::string current_version)
    : config_(std::move(config)), current_version_(std::move(current_version)) {}

UpdaterBuilder& UpdaterBuilder::timeout(std::chrono::milliseconds limit) {
  timeout_ = limit;
  return *this;
}
UpdaterBuilder& UpdaterBuilder::target(std::string target) {
  target_ = std::move(target);
  return *this;
}
UpdaterBuilder& UpdaterBuilder::max_download(std::size_t bytes) {
  max_download_ = bytes;
  return *this;
}
UpdaterBuilder& UpdaterBuilder::allow_plain_http(bool allow) {
  allow_plain_http_ = allow;
  return *this;
}
UpdaterBuilder& UpdaterBuilder::fetch(UpdaterFetch fetch) {
  fetch_ = std::move(fetch);
  return *this;
}
UpdaterBuilder& UpdaterBuilder::launcher(InstallerLauncher launcher) {
  launcher_ = std::move(launcher);
  return *this;
}
UpdaterBuilder& UpdaterBuilder::on_exit(std::function<void(int)> exit) {
  exit_ = std::move(exit);
  return *this;
}

// Every input is checked once here, so an Updater always holds a parsed key and a parsed current
// version. Unset fetch and launcher hooks fall back to HTTP and posix_spawn.
Result<Updater> UpdaterBuilder::build() const {
  if (config_.endpoints.empty())
    return fail("the updater has no endpoints");
  auto key = parse_minisign_public_key(config_.pubkey);
  if (!key)
    return fail(key.error());
  auto current = parse_semver(current_version_);
  if (!current)
    return fail("the current version is not a semantic version");
  Updater u;
  u.config_ = config_;
  u.key_ = *key;
  u.current_ = *current;
  u.current_text_ = current_version_;
  u.target_ = target_;
  u.timeout_ = timeout_;
  u.max_download_ = max_download_;
  u.allow_plain_http_ = allow_plain_http_;
  u.fetch_ = fetch_ ? fetch_ : default_updater_fetch();
  u.launcher_ = launcher_ ? launcher_ : InstallerLauncher(&launch_detached);
  u.exit_ = exit_;
  return u;
}

Result<UpdaterBuilder> updater_builder(const AppHandle& app) {
  // Settings come from the "updater" plugin entry of the app's config, and the current version
  // from the package info.
  const auto* settings = app.context().config.plugins.if_contains("updater");
  if (settings == nullptr)
    return fail("the updater has no settings");
  auto config = parse_updater_config(*settings);
  if (!config)
    return fail(config.error());
  UpdaterBuilder builder(std::move(*config), app.package_info().version_text);
  // The app handle is captured by value, so the exit hook keeps its own handle and does not refer
  // back to this function's argument.
  builder.on_exit([app](int code) { app.exit(code); });
  return builder;
}

}  // namespace lornavi::framework
