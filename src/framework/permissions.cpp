/*
 * Decides which commands a window may call and which addresses a command's scopes admit, using '*'
 * globs for window labels and addresses alike. check_permission looks up a command key in a
 * ResolvedTable, lets any matching deny grant win, then gathers pointers to the scopes of every
 * matching allow grant plus the plugin's global scope; url_in_scope then tests an address against
 * exactly those scopes. The gathered pointers point into the table's maps, so the table must
 * outlive the CommandGrant.
 */
#include "framework/permissions.hpp"

namespace lornavi::framework {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy match with one back-tracking point: the last '*' seen absorbs one more character
  // whenever the rest fails. Linear in practice, O(pattern * text) at worst.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  // Example: pattern "a*b*c" on "axxbyyc": the first '*' absorbs nothing, 'b' fails against 'x',
  // so resume advances until 'b' lines up; the second '*' does the same for 'c'.
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // Trailing stars match an empty rest, so "*" matches "" and "tel:*" matches "tel:".
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

namespace {

bool grant_matches(const Grant& grant, std::string_view window_label) {
  if (!glob_match(grant.window_pattern, window_label))
    return false;
  if (grant.webview_patterns.empty())
    return true;
  // A window has one web view, labelled like the window.
  for (const auto& pattern : grant.webview_patterns) {
    if (glob_match(pattern, window_label))
      return true;
  }
  return false;
}

std::string refusal(std::string_view key, std::string_view window_label) {
  std::string out(key);
  out += " not allowed. No permission of the window `";
  out += window_label;
  out += "` allows this command";
  return out;
}

}  // namespace

Result<CommandGrant> check_permission(const ResolvedTable& table, std::string_view command_key,
                                      std::string_view window_label) {
  std::string key(command_key);
  // Deny grants are checked first: one matching deny grant refuses the command even when an allow
  // grant also matches.
  if (auto denied = table.denied.find(key); denied != table.denied.end()) {
    for (const auto& grant : denied->second) {
      if (grant_matches(grant, window_label))
        return fail(refusal(command_key, window_label));
    }
  }
  auto allowed = table.allowed.find(key);
  if (allowed == table.allowed.end())
    return fail(refusal(command_key, window_label));
  CommandGrant out;
  bool any = false;
  for (const auto& grant : allowed->second) {
    if (!grant_matches(grant, window_label))
      continue;
    any = true;
    // A scope id with no entry in table.scopes is skipped, but the grant still counts as a match.
    if (grant.scope_id) {
      if (auto scope = table.scopes.find(*grant.scope_id); scope != table.scopes.end()) {
        out.scopes.push_back(&scope->second);
      }
    }
  }
  if (!any)
    return fail(refusal(command_key, window_label));
  // The plugin's global scope applies to every grant of its commands.
  if (command_key.starts_with("plugin:")) {
    // The namespace is the text between "plugin:" and the first '|', so "plugin:opener|open_url"
    // gives "opener"; its global scope goes after all grant scopes.
    std::string_view rest = command_key.substr(std::string_view("plugin:").size());
    std::string ns(rest.substr(0, rest.find('|')));
    if (auto global = table.global_scopes.find(ns); global != table.global_scopes.end()) {
      out.scopes.push_back(&global->second);
    }
  }
  return out;
}

bool url_in_scope(const CommandGrant& grant, std::string_view url) {
  auto matches = [url](const json::value& entry) {
    const auto* object = entry.if_object();
    if (object == nullptr)
      return false;
    const auto* pattern = object->if_contains("url");
    return pattern != nullptr && pattern->is_string() && glob_match(pattern->get_string(), url);
  };
  bool allowed = false;
  // A deny match in any scope returns false at once, overriding allows from earlier scopes; with
  // no scopes or no matching allow the result is false.
  for (const Scope* scope : grant.scopes) {
    for (const auto& entry : scope->deny) {
      if (matches(entry))
        return false;
    }
    for (const auto& entry : scope->allow) {
      if (matches(entry))
        allowed = true;
    }
  }
  return allowed;
}

}  // namespace lornavi::framework
