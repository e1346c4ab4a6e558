// The permission manifests of the framework and its plugins, the grants of the two windows, and
// their resolution into the table the framework checks page calls against.
#include <algorithm>
#include <functional>

#include "config/app_context.hpp"

namespace lornavi::config {

namespace json = boost::json;
using framework::Grant;
using framework::Manifest;
using framework::Permission;
using framework::PermissionSet;
using framework::ResolvedTable;
using framework::Result;
using framework::Scope;

namespace {

// One namespace's commands, in underscore form, and the ones its default set allows. With
// all_default set, the default set allows every command.
struct NamespaceSpec {
  std::string_view ns;
  std::vector<std::string_view> commands;
  // Commands whose allow permission the default set holds; empty with `all_default`.
  std::vector<std::string_view> default_commands;
  bool all_default = false;
};

// Permission names use hyphens where commands use underscores: "is_enabled" gives
// "allow-is-enabled". The command itself keeps its underscores.
std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Creates an allow and a deny permission for each command, keyed by the name alone and identified
// with the namespace in front, such as "core:app:allow-app-show". The default set lists allow
// identifiers only, so no default set denies anything, and no named sets are created.
Manifest make_manifest(const NamespaceSpec& spec) {
  Manifest m;
  m.ns = std::string(spec.ns);
  for (auto command : spec.commands) {
    for (bool allow : {true, false}) {
      Permission p;
      std::string name = (allow ? "allow-" : "deny-") + hyphenated(command);
      p.identifier = m.ns + ":" + name;
      (allow ? p.commands_allow : p.commands_deny).emplace_back(command);
      m.permissions.emplace(name, std::move(p));
    }
  }
  PermissionSet def;
  def.identifier = m.ns + ":default";
  // With all_default set, the whole command list is used and default_commands is ignored.
  for (auto command : spec.all_default ? spec.commands : spec.default_commands) {
    def.permissions.push_back(m.ns + ":allow-" + hyphenated(command));
  }
  m.default_set = std::move(def);
  return m;
}

// The specs are built once, on the first call. Their order becomes the order of
// permission_manifests, which the tests index into.
const std::vector<NamespaceSpec>& namespace_specs() {
  static const std::vector<NamespaceSpec> kSpecs = {
      {"autostart", {"enable", "disable", "is_enabled"}, {}, true},
      {"core:app",
       {"version", "name", "framework_version", "identifier", "bundle_type", "app_show", "app_hide",
        "default_window_icon", "set_app_theme", "set_dock_visibility",
        "fetch_data_store_identifiers", "remove_data_store", "register_listener", "remove_listener",
        "supports_multiple_windows", "app_exit"},
       {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener",
        "remove_listener", "supports_multiple_windows"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {}, true},
      {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}, true},
      {"core:menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       {},
       true},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"},
       {},
       true},
      {"core:resources", {"close"}, {}, true},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"},
       {},
       true},
      {"core:webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools",
        "create_webview", "create_webview_window", "webview_close", "webview_hide", "webview_show",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom",
        "set_webview_background_color", "set_webview_auto_resize", "reparent", "print",
        "clear_all_browsing_data"},
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"core:window",
       {// queries (the default set) and the maximise toggle
        "activity_name", "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
        "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "scale_factor", "scene_identifier", "theme", "title",
        // operations
        "center", "close", "create", "destroy", "hide", "maximize", "minimize",
        "request_user_attention", "set_always_on_bottom", "set_always_on_top",
        "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
        "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
        "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus",
        "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size",
        "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
        "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
        "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
        "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
        "toggle_maximize", "unmaximize", "unminimize", "set_traffic_light_position"},
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"}},
      {"deep-link", {"get_current", "is_registered", "register", "unregister"}, {"get_current"}},
      {"log", {"log"}, {}, true},
      {"opener",
       {"open_url", "open_path", "reveal_item_in_dir"},
       {"open_url", "reveal_item_in_dir"}},
      {"updater", {"check", "download", "install", "download_and_install"}, {}, true},
  };
  return kSpecs;
}

// A grant of a window: a permission or set identifier, with the scope number it carries.
struct WindowGrant {
  // The exact window label the grant applies to.
  std::string_view window;
  // Either a single permission or a set identifier; apply resolves both kinds.
  std::string_view permission;
  // Copied into every Grant this entry produces; it is empty for all grants except the opener's.
  std::optional<std::uint32_t> scope_id;
};

// The only scope number used; resolve_permissions stores the opener scope under it.
constexpr std::uint32_t kOpenerScope = 1;

// Returns the first manifest whose namespace is exactly ns, or null if there is none.
const Manifest* find_manifest(const std::vector<Manifest>& manifests, std::string_view ns) {
  for (const auto& m : manifests) {
    if (m.ns == ns)
      return &m;
  }
  return nullptr;
}

// "core:window" -> "window" in command keys.
std::string key_namespace(std::string_view ns) {
  // Only the "core:" prefix is stripped, so "core:window" gives "window" while "deep-link" stays
  // as it is. Table keys therefore never contain "core:".
  if (ns.starts_with("core:"))
    ns.remove_prefix(5);
  return std::string(ns);
}

// `core` has no commands of its own: its default set gathers the defaults of its parts.
Manifest core_manifest() {
  // Defines no permissions. Its default set names the nine "core:<part>:default" sets, which
  // resolve through the matching namespaces.
  Manifest core;
  core.ns = "core";
  PermissionSet core_default;
  core_default.identifier = "core:default";
  for (auto part :
       {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"}) {
    core_default.permissions.push_back(std::string("core:") + part + ":default");
  }
  core.default_set = std::move(core_default);
  return core;
}

}  // namespace

