#include "backend/gateway/settings.hpp"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace lornavi::gateway {
namespace {

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

std::expected<int, std::string> to_int(const std::string& text, const std::string& what, int lo,
                                       int hi) {
  try {
    std::size_t used = 0;
    const long v = std::stol(text, &used);
    if (used != text.size() || v < lo || v > hi)
      throw std::out_of_range(what);
    return static_cast<int>(v);
  } catch (...) {
    return std::unexpected(what + " must be a whole number from " + std::to_string(lo) + " to " +
                           std::to_string(hi));
  }
}

std::expected<std::string, std::string> read_or_create(const std::filesystem::path& file,
                                                       const std::function<std::string()>& make) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    std::ifstream in(file);
    std::string value;
    std::getline(in, value);
    if (!value.empty())
      return value;
  }
  std::filesystem::create_directories(file.parent_path(), ec);
  const std::string value = make();
  const auto tmp = file.string() + ".tmp";
  {
    const mode_t old = ::umask(077);
    std::ofstream out(tmp, std::ios::trunc);
    ::umask(old);
    if (!out)
      return std::unexpected("cannot write " + tmp);
    out << value << '\n';
  }
  std::filesystem::permissions(
      tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  std::filesystem::rename(tmp, file, ec);
  if (ec)
    return std::unexpected("cannot write " + file.string());
  return value;
}

}  // namespace

std::string random_key_text(std::size_t length) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
  std::string out;
  while (out.size() < length) {
    unsigned char buf[64];
    if (RAND_bytes(buf, sizeof buf) != 1)
      std::abort();
    for (unsigned char b : buf) {
      // 252 = 4 * 63: reject the tail so every character is equally likely.
      if (b < 252 && out.size() < length)
        out += kAlphabet[b % 63];
    }
  }
  return out;
}

bool is_publishable_key_form(std::string_view key) {
  constexpr std::string_view kPrefix = "sb_publishable_";
  if (key.size() != kPrefix.size() + 31 || !key.starts_with(kPrefix))
    return false;
  for (char c : key.substr(kPrefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

bool is_plain_address(std::string_view address) {
  if (address.empty() || address.size() > 254)
    return false;
  const auto at = address.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size())
    return false;
  for (char c : address) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '<' || c == '>' || c == '(' || c == ')' || c == ',' ||
        c == ';' || c == '\\' || c == '"')
      return false;
  }
  return true;
}

std::expected<SmtpTls, std::string> parse_smtp_tls(std::string_view text) {
  if (text == "auto")
    return SmtpTls::automatic;
  if (text == "starttls")
    return SmtpTls::starttls;
  if (text == "tls")
    return SmtpTls::implicit;
  if (text == "none")
    return SmtpTls::none;
  return std::unexpected("the relay's TLS mode must be auto, starttls, tls or none");
}

std::expected<void, std::string> validate_smtp_settings(const SmtpSettings& s) {
  if (!s.enabled()) {
    if (!s.from.empty() || !s.user.empty() || !s.password_file.empty() || s.port != 0)
      return std::unexpected("the mail relay settings need the relay's host (--smtp-host)");
    return {};
  }
  for (char c : s.host)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '@')
      return std::unexpected("the relay's host is not a host name or address");
  if (!is_plain_address(s.from))
    return std::unexpected(
        "the relay needs a sender address (--smtp-from) of the form name@domain");
  for (char c : s.user)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return std::unexpected("the relay's user name contains control characters");
  if (s.user.empty() && !s.password_file.empty())
    return std::unexpected("a relay password needs a user name (--smtp-user)");
  if (!s.user.empty() && s.tls == SmtpTls::none)
    return std::unexpected(
        "a relay user signs in over TLS only: --smtp-tls none cannot be used with --smtp-user");
  return {};
}

