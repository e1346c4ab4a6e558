/*
 * Builds the gateway's settings from environment variables and then command-line flags through one
 * option table, checks the mail relay and function service settings, and fills in the derived
 * public origin, site URL and sign-in switch. load_secrets then takes the JWT secret, publishable
 * key and service key from the environment or from files under the data folder, making random ones
 * on first use, and reads the relay password. It reads data_dir and the relay settings, so
 * parse_settings must run before it.
 */
#include "backend/gateway/settings.hpp"

#include <libpq-fe.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <type_traits>

namespace lornavi::gateway {
namespace {

// An unset variable and an empty one are treated alike: both give nullptr, so an empty variable
// neither sets an option nor overrides a stored secret.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// Parses the text as a long that must fill the text and lie in [lo, hi]. Trailing characters,
// out-of-range values and stol's own exceptions all end in the same message. For example, "80x"
// for --port stops after 2 of 3 characters and gives "--port must be a whole number from 0 to
// 65535".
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

// Empty when the file cannot be opened or its first line is empty; callers read empty as no value.
std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string value;
  std::getline(in, value);
  return value;
}

// Gateways that share a data folder must run with one secret, also when they make it together
// on first use: each writes its value to a file of its own and links it to the name, which only
// the first link gets; the others read the winner's file. Where the file system has no hard links
// the value is renamed into place as before.
std::expected<std::string, std::string> read_or_create(const std::filesystem::path& file,
                                                       const std::function<std::string()>& make) {
  // Errors from exists and create_directories are not checked; a folder that cannot be made shows
  // up below as the temporary file failing to open.
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    // A file whose first line is empty does not count as a value and is replaced with a new one.
    if (std::string value = first_line(file); !value.empty())
      return value;
  }
  std::filesystem::create_directories(file.parent_path(), ec);
  const std::string value = make();
  // The random suffix keeps the temporary files of gateways racing on one data folder apart.
  const auto tmp = file.string() + "." + random_key_text(12) + ".tmp";
  {
    // Owner-only file creation while the stream opens, so the secret is never readable by others,
    // not even briefly. umask is process-wide, so it is restored at once.
    const mode_t old = ::umask(077);
    std::ofstream out(tmp, std::ios::trunc);
    ::umask(old);
    if (!out)
      return std::unexpected("cannot write " + tmp);
    out << value << '\n';
    out.flush();
    // Flushed and checked here so that a failed write is reported, not lost when the stream
    // closes.
    if (!out)
      return std::unexpected("cannot write " + tmp);
  }
  std::filesystem::permissions(
      tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  // link refuses an existing name, so only one gateway's file becomes the secret. On success only
  // the temporary name is removed; the file stays under its final name.
  if (::link(tmp.c_str(), file.c_str()) == 0) {
    std::filesystem::remove(tmp, ec);
    return value;
  }
  // Another gateway linked first: its value is returned and this one's is dropped, so all share
  // one secret.
  if (errno == EEXIST) {
    if (std::string winner = first_line(file); !winner.empty()) {
      std::filesystem::remove(tmp, ec);
      return winner;
    }
  }
  // No hard links here, or an empty file in the way: replace it.
  std::filesystem::rename(tmp, file, ec);
  // A failed rename removes the temporary file so no stray copy of the secret stays behind.
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return std::unexpected("cannot write " + file.string());
  }
  return value;
}

}  // namespace

// Takes random bytes from OpenSSL in blocks of 64 and aborts the process if the generator fails.
// Each byte below 252 picks one of the 63 characters; for example, byte 130 gives 130 % 63 = 4,
// which is 'E', and byte 253 is skipped.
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

