// The framework's own commands and those of its plugins. Internal to the framework.
#pragma once

#include "framework/app_core.hpp"

namespace lornavi::framework {

// Events, application queries and window queries: present in every application.
void register_core_commands(AppCore& core);
// `plugin:deep-link|get_current`.
void register_deep_link_commands(AppCore& core);
// `plugin:opener|open_url` with its URL scope check.
void register_opener_commands(AppCore& core);
// `plugin:autostart|enable`, `disable`, `is_enabled`.
void register_autostart_commands(AppCore& core);

// True when `name` is a usable event name: letters, digits, '-', '/', ':' and '_', not empty.
bool valid_event_name(std::string_view name);

// Whether `url` passes the scopes of an opener grant: some allowed `url` pattern matches and no
// denied one does.
bool url_in_scope(const CommandGrant& grant, std::string_view url);

}  // namespace lornavi::framework
