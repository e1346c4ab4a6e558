/*
 * Publishes one tray icon over D-Bus as an org.kde.StatusNotifierItem object at kItemPath, plus a
 * dbusmenu tree at kMenuPath that is built once from the config's menu entries. The item's
 * properties are computed from the stored TrayConfig on each read. Tray::create fills a
 * Tray::Impl, exports the item, claims a per-process unique well-known name and watches for a
 * StatusNotifierWatcher, telling it that name whenever one appears. Panel calls and menu
 * activations come back through static callbacks that receive the Impl, or a per-item ItemRef, as
 * user data and forward to the Handlers. The Impl's destructor releases the watch, the name, the
 * export and the GObjects.
 */
#include "framework/gtk/tray.hpp"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>

namespace lornavi::framework::gtk {

namespace {

// Introspection data for the item interface. create parses it and exports its single interface, so
// each property listed here is served by Impl::property and each method by Impl::on_method.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The name a panel's watcher owns. The registration call also uses it as the interface name.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Per-process counter for the item's bus name. fetch_add gives concurrent create calls distinct
// suffixes, and a number is never reused after a Tray is destroyed or a create fails.
std::atomic<int> next_item_number{1};

}  // namespace

// Reorders each pixel's RGBA bytes to A, R, G, B, so 10 20 30 ff becomes ff 10 20 30. A buffer
// shorter than width × height × 4 bytes yields an empty vector, which the item serves as an empty
// IconPixmap. Bytes past that count are ignored.
std::vector<std::uint8_t> argb_network_order(const Icon& icon) {
  std::vector<std::uint8_t> out;
  const std::size_t pixels = static_cast<std::size_t>(icon.width) * icon.height;
  if (icon.rgba.size() < pixels * 4)
    return out;
  out.reserve(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = &icon.rgba[i * 4];
    out.push_back(p[3]);
    out.push_back(p[0]);
    out.push_back(p[1]);
    out.push_back(p[2]);
  }
  return out;
}

// State behind one exported item. The D-Bus and dbusmenu callbacks hold a raw pointer to it, so it
// must stay at one address while any registration exists.
struct Tray::Impl {
  // User data for one menu item's activation signal: the owning Impl plus the config id reported
  // to on_menu. Each is held through a unique_ptr in items, so its address stays put as the vector
  // grows.
  struct ItemRef {
    Impl* impl;
    std::string id;
  };

  GDBusConnection* bus = nullptr;  // owned reference
  std::string bus_name;
  std::string id;
  TrayConfig config;
  Handlers handlers;
  // IconPixmap bytes, converted once in create. Non-empty only when config.icon was set and large
  // enough.
  std::vector<std::uint8_t> pixmap;
  // GIO registration ids. Zero means not registered, and that is what the destructor tests before
  // releasing each one.
  guint object_id = 0;
  guint own_id = 0;
  guint watch_id = 0;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  std::vector<std::unique_ptr<ItemRef>> items;

  // Stops the name watch and releases the name before unexporting, and unrefs bus last because the
  // unregister call still needs it.
  ~Impl() {
    if (watch_id != 0)
      g_bus_unwatch_name(watch_id);
    if (own_id != 0)
      g_bus_unown_name(own_id);
    if (object_id != 0)
      g_dbus_connection_unregister_object(bus, object_id);
    if (menu_server != nullptr)
      g_object_unref(menu_server);
    if (menu_root != nullptr)
      g_object_unref(menu_root);
    if (bus != nullptr)
      g_object_unref(bus);
  }