// Exactly "sb_publishable_" (15 characters) followed by 31 letters, digits or '_', 46 characters
// in all. This is the same form load_secrets generates.
bool is_publishable_key_form(std::string_view key) {
  constexpr std::string_view kPrefix = "sb_publishable_";
  if (key.size() != kPrefix.size() + 31 || !key.starts_with(kPrefix))
    return false;
  for (char c : key.substr(kPrefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// A coarse check: at most 254 bytes, a last '@' with something on each side, and no spaces,
// control or non-ASCII bytes or address punctuation. "a@b" passes, while "@b" and "a@" fail.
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

// The match is exact and case-sensitive, so "TLS" or "StartTLS" is rejected.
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
  // With the relay off, any other relay setting that was given is an error instead of being
  // silently ignored.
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
  // A user name means credentials are sent, so it is refused together with a relay mode that has
  // no TLS.
  if (!s.user.empty() && s.tls == SmtpTls::none)
    return std::unexpected(
        "a relay user signs in over TLS only: --smtp-tls none cannot be used with --smtp-user");
  return {};
}

// Splits at the last ':', so "[::1]:9000" gives host "::1" once the brackets are stripped. The
// port must be all digits from 1 to 65535, so "localhost:0" and ":80" both fail.
std::expected<ServiceAddress, std::string> parse_service_address(std::string_view text) {
  const auto colon = text.rfind(':');
  const auto bad = [&] {
    return std::unexpected("the function service must be host:port, not " + std::string(text));
  };
  if (colon == std::string_view::npos || colon == 0)
    return bad();
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  unsigned number = 0;
  const auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (ec != std::errc() || p != port.data() + port.size() || number == 0 || number > 65535)
    return bad();
  for (char c : host)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '@' || c == '[' || c == ']')
      return bad();
  return ServiceAddress{std::string(host), std::string(port)};
}

namespace {

using Applied = std::expected<void, std::string>;
// Sets one option from its text; `name` is the flag or the environment variable as given, for
// the error text.
using Apply = std::function<Applied(Settings&, const std::string& value, const std::string& name)>;

// One option: its flag, its environment variable (none for flag-only options) and how its text
// is read. An option without `apply` is a switch: the flag alone, no value.
struct Option {
  std::string_view flag;
  const char* env_name;
  Apply apply;
};

// The field an option sets, as a path of members: `&Settings::smtp, &SmtpSettings::host`.
template <class... Member>
auto& field(Settings& s, Member... path) {
  // Applies each member pointer in turn: (&Settings::smtp, &SmtpSettings::host) gives s.smtp.host
  // as a reference.
  return (s.*....*path);
}

template <class... Member>
Apply text(Member... path) {
  // The member path is captured by value, so the appliers stored in the static table hold no
  // references.
  return [=](Settings& s, const std::string& v, const std::string&) -> Applied {
    field(s, path...) = v;
    return {};
  };
}

template <class... Member>
Apply each(Member... path) {
  return [=](Settings& s, const std::string& v, const std::string&) -> Applied {
    field(s, path...).push_back(v);
    return {};
  };
}

template <class... Member>
Apply number(int lo, int hi, Member... path) {
  return [=](Settings& s, const std::string& v, const std::string& name) -> Applied {
    auto n = to_int(v, name, lo, hi);
    if (!n)
      return std::unexpected(n.error());
    auto& f = field(s, path...);
    // The cast to the field's own type comes only after to_int has bounded the value to [lo, hi].
    f = static_cast<std::remove_reference_t<decltype(f)>>(*n);
    return {};
  };
}

// Built once and kept for the process. Options with a null env_name are flag-only. An entry
// without apply is a switch, and parse_settings sets print_publishable_key for any such entry.
const std::vector<Option>& options() {
  static const std::vector<Option> kOptions = {
      {"--host", "LORNAVI_GATEWAY_HOST", text(&Settings::host)},
      {"--port", "LORNAVI_GATEWAY_PORT", number(0, 65535, &Settings::port)},
      {"--data-dir", "LORNAVI_DATA_DIR", text(&Settings::data_dir)},
      {"--db", "LORNAVI_DB", text(&Settings::db_conninfo)},
      {"--read-database", "LORNAVI_READ_DATABASE",
       [](Settings& s, const std::string& v, const std::string& name) -> Applied {
         // Checked here, so that a mistyped address stops the start instead of sending every
         // read to the primary with a line in the log.
         char* error = nullptr;
         // Only parses the text and opens no connection. The result is freed at once because only
         // success matters. A null result with no message is reported as out of memory, and
         // libpq's trailing newlines are trimmed from the message.
         PQconninfoOption* parsed = PQconninfoParse(v.c_str(), &error);
         PQconninfoFree(parsed);
         if (!parsed) {
           std::string why = error ? error : "out of memory";
           PQfreemem(error);
           while (!why.empty() && why.back() == '\n')
             why.pop_back();
           return std::unexpected(name + " is not a connection string: " + why);
         }
         s.read_db_conninfo = v;
         return {};
       }},
      {"--web-root", "LORNAVI_WEB_ROOT", text(&Settings::web_root)},
      {"--public-origin", "LORNAVI_PUBLIC_ORIGIN", text(&Settings::public_origin)},
      {"--site-url", "LORNAVI_SITE_URL", text(&Settings::site_url)},
      {"--allow-origin", nullptr, each(&Settings::allowed_origins)},
      {"--allow-redirect", nullptr, each(&Settings::redirect_allow)},
      {"--pool", nullptr, number(1, 256, &Settings::pool_size)},
      {"--threads", nullptr, number(1, 64, &Settings::threads)},
      {"--smtp-host", "LORNAVI_SMTP_HOST", text(&Settings::smtp, &SmtpSettings::host)},
      {"--smtp-port", "LORNAVI_SMTP_PORT", number(1, 65535, &Settings::smtp, &SmtpSettings::port)},
      {"--smtp-from", "LORNAVI_SMTP_FROM", text(&Settings::smtp, &SmtpSettings::from)},
      {"--smtp-user", "LORNAVI_SMTP_USER", text(&Settings::smtp, &SmtpSettings::user)},
      {"--smtp-password-file", "LORNAVI_SMTP_PASSWORD_FILE",
       text(&Settings::smtp, &SmtpSettings::password_file)},
      {"--smtp-tls", "LORNAVI_SMTP_TLS",
       [](Settings& s, const std::string& v, const std::string&) -> Applied {
         auto t = parse_smtp_tls(v);
         if (!t)
           return std::unexpected(t.error());
         s.smtp.tls = *t;
         return {};
       }},
      {"--smtp-ca-file", "LORNAVI_SMTP_CA_FILE", text(&Settings::smtp, &SmtpSettings::ca_file)},
      {"--jwt-expiry", "LORNAVI_JWT_EXPIRY", number(5, 86400, &Settings::jwt_expiry_seconds)},
      {"--local-sign-in", "LORNAVI_LOCAL_SIGN_IN",
       [](Settings& s, const std::string& v, const std::string& name) -> Applied {
         if (v != "on" && v != "off")
           return std::unexpected(name + " must be on or off");
         s.local_sign_in = v == "on";
         return {};
       }},
      {"--function-service", "LORNAVI_FUNCTION_SERVICE",
       [](Settings& s, const std::string& v, const std::string&) -> Applied {
         // An empty value is accepted and stored, leaving no function service. Any other value
         // must parse, but the raw text is what gets kept.
         if (!v.empty())
           if (auto a = parse_service_address(v); !a)
             return std::unexpected(a.error());
         s.function_service = v;
         return {};
       }},
      {"--service-functions", "LORNAVI_SERVICE_FUNCTIONS",
       [](Settings& s, const std::string& v, const std::string& name) -> Applied {
         // A comma-separated list of edge function names (lornav-*); empty: none.
         s.service_functions.clear();
         // Cleared first, so a flag replaces the environment's list instead of adding to it.
         // "lornav-a,lornav-b" gives two names and "lornav-a," gives one. ",lornav-a" fails on its
         // empty first name, and "lornav-" alone fails the minimum of 8 characters.
         std::string_view rest = v;
         while (!rest.empty()) {
           const auto comma = rest.find(',');
           const std::string_view one = rest.substr(0, comma);
           if (!one.starts_with("lornav-") || one.size() < 8 || one.size() > 63 ||
               one.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") !=
                   std::string_view::npos)
             return std::unexpected(name + ": " + std::string(one) +
                                    " is not an edge function name (lornav-, then a-z, 0-9, -)");
           s.service_functions.emplace_back(one);
           rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
         }
         return {};
       }},
      {"--print-publishable-key", nullptr, {}},
  };
  return kOptions;
}

// http on a loopback address: the local profile, where no identity provider is reachable.
bool loopback_origin(std::string_view origin) {
  for (std::string_view host : {"http://127.", "http://localhost", "http://[::1]"}) {
    if (!origin.starts_with(host))
      continue;
    std::string_view rest = origin.substr(host.size());
    if (host == "http://127.") {
      const auto end = rest.find_first_of(":/");
      const auto digits = rest.substr(0, end);
      if (digits.empty() || digits.find_first_not_of("0123456789.") != std::string_view::npos)
        return false;
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    return rest.empty() || rest.front() == ':' || rest.front() == '/';
  }
  return false;
}

}  // namespace

std::expected<Settings, std::string> parse_settings(int argc, char** argv) {
  Settings s;
  // The environment first, then the flags, which win.
  for (const auto& o : options()) {
    if (!o.env_name || !o.apply)
      continue;
    if (const char* v = env(o.env_name)) {
      if (auto r = o.apply(s, v, o.env_name); !r)
        return std::unexpected(r.error());
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto& all = options();
    // Flags are matched whole, so "--port=80" is an unknown option.
    const auto o = std::ranges::find(all, std::string_view(a), &Option::flag);
    if (o == all.end())
      return std::unexpected("unknown option " + a);
    // Options without an applier take no value, so the next argument is not consumed.
    if (!o->apply) {
      s.print_publishable_key = true;
      continue;
    }
    if (i + 1 >= argc)
      return std::unexpected(a + " needs a value");
    if (auto r = o->apply(s, argv[++i], a); !r)
      return std::unexpected(r.error());
  }
  if (auto ok = validate_smtp_settings(s.smtp); !ok)
    return std::unexpected(ok.error());
  if (s.public_origin.empty())
    s.public_origin = "http://" + s.host + ":" + std::to_string(s.port);
  if (s.site_url.empty())
    s.site_url = s.public_origin;
  // Uses the explicit --local-sign-in value when given; otherwise the result is whether the public
  // origin is plain http on a loopback host.
  s.google_enabled = s.local_sign_in.value_or(loopback_origin(s.public_origin));
  return s;
}

std::expected<Secrets, std::string> load_secrets(const Settings& settings) {
  Secrets out;
  // A value from the environment wins and nothing is written to the data folder. Otherwise the
  // file under data_dir is read, or made with `make` on first use.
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
  // Checked after reading, so a short value from the environment or from an existing file stops
  // the start instead of being replaced.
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
  // The service key needs at least 24 characters and must differ from the publishable key; both
  // failures give the same message.
  if (svc->size() < 24 || *svc == *pub)
    return std::unexpected("the service key is too short");
  // The relay's password: never generated, never on the command line (where other users of the
  // machine can read it), only from the environment or a file.
  if (const char* v = env("LORNAVI_SMTP_PASSWORD")) {
    out.smtp_password = v;
  } else if (!settings.smtp.password_file.empty()) {
    // Only the first line of the file is used, and a trailing '\r' from a CRLF file is dropped.
    std::ifstream in(settings.smtp.password_file);
    if (!in)
      return std::unexpected("cannot read the relay's password file " +
                             settings.smtp.password_file.string());
    std::getline(in, out.smtp_password);
    if (!out.smtp_password.empty() && out.smtp_password.back() == '\r')
      out.smtp_password.pop_back();
  }
  // validate_smtp_settings could not check this pairing for a password taken from the environment,
  // so both directions are checked here.
  if (!out.smtp_password.empty() && settings.smtp.user.empty())
    return std::unexpected("a relay password needs a user name (--smtp-user)");
  if (!settings.smtp.user.empty() && out.smtp_password.empty())
    return std::unexpected(
        "the relay user needs a password: LORNAVI_SMTP_PASSWORD or --smtp-password-file");
  // The secrets are moved into the result only after every check has passed, so a failure never
  // returns part of them.
  out.jwt_secret = std::move(*jwt);
  out.publishable_key = std::move(*pub);
  out.service_key = std::move(*svc);
  return out;
}

}  // namespace lornavi::gateway
