/*
 * Tests how parse_settings reads options from flags and environment variables, the exact text of
 * its refusals, when the local sign-in page is on, how parse_service_address splits host:port, and
 * that load_secrets run by eight threads at once on a fresh data folder gives one set of secrets.
 * Arguments go through parse, which puts a program name in front as argv[0]. Environment variables
 * are set through ScopedEnv, which unsets each one when its object ends, so a case does not leave
 * its variable behind for the next case.
 */
#include "backend/gateway/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lornavi::gateway {
namespace {

// Takes args by value so it can insert the program name and hand out pointers into its own
// strings; those pointers stay valid only while args lives, which covers the parse_settings call.
std::expected<Settings, std::string> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "lornavi-backend");
  std::vector<char*> argv;
  argv.reserve(args.size());
  // The loop takes a reference to each element, so data() points into the vector's own strings and
  // not into copies that would end with the iteration.
  for (auto& a : args)
    argv.push_back(a.data());
  return parse_settings(static_cast<int>(argv.size()), argv.data());
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The last argument 1 overwrites any value already set; the destructor unsets the variable
  // instead of restoring an earlier value.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  // Copying is deleted so that no second object can unset the same variable; with no copy, moving
  // is unavailable too, which is why the refusal test builds it in place with emplace.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
};

TEST(Settings, EachOptionReadsTheSameFromItsFlagAndItsEnvironmentVariable) {
  // Each case names a flag and its variable, a value that differs from the default, and a reader
  // that turns the affected field into text so that fields of any type compare alike.
  struct Case {
    const char* flag;
    const char* env;
    std::string value;
    std::function<std::string(const Settings&)> read;
  };
  const std::vector<Case> cases{
      {"--host", "LORNAVI_GATEWAY_HOST", "10.1.2.3", [](const Settings& s) { return s.host; }},
      {"--port", "LORNAVI_GATEWAY_PORT", "6000",
       [](const Settings& s) { return std::to_string(s.port); }},
      {"--data-dir", "LORNAVI_DATA_DIR", "/tmp/gw",
       [](const Settings& s) { return s.data_dir.string(); }},
      {"--db", "LORNAVI_DB", "host=db", [](const Settings& s) { return s.db_conninfo; }},
      {"--read-database", "LORNAVI_READ_DATABASE", "host=replica port=5433",
       [](const Settings& s) { return s.read_db_conninfo; }},
      {"--web-root", "LORNAVI_WEB_ROOT", "/srv/web",
       [](const Settings& s) { return s.web_root.string(); }},
      {"--public-origin", "LORNAVI_PUBLIC_ORIGIN", "https://api.example.test",
       [](const Settings& s) { return s.public_origin; }},
      {"--site-url", "LORNAVI_SITE_URL", "https://example.test",
       [](const Settings& s) { return s.site_url; }},
      {"--jwt-expiry", "LORNAVI_JWT_EXPIRY", "600",
       [](const Settings& s) { return std::to_string(s.jwt_expiry_seconds); }},
      {"--smtp-port", "LORNAVI_SMTP_PORT", "2525",
       [](const Settings& s) { return std::to_string(s.smtp.port); }},
      {"--smtp-tls", "LORNAVI_SMTP_TLS", "tls",
       [](const Settings& s) { return std::to_string(static_cast<int>(s.smtp.tls)); }},
      {"--local-sign-in", "LORNAVI_LOCAL_SIGN_IN", "off",
       [](const Settings& s) { return std::to_string(s.google_enabled); }},
      {"--function-service", "LORNAVI_FUNCTION_SERVICE", "127.0.0.1:54330",
       [](const Settings& s) { return s.function_service; }},
      {"--service-functions", "LORNAVI_SERVICE_FUNCTIONS", "lornav-a,lornav-b",
       [](const Settings& s) {
         // Joining with a ';' after every name makes both order and count matter, e.g.
         // {"lornav-a", "lornav-b"} reads "lornav-a;lornav-b;".
         std::string all;
         for (const auto& n : s.service_functions)
           all += n + ";";
         return all;
       }},
  };
  // The relay's port and TLS mode are only accepted together with a relay.
  const std::vector<std::string> relay{"--smtp-host", "h", "--smtp-from", "a@b"};
  // Each case checks that the flag parses, that it moves the field away from its default (so a
  // value equal to the default cannot pass vacuously), that the variable alone gives the same
  // field, and that flag and variable together also give it.
  for (const auto& c : cases) {
    auto args = relay;
    args.insert(args.end(), {c.flag, c.value});
    const auto by_flag = parse(args);
    ASSERT_TRUE(by_flag) << c.flag << ": " << by_flag.error();
    // The defaults are parsed with only the relay flags, so the one option under test is the only
    // difference.
    const auto defaults = parse(relay);
    ASSERT_TRUE(defaults);
    EXPECT_NE(c.read(*by_flag), c.read(*defaults)) << c.flag << " changed nothing";
    // The variable is set only after the parses by flag and by default, so those see no variable;
    // it stays set until the end of the iteration, through both later parses.
    ScopedEnv env(c.env, c.value);
    const auto by_env = parse(relay);
    ASSERT_TRUE(by_env) << c.env << ": " << by_env.error();
    EXPECT_EQ(c.read(*by_env), c.read(*by_flag)) << c.env;
    // The flag wins over the environment.
    auto both = parse({"--smtp-host", "h", "--smtp-from", "a@b", c.flag, c.value});
    EXPECT_EQ(c.read(*both), c.read(*by_flag)) << c.flag;
  }
}