  // Builds the a(iiay) value with one (width, height, bytes) entry, or none when pixmap is empty.
  // config.icon is only dereferenced when pixmap has bytes, and create fills pixmap only from a
  // present icon.
  GVariant* pixmap_variant() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (!pixmap.empty()) {
      GVariant* bytes =
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.data(), pixmap.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(config.icon->width),
                            static_cast<gint32>(config.icon->height), bytes);
    }
    return g_variant_builder_end(&b);
  }

  // Computes a property's value on each Get. Title and the tooltip text both come from
  // config.tooltip. An unknown name yields nullptr, which on_get_property turns into an
  // UnknownProperty error.
  GVariant* property(const gchar* name) const {
    std::string_view n(name);
    if (n == "Category")
      return g_variant_new_string("ApplicationStatus");
    if (n == "Id")
      return g_variant_new_string(id.c_str());
    if (n == "Title")
      return g_variant_new_string(config.tooltip.c_str());
    if (n == "Status")
      return g_variant_new_string("Active");
    if (n == "WindowId")
      return g_variant_new_int32(0);
    if (n == "Menu")
      return g_variant_new_object_path(kMenuPath);
    if (n == "ItemIsMenu")
      return g_variant_new_boolean(FALSE);
    if (n == "IconPixmap")
      return pixmap_variant();
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") {
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    }
    // ToolTip is (icon name, icon pixmaps, title, body). The tooltip text goes in the title slot,
    // with no icon and an empty body.
    if (n == "ToolTip") {
      GVariantBuilder empty;
      g_variant_builder_init(&empty, G_VARIANT_TYPE("a(iiay)"));
      return g_variant_new("(sa(iiay)ss)", "", &empty, config.tooltip.c_str(), "");
    }
    if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" ||
        n == "AttentionIconName" || n == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    return nullptr;
  }

  // Replies with an empty result before dispatching, so every method, including ContextMenu and
  // Scroll, is answered even when no on_icon handler is set.
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                        gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string_view m(method);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!self->handlers.on_icon)
      return;
    if (m == "Activate") {
      self->handlers.on_icon(TrayClick{MouseButton::left, MouseButtonState::up});
    } else if (m == "SecondaryActivate") {
      self->handlers.on_icon(TrayClick{MouseButton::middle, MouseButtonState::up});
    }
    // ContextMenu: the panel draws the exported menu itself. Scroll: nothing to do.
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError** error, gpointer data) {
    GVariant* v = static_cast<Impl*>(data)->property(name);
    if (v == nullptr)
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return v;
  }

  // Runs when the watcher name gains an owner, including at watch time if it is already owned, so
  // a watcher that starts after the tray still learns of it. The call goes to the owner's unique
  // name and has no reply handler.
  static void on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar* owner,
                                  gpointer data) {
    auto* self = static_cast<Impl*>(data);
    g_dbus_connection_call(connection, owner, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->bus_name.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  // Reports the config id stored in the item's ItemRef, not dbusmenu's numeric id.
  static void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
    auto* ref = static_cast<ItemRef*>(data);
    if (ref->impl->handlers.on_menu)
      ref->impl->handlers.on_menu(ref->id);
  }
};

Result<std::unique_ptr<Tray>> Tray::create(GDBusConnection* bus, const TrayConfig& config,
                                           std::string id, Handlers handlers) {
  auto impl = std::make_unique<Impl>();
  // Takes its own reference to a supplied connection. Otherwise it fetches the session bus and
  // fails with GLib's message.
  if (bus != nullptr) {
    impl->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  } else {
    g_autoptr(GError) err = nullptr;
    impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (impl->bus == nullptr)
      return fail(std::string("no session bus for the tray icon: ") + err->message);
  }
  impl->id = std::move(id);
  impl->config = config;
  impl->handlers = std::move(handlers);
  if (config.icon)
    impl->pixmap = argb_network_order(*config.icon);
  // For example, process 4242 making its first tray gets org.kde.StatusNotifierItem-4242-1.
  impl->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                   std::to_string(next_item_number.fetch_add(1));

  // The menu.
  impl->menu_root = dbusmenu_menuitem_new();
  for (const auto& item : config.menu) {
    DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
    std::string label;
    // Doubles each underscore, so "a_b" is sent as "a__b" and shown as "a_b".
    for (char c : item.text) {
      if (c == '_')
        label += '_';  // a single underscore would mark a mnemonic
      label += c;
    }
    dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
    dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED,
                                        item.enabled ? TRUE : FALSE);
    dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
    // Points at the Impl, which the unique_ptr keeps at one address even after it moves into the
    // Tray.
    auto ref = std::make_unique<Impl::ItemRef>(Impl::ItemRef{impl.get(), item.id});
    g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     G_CALLBACK(&Impl::on_item_activated), ref.get());
    impl->items.push_back(std::move(ref));
    dbusmenu_menuitem_child_append(impl->menu_root, mi);
    // Drops the reference from dbusmenu_menuitem_new once the item has been appended under
    // menu_root.
    g_object_unref(mi);
  }
  impl->menu_server = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(impl->menu_server, impl->menu_root);

  // The item.
  g_autoptr(GError) err = nullptr;
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kItemXml, &err);
  if (node == nullptr)
    return fail(std::string("tray interface: ") + err->message);
  // Static so that it outlives this call. Only method calls and property reads are handled, which
  // leaves the properties read-only.
  static const GDBusInterfaceVTable kVtable = {
      &Impl::on_method, &Impl::on_get_property, nullptr, {}};
  // Exported before the name is owned and the watch starts, so the object is in place by the time
  // a watcher learns the name.
  impl->object_id = g_dbus_connection_register_object(impl->bus, kItemPath, node->interfaces[0],
                                                      &kVtable, impl.get(), nullptr, &err);
  if (impl->object_id == 0)
    return fail(std::string("cannot export the tray icon: ") + err->message);
  impl->own_id =
      g_bus_own_name_on_connection(impl->bus, impl->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                   nullptr, nullptr, nullptr, nullptr);
  impl->watch_id =
      g_bus_watch_name_on_connection(impl->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &Impl::on_watcher_appeared, nullptr, impl.get(), nullptr);

  auto tray = std::make_unique<Tray>();
  // Copied before impl is moved, because bus_name() reads bus_name_ rather than going through
  // impl_.
  tray->bus_name_ = impl->bus_name;
  tray->impl_ = std::move(impl);
  return tray;
}

Tray::~Tray() = default;

}  // namespace lornavi::framework::gtk