std::expected<Settings, std::string> parse_settings(int argc, char** argv) {
  Settings s;
  if (const char* v = env("LORNAVI_GATEWAY_HOST"))
    s.host = v;
  if (const char* v = env("LORNAVI_GATEWAY_PORT")) {
    auto p = to_int(v, "LORNAVI_GATEWAY_PORT", 0, 65535);
    if (!p)
      return std::unexpected(p.error());
    s.port = static_cast<unsigned short>(*p);
  }
  if (const char* v = env("LORNAVI_DATA_DIR"))
    s.data_dir = v;
  if (const char* v = env("LORNAVI_DB"))
    s.db_conninfo = v;
  if (const char* v = env("LORNAVI_WEB_ROOT"))
    s.web_root = v;
  if (const char* v = env("LORNAVI_PUBLIC_ORIGIN"))
    s.public_origin = v;
  if (const char* v = env("LORNAVI_SITE_URL"))
    s.site_url = v;
  if (const char* v = env("LORNAVI_SMTP_HOST"))
    s.smtp.host = v;
  if (const char* v = env("LORNAVI_SMTP_PORT")) {
    auto p = to_int(v, "LORNAVI_SMTP_PORT", 1, 65535);
    if (!p)
      return std::unexpected(p.error());
    s.smtp.port = static_cast<unsigned short>(*p);
  }
  if (const char* v = env("LORNAVI_SMTP_FROM"))
    s.smtp.from = v;
  if (const char* v = env("LORNAVI_SMTP_USER"))
    s.smtp.user = v;
  if (const char* v = env("LORNAVI_SMTP_PASSWORD_FILE"))
    s.smtp.password_file = v;
  if (const char* v = env("LORNAVI_SMTP_TLS")) {
    auto t = parse_smtp_tls(v);
    if (!t)
      return std::unexpected(t.error());
    s.smtp.tls = *t;
  }
  if (const char* v = env("LORNAVI_SMTP_CA_FILE"))
    s.smtp.ca_file = v;
  if (const char* v = env("LORNAVI_JWT_EXPIRY")) {
    auto p = to_int(v, "LORNAVI_JWT_EXPIRY", 5, 86400);
    if (!p)
      return std::unexpected(p.error());
    s.jwt_expiry_seconds = *p;
  }

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::expected<std::string, std::string> {
      if (i + 1 >= argc)
        return std::unexpected(a + " needs a value");
      return std::string(argv[++i]);
    };
    auto take = [&](auto&& apply) -> std::expected<void, std::string> {
      auto v = value();
      if (!v)
        return std::unexpected(v.error());
      return apply(*v);
    };
    std::expected<void, std::string> r;
    if (a == "--port") {
      r = take([&](const std::string& v) -> std::expected<void, std::string> {
        auto p = to_int(v, "--port", 0, 65535);
        if (!p)
          return std::unexpected(p.error());
        s.port = static_cast<unsigned short>(*p);
        return {};
      });
    } else if (a == "--host") {
      r = take([&](const std::string& v) -> std::expected<void, std::string> {
        s.host = v;
        return {};
      });
    } else if (a == "--data-dir") {
      r = take([&](const std::string& v) -> std::expected<void, std::string> {
        s.data_dir = v;
        return {};
      });
    } else if (a == "--db") {
      r = take([&](const std::string& v) -> std::expected<void, std::string> {
        s.db_conninfo = v;
        return {};
      });
    } else if (a == "--web-root") {
      r = take([&](const std::string& v) -> std::expected<void, std::string> {
        s.web_root = v;
        return {};
      });
    } else if (a == "--public-origin") {
      r = take([&](const std::string& v) -> std::expected<void, std::string> {
        s.public_origin = v;
        return {};
      });
    } else if (a == "--site-url") {
      r = take([&](const std::string& v) -> std::expected<void, std::string> {
        s.site_url = v;
        return {};
      });
    } else if (a == "--allow-origin") {
      r = take([&](const std::string& v) -> std::expected<void, std::string> {
        s.allowed_origins.push_back(v);
        return {};
      });
    } else if (a == "--allow-redirect") {
      r = take([&](const std::string& v) -> std::expected<void, std::string> {
        s.redirect_allow.push_back(v);
        return {};
      });
    } else if (a == "--pool") {
      r = take([&](const std::string& v) -> std::expected<void, std::string> {
        auto p = to_int(v, "--pool", 1, 256);
        if (!p)
          return std::unexpected(p.error());
        s.pool_size = *p;
        return {};
      });
    } else if (a == "--threads") {
      r = take([&](const std::string& v) -> std::expected<void, std::string> {
        auto p = to_int(v, "--threads", 1, 64);
        if (!p)
          return std::unexpected(p.error());
        s.threads = *p;
        return {};
      });
    } else if (a == "--jwt-expiry") {
      r = take([&](const std::string& v) -> std::expected<void, std::string> {
        auto p = to_int(v, "--jwt-expiry", 5, 86400);
        if (!p)
          return std::unexpected(p.error());
        s.jwt_expiry_seconds = *p;
        return {};
      });
    } else if (a == "--smtp-host") {
      r = take([&](const std::string& v) -> std::expected<void, std::string> {
        s.smtp.host = v;
        return {};
      });
    } else if (a == "--smtp-port") {
      r = take([&](const std::string& v) -> std::expected<void, std::string> {
        auto p = to_int(v, "--smtp-port", 1, 65535);
        if (!p)
          return std::unexpected(p.error());
        s.smtp.port = static_cast<unsigned short>(*p);
        return {};
      });
    } else if (a == "--smtp-from") {
      r = take([&](const std::string& v) -> std::expected<void, std::string> {
        s.smtp.from = v;
        return {};
      });
    } else if (a == "--smtp-user") {
      r = take([&](const std::string& v) -> std::expected<void, std::string> {
        s.smtp.user = v;
        return {};
      });
    } else if (a == "--smtp-password-file") {
      r = take([&](const std::string& v) -> std::expected<void, std::string> {
        s.smtp.password_file = v;
        return {};
      });
    } else if (a == "--smtp-tls") {
      r = take([&](const std::string& v) -> std::expected<void, std::string> {
        auto t = parse_smtp_tls(v);
        if (!t)
          return std::unexpected(t.error());
        s.smtp.tls = *t;
        return {};
      });
    } else if (a == "--smtp-ca-file") {
      r = take([&](const std::string& v) -> std::expected<void, std::string> {
        s.smtp.ca_file = v;
        return {};
      });
    } else if (a == "--print-publishable-key") {
      s.print_publishable_key = true;
    } else {
      return std::unexpected("unknown option " + a);
    }
    if (!r)
      return std::unexpected(r.error());
  }
  if (auto ok = validate_smtp_settings(s.smtp); !ok)
    return std::unexpected(ok.error());
  if (s.public_origin.empty())
    s.public_origin = "http://" + s.host + ":" + std::to_string(s.port);
  if (s.site_url.empty())
    s.site_url = s.public_origin;
  return s;
}