TEST(Settings, RefusalsNameTheOptionAsGiven) {
  // Each case gives arguments, at most one variable, and the exact message; the message names the
  // option the way it was given, as the flag or as the variable.
  struct Case {
    std::vector<std::string> args;
    const char* env_name;
    std::string env_value;
    std::string error;
  };
  // The empty-name case shows the empty entry between the two commas reported as an empty name,
  // which leaves two spaces after the colon in the message.
  const std::vector<Case> cases{
      {{"--port"}, nullptr, "", "--port needs a value"},
      {{"--nope"}, nullptr, "", "unknown option --nope"},
      {{"--pool", "0"}, nullptr, "", "--pool must be a whole number from 1 to 256"},
      {{"--threads", "65"}, nullptr, "", "--threads must be a whole number from 1 to 64"},
      {{},
       "LORNAVI_GATEWAY_PORT",
       "70000",
       "LORNAVI_GATEWAY_PORT must be a whole number from 0 to 65535"},
      {{}, "LORNAVI_JWT_EXPIRY", "4", "LORNAVI_JWT_EXPIRY must be a whole number from 5 to 86400"},
      {{"--local-sign-in", "yes"}, nullptr, "", "--local-sign-in must be on or off"},
      {{}, "LORNAVI_LOCAL_SIGN_IN", "1", "LORNAVI_LOCAL_SIGN_IN must be on or off"},
      {{"--function-service", "127.0.0.1"},
       nullptr,
       "",
       "the function service must be host:port, not 127.0.0.1"},
      {{"--function-service", "127.0.0.1:0"},
       nullptr,
       "",
       "the function service must be host:port, not 127.0.0.1:0"},
      {{},
       "LORNAVI_FUNCTION_SERVICE",
       "http://host:1",
       "the function service must be host:port, not http://host:1"},
      {{"--read-database", "host=replica port"},
       nullptr,
       "",
       "--read-database is not a connection string: missing \"=\" after \"port\" in "
       "connection info string"},
      {{},
       "LORNAVI_READ_DATABASE",
       "hots=replica",
       "LORNAVI_READ_DATABASE is not a connection string: invalid connection option \"hots\""},
      {{"--service-functions", "lornav-a,lq_b"},
       nullptr,
       "",
       "--service-functions: lq_b is not an edge function name (lornav-, then a-z, 0-9, -)"},
      {{"--service-functions", "lornav-a,,lornav-b"},
       nullptr,
       "",
       "--service-functions:  is not an edge function name (lornav-, then a-z, 0-9, -)"},
  };
  for (const auto& c : cases) {
    // Empty for cases without a variable; emplace builds the ScopedEnv in place because it can be
    // neither copied nor moved.
    std::optional<ScopedEnv> env;
    if (c.env_name)
      env.emplace(c.env_name, c.env_value);
    const auto s = parse(c.args);
    // The expected message is streamed with the failure, so a case that parses shows which refusal
    // it should have given.
    ASSERT_FALSE(s) << c.error;
    EXPECT_EQ(s.error(), c.error);
  }
}

