// Where a window's pages may go and who may talk to the shell: the rules the desktop platform
// applies to every navigation of a web view and to every message posted to the page bridge.
// Pure: the platform supplies the addresses, the permissions and the window's label.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/permissions.hpp"
#include "framework/types.hpp"

namespace lornavi::framework {

// The origin the embedded front end is served from; the only one that holds the bridge.
inline constexpr std::string_view kAppOrigin = "lornavi://localhost";

// True for an address on the app's own origin (scheme `lornavi`, host `localhost`, no port and
// no user part; letter case of scheme and host does not matter).
bool is_app_url(std::string_view url);

// How a navigation came about.
enum class NavigationKind {
  link,        // the user followed a link in the window (not a redirect)
  new_window,  // a link with a target of its own, window.open()
  other,  // script navigations, forms, redirects, reloads, history steps, loads the shell asks for
};

enum class NavigationVerdict {
  allow,            // the web view goes there
  open_externally,  // the web view stays; the address goes to the system's handler
  refuse,           // the web view stays; nothing else happens
};

// The decision for one navigation of the window labelled `window_label`:
// - the window stays on the app's origin: an app address (and a same-origin object address or
//   a frame's own inline document) is allowed; the app never opens further windows for pages;
// - a link or new-window request to http(s), mailto:, tel: or geo: goes to the system's handler
// when
//   the window's opener permission covers the address (the same scope `plugin:opener|open_url`
//   checks), and is refused otherwise;
// - everything else is refused.
NavigationVerdict decide_navigation(const ResolvedTable& permissions, std::string_view window_label,
                                    std::string_view url, NavigationKind kind);

// The page bridge's channel key: 128 random bits as 32 lower-case hex digits. Each window's
// bridge script carries its own key and puts it in front of every message it posts; frames and
// pages that did not get the script cannot.
Result<std::string> new_bridge_key();

// The call text of a message posted by the bridge holding `key`; none for anything else.
std::optional<std::string_view> bridge_call(std::string_view message, std::string_view key);

}  // namespace lornavi::framework
