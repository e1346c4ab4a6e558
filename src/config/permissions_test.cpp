/*
 * Checks the permission data end to end: manifest counts and names, the resolved table's keys and
 * grants, and the opener's scope. It also checks check_permission for each window label. Finally,
 * a test app with the opener tests which URLs the main window may open, both by command and by
 * following a link. The fixture builds a fresh context for each test, and the last test moves that
 * context into the app.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "config/app_context.hpp"
#include "config/build_config.hpp"
#include "framework/navigation.hpp"
#include "framework/testing/test_platform.hpp"

namespace lornavi::config {
namespace {

namespace json = boost::json;
namespace testing = framework::testing;

TEST(Manifests, FifteenNamespacesWith361Permissions) {
  const auto manifests = permission_manifests();
  // namespace -> number of commands (allow + deny per command).
  const std::pair<std::string_view, std::size_t> commands[] = {
      {"autostart", 3},  {"core", 0},          {"core:app", 16},    {"core:event", 4},
      {"core:image", 5}, {"core:menu", 22},    {"core:path", 8},    {"core:resources", 1},
      {"core:tray", 12}, {"core:webview", 18}, {"core:window", 79}, {"deep-link", 4},
      {"log", 1},        {"opener", 3},        {"updater", 4},
  };
  // The manifests must come in exactly this order; core follows autostart because
  // permission_manifests inserts it there.
  ASSERT_EQ(manifests.size(), std::size(commands));
  std::size_t total = 0;
  for (std::size_t i = 0; i < manifests.size(); ++i) {
    const auto& m = manifests[i];
    EXPECT_EQ(m.ns, commands[i].first);
    const std::size_t extra = m.ns == "opener" ? 1 : 0;  // allow-default-urls
    EXPECT_EQ(m.permissions.size(), commands[i].second * 2 + extra) << m.ns;
    ASSERT_TRUE(m.default_set) << m.ns;
    EXPECT_EQ(m.default_set->identifier, m.ns + ":default");
    // Each key is the name without its namespace, and the identifier puts the namespace in front
    // of it.
    for (const auto& [name, permission] : m.permissions) {
      EXPECT_EQ(permission.identifier, m.ns + ":" + name);
      // Names are hyphenated, so no underscore may remain in them.
      EXPECT_EQ(name.find('_'), std::string::npos) << permission.identifier;
    }
    total += m.permissions.size();
  }
  // The commands add up to 180. Two permissions for each, plus allow-default-urls, give 361.
  EXPECT_EQ(total, 361u);

  // Index 13 is opener in the order above.
  const auto& opener = manifests[13];
  const auto& urls = opener.permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.commands_allow.empty());
  ASSERT_TRUE(urls.scope);
  EXPECT_EQ(json::serialize(json::value_from(urls.scope->allow)),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
  EXPECT_EQ(opener.default_set->permissions,
            (std::vector<std::string>{"opener:allow-open-url", "opener:allow-reveal-item-in-dir",
                                      "opener:allow-default-urls"}));
  // core's default set names the nine part defaults.
  EXPECT_EQ(manifests[1].default_set->permissions.size(), 9u);
}

class ResolvedTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own context, and a failed build stops the test inside SetUp.
    auto ctx = build_app_context(nullptr);
    ASSERT_TRUE(ctx) << ctx.error();
    ctx_ = std::move(*ctx);
  }
  framework::AppContext ctx_;
};

TEST_F(ResolvedTableTest, HundredAndOneKeys) {
  const auto& table = ctx_.permissions;
  // 92 keys come from core's nine default sets, which both windows receive. The other 9 belong to
  // main alone: autostart's 3, deep-link's get_current, opener's open_url and updater's 4.
  EXPECT_EQ(table.allowed.size(), 101u);
  // No grant names a deny permission.
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.global_scopes.empty());
  std::size_t both = 0;
  std::vector<std::string> main_only;
  for (const auto& [key, grants] : table.allowed) {
    // Each list holds main before notification, following the order of the grants.
    if (grants.size() == 2) {
      EXPECT_EQ(grants[0].window_pattern, "main") << key;
      EXPECT_EQ(grants[1].window_pattern, "notification") << key;
      ++both;
    } else {
      ASSERT_EQ(grants.size(), 1u) << key;
      EXPECT_EQ(grants[0].window_pattern, "main") << key;
      main_only.push_back(key);
    }
    for (const auto& g : grants) {
      EXPECT_TRUE(g.webview_patterns.empty());
      // Only opener's open_url was granted with a scope number.
      EXPECT_EQ(g.scope_id.has_value(), key == "plugin:opener|open_url") << key;
    }
  }
  EXPECT_EQ(both, 92u);
  // The keys come back sorted, because the map iterates them in key order.
  EXPECT_EQ(main_only,
            (std::vector<std::string>{
                "plugin:autostart|disable", "plugin:autostart|enable",
                "plugin:autostart|is_enabled", "plugin:deep-link|get_current",
                "plugin:opener|open_url", "plugin:updater|check", "plugin:updater|download",
                "plugin:updater|download_and_install", "plugin:updater|install"}));
  EXPECT_EQ(table.allowed.at("plugin:opener|open_url")[0].scope_id, 1u);
}

TEST_F(ResolvedTableTest, OpenerScopeOne) {
  // Only the opener scope is registered, under number 1.
  ASSERT_EQ(ctx_.permissions.scopes.size(), 1u);
  const auto& scope = ctx_.permissions.scopes.at(1);
  EXPECT_TRUE(scope.deny.empty());
  std::vector<std::string> patterns;
  for (const auto& entry : scope.allow) {
    ASSERT_EQ(entry.as_object().size(), 1u);
    patterns.emplace_back(entry.at("url").as_string());
  }
  EXPECT_EQ(patterns, (std::vector<std::string>{
                          std::string(kBackendOrigin) + "/auth/v1/authorize*",
                          "https://www.google.com/maps/*", "https://maps.apple.com/*",
                          std::string(kMakerSite) + "/*", "tel:*", "mailto:*", "geo:*"}));
}

TEST_F(ResolvedTableTest, WindowsHoldExactlyTheirGrants) {
  const auto& table = ctx_.permissions;
  struct Case {
    std::string_view key;
    bool main;
    bool notification;
  };
  // The cases cover default and non-default commands of each namespace. Keys keep their
  // underscores, drop "core:" and must match exactly, so a trailing space or the unstripped
  // namespace finds nothing.
  const Case cases[] = {
      {"plugin:event|listen", true, true},
      {"plugin:event|unlisten", true, true},
      {"plugin:event|emit_to", true, true},
      {"plugin:app|version", true, true},
      {"plugin:app|framework_version", true, true},
      {"plugin:app|app_show", false, false},  // not in the app default set
      {"plugin:window|title", true, true},
      {"plugin:window|current_monitor", true, true},
      {"plugin:window|internal_toggle_maximize", true, true},
      {"plugin:window|set_position", false, false},
      {"plugin:window|close", false, false},
      {"plugin:webview|webview_size", true, true},
      {"plugin:webview|create_webview", false, false},
      {"plugin:menu|set_as_windows_menu_for_nsapp", true, true},
      {"plugin:path|resolve_directory", true, true},
      {"plugin:resources|close", true, true},
      {"plugin:tray|set_tooltip", true, true},
      {"plugin:image|from_bytes", true, true},
      {"plugin:autostart|enable", true, false},
      {"plugin:autostart|is_enabled", true, false},
      {"plugin:deep-link|get_current", true, false},
      {"plugin:deep-link|register", false, false},
      {"plugin:opener|open_url", true, false},
      {"plugin:opener|open_path", false, false},
      {"plugin:opener|reveal_item_in_dir", false, false},
      {"plugin:updater|download_and_install", true, false},
      {"plugin:log|log", false, false},
      {"plugin:core:window|title", false, false},
      {"plugin:event|listen ", false, false},
      {"test_alert", false, false},  // application commands carry no entries
  };
  for (const auto& c : cases) {
    // has_value is true when the window holds an allow entry for the key.
    EXPECT_EQ(framework::check_permission(table, c.key, "main").has_value(), c.main) << c.key;
    EXPECT_EQ(framework::check_permission(table, c.key, "notification").has_value(), c.notification)
        << c.key;
    // Any other window label holds nothing.
    EXPECT_FALSE(framework::check_permission(table, c.key, "settings")) << c.key;
    EXPECT_FALSE(framework::check_permission(table, c.key, "")) << c.key;
  }
  auto refused = framework::check_permission(table, "plugin:opener|open_url", "notification");
  ASSERT_FALSE(refused);
  // The refusal's error text begins with the key followed by "not allowed. ".
  EXPECT_TRUE(refused.error().starts_with("plugin:opener|open_url not allowed. "));
}

// The same addresses leave the main window through the opener command and through a link the
// user follows (the navigation policy); from the pop-up they leave neither way.
TEST_F(ResolvedTableTest, OpenerFromTheMainWindow) {
  // The table is copied first because ctx_ is moved into the app below.
  const framework::ResolvedTable permissions = ctx_.permissions;
  // Starts an app with the opener plugin on the testing platform.
  auto made = testing::make_app(std::move(ctx_), [](framework::Builder& b) { b.opener(); });
  ASSERT_TRUE(made);
  made->start();
  framework::WindowConfig popup;
  popup.label = "notification";
  // Creates the pop-up window, so calls from the "notification" label come from an existing
  // window.
  ASSERT_TRUE(made->app.create_window(popup));
  auto& platform = *made->platform;

  const std::string backend(kBackendOrigin);
  const std::string maker(kMakerSite);
  // Each refused URL sits just outside a pattern: another backend path, another path or host of a
  // map service, a different scheme, a look-alike host suffix, or an unlisted scheme.
  const std::pair<std::string, bool> cases[] = {
      {"tel:+381111234567", true},
      {"mailto:office@lornavi.example?subject=Pilot", true},
      {backend + "/auth/v1/authorize?provider=google&redirect_to=lornavi-transport://auth", true},
      {"https://www.google.com/maps/dir/?api=1&destination=44.8,20.4", true},
      {"https://maps.apple.com/?daddr=44.8,20.4", true},
      {maker + "/pilot", true},
      {"geo:0,0?q=Knez%20Mihailova%205%2C%20Beograd", true},
      {"geo:44.81563,20.46004", true},
      {backend + "/auth/v1/token", false},
      {backend + "/rest/v1/lq_jobs", false},
      {"https://www.google.com/search?q=x", false},
      {"https://maps.google.com/maps/x", false},
      {"http://www.google.com/maps/x", false},
      {"https://maps.apple.com.evil.example/x", false},
      {maker + ".evil.example/", false},
      {"https://example.com/", false},
      {"http://example.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"sms:+381111234567", false},
  };
  for (const auto& [url, allowed] : cases) {
    // The invoke itself must succeed; ok then reports whether the call was permitted and run.
    auto reply = testing::invoke(platform, "main", "plugin:opener|open_url", {{"url", url}});
    ASSERT_TRUE(reply) << url;
    EXPECT_EQ(reply->ok, allowed) << url << " " << reply->value;
    // The pop-up may open nothing.
    auto popup_reply =
        testing::invoke(platform, "notification", "plugin:opener|open_url", {{"url", url}});
    ASSERT_TRUE(popup_reply);
    EXPECT_FALSE(popup_reply->ok) << url;
    using enum framework::NavigationVerdict;
    // A link the user follows in main opens externally exactly when the opener command may open
    // the same URL.
    EXPECT_EQ(
        framework::decide_navigation(permissions, "main", url, framework::NavigationKind::link),
        allowed ? open_externally : refuse)
        << url;
    EXPECT_EQ(framework::decide_navigation(permissions, "notification", url,
                                           framework::NavigationKind::link),
              refuse)
        << url;
  }
  std::vector<std::string> expected;
  for (const auto& [url, allowed] : cases) {
    if (allowed)
      expected.push_back(url);
  }
  // Only the allowed URLs from the main window were opened, in case order; no call from the pop-up
  // opened anything.
  EXPECT_EQ(platform.opened_urls(), expected);
}

}  // namespace
}  // namespace lornavi::config