TEST(Settings, TheLocalSignInPageIsOnOnlyForALoopbackOriginUnlessSetOtherwise) {
  struct Case {
    std::vector<std::string> args;
    bool on;
  };
  const std::vector<Case> cases{
      {{}, true},
      {{"--public-origin", "http://localhost:8080"}, true},
      {{"--public-origin", "http://[::1]:54321"}, true},
      {{"--public-origin", "http://127.0.0.2:54321/"}, true},
      {{"--public-origin", "https://api.lornavi.example"}, false},
      {{"--public-origin", "http://127.evil.example"}, false},
      {{"--public-origin", "http://localhost.evil.example"}, false},
      {{"--host", "0.0.0.0"}, false},
      {{"--public-origin", "https://api.lornavi.example", "--local-sign-in", "on"}, true},
      {{"--local-sign-in", "off"}, false},
  };
  for (const auto& c : cases) {
    const auto s = parse(c.args);
    ASSERT_TRUE(s) << s.error();
    // The failure is labelled with the last argument, or "defaults" for the case with none.
    EXPECT_EQ(s->google_enabled, c.on) << (c.args.empty() ? "defaults" : c.args.back());
  }
}

TEST(Settings, TheFunctionServiceAddressIsAHostAndAPort) {
  // std::nullopt marks text that must be refused: an empty host or port, a port above 65535 or
  // with letters, a slash or a user part; brackets around an IPv6 host are removed from the
  // result.
  const std::pair<std::string_view, std::optional<ServiceAddress>> cases[] = {
      {"127.0.0.1:54330", ServiceAddress{"127.0.0.1", "54330"}},
      {"functions.internal:80", ServiceAddress{"functions.internal", "80"}},
      {"[::1]:9000", ServiceAddress{"::1", "9000"}},
      {":9000", std::nullopt},
      {"host:", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:12ab", std::nullopt},
      {"a/b:1", std::nullopt},
      {"user@host:1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = parse_service_address(text);
    // Success is compared first, and the fields only when success is expected, since reading a
    // failed parse's value would be invalid.
    ASSERT_EQ(parsed.has_value(), expected.has_value()) << text;
    if (expected) {
      EXPECT_EQ(parsed->host, expected->host) << text;
      EXPECT_EQ(parsed->port, expected->port) << text;
    }
  }
  // Unset, there is no service to pass to; the workspace is still one of its names.
  const auto defaults = parse({});
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->function_service.empty());
  EXPECT_EQ(defaults->service_functions,
            (std::vector<std::string>{"lornav-workspace", "lornav-assist", "lornav-match"}));
}

// Gateways started together on a fresh shared data folder must end up with one set of secrets.
TEST(Settings, GatewaysMakingTheSecretsTogetherAgreeOnThem) {
  // Any of these variables being set would let load_secrets take the secret from the environment,
  // and the race on the data folder would not be exercised.
  for (const char* name : {"LORNAVI_JWT_SECRET", "LORNAVI_PUBLISHABLE_KEY", "LORNAVI_SERVICE_KEY"})
    ASSERT_EQ(std::getenv(name), nullptr) << name << " is set";
  // mkdtemp replaces the XXXXXX in place, so the template must be a writable array and not a
  // string literal.
  char dir_template[] = "/tmp/lornavi-secrets-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(dir_template);
  // Twenty rounds, each in a fresh subfolder of its own, repeat the race so that a lost race is
  // more likely to show.
  for (int round = 0; round < 20; ++round) {
    const auto settings = parse({"--data-dir", (root / std::to_string(round)).string()});
    ASSERT_TRUE(settings);
    std::vector<std::expected<Secrets, std::string>> made(8);
    {
      // The jthreads join when this block ends, so every entry of made is written before the
      // checks below read it; each lambda writes only its own element.
      std::vector<std::jthread> starts;
      starts.reserve(made.size());
      for (auto& m : made)
        starts.emplace_back([&] { m = load_secrets(*settings); });
    }
    for (const auto& m : made) {
      ASSERT_TRUE(m) << m.error();
      // Comparing each result with the first means all eight must agree.
      EXPECT_EQ(m->jwt_secret, made[0]->jwt_secret) << "round " << round;
      EXPECT_EQ(m->publishable_key, made[0]->publishable_key) << "round " << round;
      EXPECT_EQ(m->service_key, made[0]->service_key) << "round " << round;
    }
    // Nothing is left beside the secrets.
    std::size_t files = 0;
    // Three entries are expected after the race; any extra file, such as a temporary left by a
    // racing writer, raises the count.
    for ([[maybe_unused]] const auto& f :
         std::filesystem::directory_iterator(root / std::to_string(round)))
      ++files;
    EXPECT_EQ(files, 3U) << "round " << round;
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace lornavi::gateway