// Builds one manifest per spec, in spec order, and inserts the core manifest right after
// autostart. The list therefore runs autostart, core, core:app and so on.
std::vector<Manifest> permission_manifests() {
  std::vector<Manifest> out;
  for (const auto& spec : namespace_specs()) {
    if (spec.ns == "autostart") {
      out.push_back(make_manifest(spec));
      out.push_back(core_manifest());
      continue;
    }
    Manifest m = make_manifest(spec);
    if (spec.ns == "opener") {
      // Allows no command; carries the opener's broad default address scope.
      Permission urls;
      // A permission with a scope but no commands, so resolving it adds no keys to the table.
      urls.identifier = "opener:allow-default-urls";
      Scope scope;
      for (auto pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
        scope.allow.push_back(json::object{{"url", pattern}});
      }
      urls.scope = std::move(scope);
      m.permissions.emplace("allow-default-urls", std::move(urls));
      // Appended after the two allow permissions, so it becomes the third member of the default
      // set.
      m.default_set->permissions.push_back("opener:allow-default-urls");
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Seven URL patterns in a fixed order, each stored as an object with a single "url" key. The
// backend pattern covers only paths that start with /auth/v1/authorize.
Scope opener_scope(std::string_view backend_origin, std::string_view maker_site) {
  Scope scope;
  for (const std::string& pattern :
       {std::string(backend_origin) + "/auth/v1/authorize*",
        std::string("https://www.google.com/maps/*"), std::string("https://maps.apple.com/*"),
        std::string(maker_site) + "/*", std::string("tel:*"), std::string("mailto:*"),
        std::string("geo:*")}) {
    scope.allow.push_back(json::object{{"url", pattern}});
  }
  return scope;
}

Result<ResolvedTable> resolve_permissions(const std::vector<Manifest>& manifests,
                                          const Scope& opener_scope) {
  // main gets the core, autostart, deep-link and updater defaults. For the opener it gets only
  // allow-open-url with scope 1, instead of opener:default and its broad URL scope. notification
  // gets core:default alone. main is listed first, so in every key's list its grant comes before
  // notification's.
  static const std::vector<WindowGrant> kGrants = {
      {"main", "core:default", std::nullopt},
      {"main", "autostart:default", std::nullopt},
      {"main", "deep-link:default", std::nullopt},
      {"main", "updater:default", std::nullopt},
      {"main", "opener:allow-open-url", kOpenerScope},
      {"notification", "core:default", std::nullopt},
  };
  ResolvedTable table;
  // The scope is stored before resolution starts. apply never reads it; it only copies the scope
  // number into grants.
  table.scopes[kOpenerScope] = opener_scope;

  std::function<Result<>(std::string_view, const WindowGrant&, int)> apply;
  // Resolves one identifier recursively. A set recurses into each member with depth + 1, and a
  // permission adds a Grant for each of its allow and deny commands. A depth above 8 fails, which
  // ends sets that keep naming each other.
  apply = [&](std::string_view identifier, const WindowGrant& grant, int depth) -> Result<> {
    if (depth > 8)
      return framework::fail("permission sets nest too deeply: " + std::string(identifier));
    // Splitting at the last colon lets namespaces contain colons. "core:window:default" gives
    // namespace "core:window" and name "default", while "core:default" gives "core" and "default".
    auto colon = identifier.rfind(':');
    if (colon == std::string_view::npos) {
      return framework::fail("not a permission identifier: " + std::string(identifier));
    }
    std::string_view ns = identifier.substr(0, colon);
    std::string_view name = identifier.substr(colon + 1);
    const Manifest* manifest = find_manifest(manifests, ns);
    if (manifest == nullptr)
      return framework::fail("unknown permission namespace: " + std::string(ns));
    const PermissionSet* set = nullptr;
    if (name == "default") {
      // If a manifest has no default set, set stays null. "default" is then looked up as a plain
      // permission and fails as unknown.
      if (manifest->default_set)
        set = &*manifest->default_set;
    } else if (auto it = manifest->sets.find(std::string(name)); it != manifest->sets.end()) {
      set = &it->second;
    }
    if (set != nullptr) {
      for (const auto& member : set->permissions) {
        // The first member that fails stops the whole set, and its error is returned.
        if (auto r = apply(member, grant, depth + 1); !r)
          return r;
      }
      return {};
    }
    auto it = manifest->permissions.find(std::string(name));
    if (it == manifest->permissions.end()) {
      return framework::fail("unknown permission: " + std::string(identifier));
    }
    // Keys take the form "plugin:<namespace>|<command>". For example, allow-title in core:window
    // gives "plugin:window|title".
    const std::string prefix = "plugin:" + key_namespace(ns) + "|";
    auto add = [&](std::map<std::string, std::vector<Grant>>& target, const std::string& command) {
      auto& list = target[prefix + command];
      Grant g{std::string(grant.window), {}, grant.scope_id};
      // A second grant for the same window and scope number under one key is dropped. A key
      // reached twice for a window therefore keeps one entry.
      bool present = std::any_of(list.begin(), list.end(), [&](const Grant& other) {
        return other.window_pattern == g.window_pattern && other.scope_id == g.scope_id;
      });
      if (!present)
        list.push_back(std::move(g));
    };
    for (const auto& command : it->second.commands_allow)
      add(table.allowed, command);
    // Deny permissions reach this loop only when a grant names one. None of kGrants does, so
    // table.denied stays empty.
    for (const auto& command : it->second.commands_deny)
      add(table.denied, command);
    return {};
  };
  // Grants are applied in kGrants order, and the first failure ends resolution with its message.
  for (const auto& grant : kGrants) {
    if (auto r = apply(grant.permission, grant, 0); !r)
      return framework::fail(r.error());
  }
  return table;
}

}  // namespace lornavi::config