std::expected<Secrets, std::string> load_secrets(const Settings& settings) {
  Secrets out;
  auto get =
      [&](const char* env_name, const char* file,
          const std::function<std::string()>& make) -> std::expected<std::string, std::string> {
    if (const char* v = env(env_name))
      return std::string(v);
    return read_or_create(settings.data_dir / file, make);
  };
  auto jwt = get("LORNAVI_JWT_SECRET", "jwt-secret", [] { return random_key_text(64); });
  if (!jwt)
    return std::unexpected(jwt.error());
  if (jwt->size() < 32)
    return std::unexpected("the JWT secret must have at least 32 characters");
  auto pub = get("LORNAVI_PUBLISHABLE_KEY", "publishable-key",
                 [] { return "sb_publishable_" + random_key_text(31); });
  if (!pub)
    return std::unexpected(pub.error());
  if (!is_publishable_key_form(*pub))
    return std::unexpected(
        "the publishable key must be sb_publishable_ followed by 31 letters, digits or _");
  auto svc =
      get("LORNAVI_SERVICE_KEY", "service-key", [] { return "sb_secret_" + random_key_text(32); });
  if (!svc)
    return std::unexpected(svc.error());
  if (svc->size() < 24 || *svc == *pub)
    return std::unexpected("the service key is too short");
  // The relay's password: never generated, never on the command line (where other users of the
  // machine can read it), only from the environment or a file.
  if (const char* v = env("LORNAVI_SMTP_PASSWORD")) {
    out.smtp_password = v;
  } else if (!settings.smtp.password_file.empty()) {
    std::ifstream in(settings.smtp.password_file);
    if (!in)
      return std::unexpected("cannot read the relay's password file " +
                             settings.smtp.password_file.string());
    std::getline(in, out.smtp_password);
    if (!out.smtp_password.empty() && out.smtp_password.back() == '\r')
      out.smtp_password.pop_back();
  }
  if (!out.smtp_password.empty() && settings.smtp.user.empty())
    return std::unexpected("a relay password needs a user name (--smtp-user)");
  if (!settings.smtp.user.empty() && out.smtp_password.empty())
    return std::unexpected(
        "the relay user needs a password: LORNAVI_SMTP_PASSWORD or --smtp-password-file");
  out.jwt_secret = std::move(*jwt);
  out.publishable_key = std::move(*pub);
  out.service_key = std::move(*svc);
  return out;
}

}  // namespace lornavi::gateway
