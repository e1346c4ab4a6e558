/*
 * Assembles the application context from build-time constants: identity, the single main window,
 * and a content security policy derived from the backend origin. It also sets the development and
 * bundle settings, the deep-link and updater plugin settings, the package information, the icon
 * and the resolved permission table. The policy's connect-src needs the websocket form of the
 * origin, so content_security_policy calls websocket_origin. build_app_context stops at the first
 * failure and returns its message.
 */
#include "config/app_context.hpp"

#include "config/build_config.hpp"

namespace lornavi::config {

namespace json = boost::json;

std::string websocket_origin(std::string_view backend_origin) {
  if (backend_origin.starts_with("https://")) {
    return "wss://" + std::string(backend_origin.substr(8));
  }
  if (backend_origin.starts_with("http://")) {
    return "ws://" + std::string(backend_origin.substr(7));
  }
  return std::string(backend_origin);
}

std::string content_security_policy(std::string_view backend_origin) {
  const std::string origin(backend_origin);
  std::string csp;
  csp += "default-src 'self'; ";
  csp += "script-src 'self'; ";
  csp += "worker-src 'self'; ";
  csp += "style-src 'self' 'unsafe-inline'; ";
  csp += "img-src 'self' asset: http://asset.localhost data: blob: " + origin + "; ";
  csp += "font-src 'self'; ";
  csp += "connect-src 'self' ipc: http://ipc.localhost " + origin + " " + websocket_origin(origin) +
         "; ";
  csp += "object-src 'none'; ";
  csp += "base-uri 'self'; ";
  // The last directive carries no trailing "; " separator.
  csp += "form-action 'self'";
  return csp;
}

framework::WindowConfig main_window() {
  framework::WindowConfig w;
  w.label = std::string(kMainWindowLabel);
  w.url = "index.html#/showcase";
  w.title = std::string(kMainTitle);
  w.width = 1280;
  w.height = 850;
  w.min_width = 360;
  w.min_height = 600;
  return w;
}

framework::Result<framework::AppContext> build_app_context(
    const framework::EmbeddedAssets* assets) {
  framework::AppContext ctx;

  // Configuration record.
  auto& config = ctx.config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows.push_back(main_window());
  config.csp = content_security_policy(kBackendOrigin);
  config.dev_url = "http://127.0.0.1:4317/";
  config.frontend_dist = "../native-dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  // The plugin entries are inserted deep link first, and the test expects that order in the
  // serialized form.
  config.plugins["deep-link"] = json::object{
      {"desktop", json::object{{"schemes", json::array{json::string(kDeepLinkScheme)}}}}};
  json::object updater;
  updater["endpoints"] =
      json::array{json::string(kUpdateEndpoints[0]), json::string(kUpdateEndpoints[1])};
  updater["pubkey"] = json::string(kUpdaterPubkey);
  updater["windows"] = json::object{{"installMode", "passive"}};
  config.plugins["updater"] = std::move(updater);
  if (!config.dev_url.starts_with("http://"))
    return framework::fail("unusable development URL");

  // Package information.
  auto& package = ctx.package_info;
  package.name = std::string(kProductName);
  // If parse_semver rejects the built-in version, the whole context fails, so package.version is
  // never left unset.
  auto version = framework::parse_semver(kVersion);
  if (!version)
    return framework::fail("the built-in version is not a semantic version");
  package.version = *version;
  package.version_text = std::string(kVersion);
  package.authors = "Lornavi project";
  package.description = "Lornavi connected company and fleet workspace";
  package.crate_name = "lornavi";

  ctx.default_window_icon = application_icon();

  // Permissions.
  ctx.manifests = permission_manifests();
  // resolve_permissions stores this scope, built from the backend origin and the maker's site,
  // under scope number 1. Any resolution error is passed on as the context's failure.
  auto table = resolve_permissions(ctx.manifests, opener_scope(kBackendOrigin, kMakerSite));
  if (!table)
    return framework::fail(table.error());
  ctx.permissions = std::move(*table);

  // The table is a function-local static, so the pointer stays valid after this function returns
  // when the caller gives no table.
  static const framework::EmbeddedAssets kNoAssets{};
  ctx.assets = assets != nullptr ? assets : &kNoAssets;
  return ctx;
}

}  // namespace lornavi::config
