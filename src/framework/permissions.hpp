// Window permissions: which framework and plugin commands the pages of a window may call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/types.hpp"

namespace lornavi::framework {

struct Scope {
  std::vector<json::value> allow;
  std::vector<json::value> deny;
};

struct Permission {
  std::string identifier;  // "opener:allow-open-url"
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<Scope> scope;
};

struct PermissionSet {
  std::string identifier;                // "autostart:default"
  std::vector<std::string> permissions;  // permission or set identifiers
};

struct Manifest {
  std::string ns;  // "autostart", "core:window", "core"
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;  // by name ("allow-open-url")
  std::map<std::string, PermissionSet> sets;      // by name
};

// One grant of the resolved table.
struct Grant {
  std::string window_pattern;  // window label pattern
  std::vector<std::string> webview_patterns;
  std::optional<std::uint32_t> scope_id;
};

struct ResolvedTable {
  // "plugin:opener|open_url" -> grants, ordered by key.
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  std::map<std::uint32_t, Scope> scopes;
  std::map<std::string, Scope> global_scopes;
};

// A window's entitlement for one command: the scopes of the grants that matched.
struct CommandGrant {
  std::vector<const Scope*> scopes;
};

// Checks a "plugin:" command key for a window. Fails with the text the page receives
// ("<key> not allowed. ...") when no grant matches.
Result<CommandGrant> check_permission(const ResolvedTable& table, std::string_view command_key,
                                      std::string_view window_label);

// Whether the scopes of a grant admit `url`: some allowed entry's `url` pattern matches it and
// no denied entry's does.
bool url_in_scope(const CommandGrant& grant, std::string_view url);

// Glob match where '*' stands for any run of characters (including none).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace lornavi::framework
