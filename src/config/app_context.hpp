// The application context the shell is built from: identity, the main window, the content
// security policy, build and bundle settings, plugin settings, permission tables and the embedded
// front end. Every value is fixed at build time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.hpp"
#include "framework/context.hpp"
#include "framework/permissions.hpp"

namespace lornavi::config {

inline constexpr std::string_view kProductName = "Lornavi";
inline constexpr std::string_view kVersion = "0.9.6";
inline constexpr std::string_view kIdentifier = "dev.lornav.workspace";
inline constexpr std::string_view kDeepLinkScheme = "lornavi-transport";
// Product name, a blank, the middle dot U+00B7, a blank, "Transport".
inline constexpr std::string_view kMainTitle = "Lornavi \u00b7 Transport";
inline constexpr std::string_view kMainWindowLabel = "main";

// Builds the context around the given asset table (none: an empty table). Fails only when a
// built-in constant does not parse.
framework::Result<framework::AppContext> build_app_context(const framework::EmbeddedAssets* assets);

framework::WindowConfig main_window();

// The ten directives of the policy for a backend origin; `img-src` and `connect-src` name the
// origin, `connect-src` also its websocket form.
std::string content_security_policy(std::string_view backend_origin);
// "http://host" -> "ws://host", "https://host" -> "wss://host".
std::string websocket_origin(std::string_view backend_origin);

// The manifests of the 15 permission namespaces.
std::vector<framework::Manifest> permission_manifests();
// The opener's URL scope for `main`: the backend's sign-in page, two map services, the maker's
// site, telephone and e-mail addresses.
framework::Scope opener_scope(std::string_view backend_origin, std::string_view maker_site);
// The grants of the windows `main` and `notification`, resolved against the manifests.
framework::Result<framework::ResolvedTable> resolve_permissions(
    const std::vector<framework::Manifest>& manifests, const framework::Scope& opener_scope);

// The application icon (RGBA), shown by the windows and the tray.
framework::Icon application_icon();

// The packed front end when the build has one; an empty table otherwise.
const framework::EmbeddedAssets& embedded_assets();

}  // namespace lornavi::config
