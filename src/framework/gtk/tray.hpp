// The tray icon as a StatusNotifierItem on the session bus, with its menu exported as a
// com.canonical.dbusmenu object. The panel's "Activate" is a left click released, its
// "SecondaryActivate" a middle click; the context menu is drawn by the panel from the exported
// menu, whose "clicked" events reach the menu handler with our item ids.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/platform.hpp"
#include "framework/types.hpp"

namespace lornavi::framework::gtk {

class Tray {
 public:
  struct Handlers {
    std::function<void(const TrayIconEvent& event)> on_icon;
    std::function<void(const std::string& item_id)> on_menu;
  };

  // Exports the item on `bus` (the session bus when null) and registers it with a
  // StatusNotifierWatcher whenever one is present. Runs its handlers on the thread of the
  // default main context.
  static Result<std::unique_ptr<Tray>> create(GDBusConnection* bus, const TrayConfig& config,
                                              std::string id, Handlers handlers);
  Tray() = default;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  ~Tray();

  // The well-known name the item owns: org.kde.StatusNotifierItem-<pid>-<n>.
  const std::string& bus_name() const { return bus_name_; }
  static constexpr const char* kItemPath = "/StatusNotifierItem";
  static constexpr const char* kMenuPath = "/MenuBar";

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string bus_name_;
};

// A tray icon's pixels in the item's IconPixmap form: ARGB32, network byte order.
std::vector<std::uint8_t> argb_network_order(const Icon& icon);

}  // namespace lornavi::framework::gtk
