/*
 * Tests the built application context: its identity and version parsing, the main window's fields,
 * the exact serialized plugin settings and the size of the icon buffer. It also checks that a
 * given asset table is used by pointer, and the content security policy for a hosted and for a
 * local backend origin.
 */
#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "config/build_config.hpp"

namespace lornavi::config {
namespace {

TEST(AppContext, IdentityWindowAndPlugins) {
  auto ctx = build_app_context(nullptr);
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->config.product_name, "Lornavi");
  EXPECT_EQ(ctx->config.identifier, "dev.lornav.workspace");
  EXPECT_EQ(ctx->package_info.version_text, "0.9.6");
  // "0.9.6" parses into major 0, minor 9 and patch 6.
  EXPECT_EQ(ctx->package_info.version.major, 0u);
  EXPECT_EQ(ctx->package_info.version.minor, 9u);
  EXPECT_EQ(ctx->package_info.version.patch, 6u);
  EXPECT_EQ(ctx->package_info.crate_name, "lornavi");

  ASSERT_EQ(ctx->config.windows.size(), 1u);
  const auto& w = ctx->config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html#/showcase");
  // One middle dot (U+00B7, two bytes in UTF-8) between the name and "Transport".
  EXPECT_EQ(w.title, "Lornavi \xC2\xB7 Transport");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 850);
  EXPECT_EQ(w.min_width, 360);
  EXPECT_EQ(w.min_height, 600);
  // main_window sets none of these four fields, so the expected values come from WindowConfig's
  // defaults.
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.always_on_top);
  EXPECT_FALSE(w.skip_taskbar);

  // Exactly two plugin entries, deep link first, with the exact wire form.
  EXPECT_EQ(boost::json::serialize(ctx->config.plugins),
            std::string(R"({"deep-link":{"desktop":{"schemes":["lornavi-transport"]}},)") +
                R"("updater":{"endpoints":[")" + std::string(kUpdateEndpoints[0]) + R"(",")" +
                std::string(kUpdateEndpoints[1]) + R"("],"pubkey":")" +
                std::string(kUpdaterPubkey) + R"(","windows":{"installMode":"passive"}}})");
  ASSERT_TRUE(ctx->default_window_icon);
  // Four bytes per pixel: the 64 by 64 icon gives 16384 bytes.
  EXPECT_EQ(ctx->default_window_icon->rgba.size(),
            std::size_t{ctx->default_window_icon->width} * ctx->default_window_icon->height * 4);
}

TEST(AppContext, AssetTableIsTheOneGiven) {
  framework::EmbeddedAssets table{};
  auto ctx = build_app_context(&table);
  ASSERT_TRUE(ctx);
  // The context keeps the caller's pointer rather than a copy, so the table has to outlive the
  // context.
  EXPECT_EQ(ctx->assets, &table);
}

TEST(ContentSecurityPolicy, HostedOriginGivesTheTenDirectives) {
  // A hosted project origin: the policy is 388 characters long.
  const std::string origin = "https://abcdefghijklmnopqrst.supabase.co";
  const std::string csp = content_security_policy(origin);
  EXPECT_EQ(csp,
            "default-src 'self'; script-src 'self'; worker-src 'self'; style-src 'self' "
            "'unsafe-inline'; img-src 'self' asset: http://asset.localhost data: blob: "
            "https://abcdefghijklmnopqrst.supabase.co; font-src 'self'; connect-src 'self' ipc: "
            "http://ipc.localhost https://abcdefghijklmnopqrst.supabase.co "
            "wss://abcdefghijklmnopqrst.supabase.co; object-src 'none'; base-uri 'self'; "
            "form-action 'self'");
  EXPECT_EQ(csp.size(), 388u);
}

TEST(ContentSecurityPolicy, LocalOriginUsesPlainWebsocket) {
  const std::string csp = content_security_policy("http://127.0.0.1:54321");
  EXPECT_NE(csp.find("connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:54321 "
                     "ws://127.0.0.1:54321;"),
            std::string::npos);
  auto ctx = build_app_context(nullptr);
  ASSERT_TRUE(ctx);
  // Ties the built context to the backend origin compiled into the program, and that origin's
  // websocket form to the realtime URL constant.
  EXPECT_EQ(ctx->config.csp, content_security_policy(kBackendOrigin));
  EXPECT_EQ(websocket_origin(kBackendOrigin), kRealtimeUrl);
}

}  // namespace
}  // namespace lornavi::config
