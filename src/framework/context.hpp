// The application context: everything the shell is built from, fixed at build time and
// constructed once at start-up.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/assets.hpp"
#include "framework/permissions.hpp"
#include "framework/types.hpp"

namespace lornavi::framework {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release identifiers, without the '-'
  std::string build;  // build metadata, without the '+'
};

// Parses a semantic version ("0.9.6", "1.2.3-rc.1+abc"); none when it is not one.
std::optional<SemVer> parse_semver(std::string_view text);
// Precedence order of semantic versions (build metadata ignored): <0, 0, >0.
int compare_semver(const SemVer& a, const SemVer& b);

struct PackageInfo {
  std::string name;  // product name
  SemVer version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string crate_name;  // lower-case package name
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string csp;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  // Plugin name -> settings, in insertion order ("deep-link", "updater").
  json::object plugins;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  AppConfig config;
  PackageInfo package_info;
  std::optional<Icon> default_window_icon;
  std::vector<Manifest> manifests;
  ResolvedTable permissions;
  const EmbeddedAssets* assets = nullptr;
};

}  // namespace lornavi::framework
