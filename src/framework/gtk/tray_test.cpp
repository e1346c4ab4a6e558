/*
 * Runs the tray against a private session bus from GTestDBus, with a second connection playing the
 * panel. The tests read the item's properties, call its methods, walk and click the exported menu,
 * and stand up a fake watcher. Every exchange is asynchronous, so the helpers pump the default
 * main context, which serves both the tray and the client, until an answer arrives or kHangLimit
 * passes. The tray's handlers append to icon_events_ and menu_events_, which the tests then assert
 * on.
 */
#include "framework/gtk/tray.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>

namespace lornavi::framework::gtk {
namespace {

using namespace std::chrono_literals;

// How long a test waits in real time for the bus before it reports a hang. Only a hang reaches
// it: on a busy machine a round trip through the bus may take seconds.
constexpr std::chrono::milliseconds kHangLimit = 120s;

// Checks done before each non-blocking iteration, so it returns true at once when the condition
// already holds. False means the deadline passed.
template <class F>
bool pump_until(F done) {
  auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done())
      return true;
    g_main_context_iteration(nullptr, FALSE);
  }
  return false;
}

// Runs the main context for a fixed span whatever happens. It serves waits that have no condition
// to test, such as showing that something did not happen.
void pump_for(std::chrono::milliseconds span) {
  auto deadline = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, FALSE);
}

// A private session bus for each test; the tray and the "panel" (our client connection) meet
// on it.
class GtkTray : public ::testing::Test {
 protected:
  void SetUp() override {
    // g_test_dbus_up starts a private daemon and points the session bus address at it. Both
    // client_ and a tray created with a null bus therefore reach it, not the desktop's bus.
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    client_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    // The tray goes first, so it unexports and releases its name while the bus is still up.
    tray_.reset();
    pump_for(200ms);  // lets dbusmenu and the name owner settle
    g_object_unref(client_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  TrayConfig config() const {
    TrayConfig c;
    c.tooltip = "Lornavi \u00b7 Transport";
    // 2 × 1 pixels, which is exactly the 8 RGBA bytes argb_network_order needs.
    c.icon = Icon{2, 1, {0x10, 0x20, 0x30, 0xff, 0xa0, 0xb0, 0xc0, 0x80}};
    c.menu = {{"open", "Otvori / Open Lornavi", true, {}},
              {"demo", "Demo \u00b7 bez prijave / no login", true, {}},
              {"exit", "Izlaz / Exit", true, {}}};
    return c;
  }

  void make_tray() {
    Tray::Handlers h;
    h.on_icon = [this](const TrayIconEvent& e) { icon_events_.push_back(e); };
    h.on_menu = [this](const std::string& id) { menu_events_.push_back(id); };
    auto t = Tray::create(nullptr, config(), "dev.lornav.workspace", std::move(h));
    // On failure this returns from make_tray and leaves tray_ null.
    ASSERT_TRUE(t) << t.error();
    tray_ = std::move(*t);
  }

  // A method call answered while the main context runs (the tray answers on it too).
  GVariant* call(const char* path, const char* iface, const char* method, GVariant* params) {
    struct Out {
      GVariant* value = nullptr;
      bool done = false;
    } out;
    // The reply timeout is kHangLimit / 2, which is 60000 ms.
    g_dbus_connection_call(
        client_, tray_->bus_name().c_str(), path, iface, method, params, nullptr,
        // The bus gives up on the call well before the pump below does, so `out` outlives it.
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(kHangLimit.count() / 2), nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          auto* o = static_cast<Out*>(data);
          // A failed call leaves value null, and call returns that. The caller owns any non-null
          // reply.
          o->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
          o->done = true;
        },
        &out);
    pump_until([&] { return out.done; });
    return out.value;
  }

  // Properties.Get answers with (v). The boxed value is unpacked and returned with its own
  // reference, or null if the call failed.
  GVariant* property(const char* name) {
    GVariant* reply = call(Tray::kItemPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (reply == nullptr)
      return nullptr;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    g_variant_unref(reply);
    return boxed;
  }

  // The menu's items as (dbusmenu id, label), once the menu server is on the bus.
  std::vector<std::pair<int, std::string>> layout() {
    std::vector<std::pair<int, std::string>> items;
    // Retries GetLayout until the menu server answers, clearing items first so a partial attempt
    // leaves no duplicates. Parent 0 is the root, depth -1 asks for all levels, and an empty name
    // list asks for every property.
    pump_until([&] {
      items.clear();
      GVariant* reply = call(Tray::kMenuPath, "com.canonical.dbusmenu", "GetLayout",
                             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
      if (reply == nullptr)
        return false;
      guint revision = 0;
      GVariant* root = nullptr;
      g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
      // The root is (id, properties, children). Child 2 is the av of children, each boxed in a
      // variant.
      GVariant* children = g_variant_get_child_value(root, 2);
      for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint id = 0;
        GVariant* props = nullptr;
        g_variant_get_child(child, 0, "i", &id);
        props = g_variant_get_child_value(child, 1);
        const gchar* label = "";
        // "&s" borrows the label from props, and it is copied into items before props is released.
        // An item with no label keeps "".
        g_variant_lookup(props, "label", "&s", &label);
        items.emplace_back(id, label);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
      }
      g_variant_unref(children);
      g_variant_unref(root);
      g_variant_unref(reply);
      return true;
    });
    return items;
  }

  GTestDBus* bus_ = nullptr;
  GDBusConnection* client_ = nullptr;
  std::unique_ptr<Tray> tray_;
  std::vector<TrayIconEvent> icon_events_;
  std::vector<std::string> menu_events_;
};

TEST_F(GtkTray, ItemPropertiesDescribeTheIconTooltipAndMenu) {
  make_tray();
  // The part after the pid is the per-process counter, which grows across tests in one process, so
  // only the prefix is checked.
  EXPECT_TRUE(tray_->bus_name().starts_with("org.kde.StatusNotifierItem-" +
                                            std::to_string(getpid()) + "-"));

  GVariant* tooltip = property("ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const gchar* title = nullptr;
  // Child 2 of (sa(iiay)ss) is the title, where the tray puts its tooltip text.
  g_variant_get_child(tooltip, 2, "&s", &title);
  EXPECT_STREQ(title, "Lornavi \u00b7 Transport");
  g_variant_unref(tooltip);

  GVariant* pixmap = property("IconPixmap");
  ASSERT_NE(pixmap, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmap), 1u);
  gint w = 0;
  gint h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmap, 0, "(ii@ay)", &w, &h, &bytes);
  gsize n = 0;
  auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  // RGBA in, ARGB out.
  EXPECT_EQ(std::vector<guint8>(data, data + n),
            (std::vector<guint8>{0xff, 0x10, 0x20, 0x30, 0x80, 0xa0, 0xb0, 0xc0}));
  g_variant_unref(bytes);
  g_variant_unref(pixmap);

  GVariant* menu = property("Menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_STREQ(g_variant_get_string(menu, nullptr), "/MenuBar");
  g_variant_unref(menu);
  GVariant* is_menu = property("ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(
      g_variant_get_boolean(is_menu));  // a left click activates, it does not open the menu
  g_variant_unref(is_menu);
}

TEST_F(GtkTray, PanelActivationsBecomeClicks) {
  make_tray();
  // ContextMenu still gets a non-null reply, since the tray answers every method before deciding
  // whether to report it.
  for (const char* method : {"Activate", "SecondaryActivate", "ContextMenu"}) {
    GVariant* r =
        call(Tray::kItemPath, "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 10, 20));
    ASSERT_NE(r, nullptr) << method;
    g_variant_unref(r);
  }
  GVariant* r = call(Tray::kItemPath, "org.kde.StatusNotifierItem", "Scroll",
                     g_variant_new("(is)", 1, "vertical"));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  ASSERT_EQ(icon_events_.size(), 2u);  // the context menu and scrolling report nothing
  auto* left = std::get_if<TrayClick>(&icon_events_[0]);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->button, MouseButton::left);
  EXPECT_EQ(left->state, MouseButtonState::up);
  auto* middle = std::get_if<TrayClick>(&icon_events_[1]);
  ASSERT_NE(middle, nullptr);
  EXPECT_EQ(middle->button, MouseButton::middle);
  EXPECT_TRUE(menu_events_.empty());
}

TEST_F(GtkTray, MenuClicksReachTheHandlerWithOurIds) {
  make_tray();
  // dbusmenu assigns its own numeric ids, so the test reads them from the layout instead of
  // assuming values.
  auto items = layout();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].second, "Otvori / Open Lornavi");
  EXPECT_EQ(items[1].second, "Demo \u00b7 bez prijave / no login");
  EXPECT_EQ(items[2].second, "Izlaz / Exit");

  // Clicking in the order 1, 2, 0 shows that ids follow the item clicked rather than the click
  // count: demo, exit, open.
  for (int index : {1, 2, 0}) {
    GVariant* r =
        call(Tray::kMenuPath, "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", items[index].first, "clicked", g_variant_new_string(""), 0u));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
  }
  // Activations may be dispatched after the Event reply arrives, so the test waits for all three.
  pump_until([&] { return menu_events_.size() == 3; });
  EXPECT_EQ(menu_events_, (std::vector<std::string>{"demo", "exit", "open"}));
  EXPECT_TRUE(icon_events_.empty());
}

// A panel's watcher: it learns of the item when the item appears and when the watcher starts
// after the item.
TEST_F(GtkTray, RegistersWithAWatcherWhenOneIsPresent) {
  std::vector<std::string> registered;
  static const char* xml =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' "
      "direction='in'/></method>"
      "</interface></node>";
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(xml, nullptr);
  // The lambda captures nothing, so it converts to the vtable's function pointer. The vector
  // arrives as user data.
  static const GDBusInterfaceVTable kVtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
         GDBusMethodInvocation* inv, gpointer data) {
        const gchar* service = nullptr;
        g_variant_get(params, "(&s)", &service);
        static_cast<std::vector<std::string>*>(data)->push_back(service);
        g_dbus_method_invocation_return_value(inv, nullptr);
      },
      nullptr,
      nullptr,
      {}};

  make_tray();  // no watcher yet
  // With no watcher owning the name, 300 ms pass without any registration.
  pump_for(300ms);
  EXPECT_TRUE(registered.empty());

  // Registered before the name is owned, so the tray's RegisterStatusNotifierItem, sent once the
  // name appears, finds the object.
  guint obj =
      g_dbus_connection_register_object(client_, "/StatusNotifierWatcher", node->interfaces[0],
                                        &kVtable, &registered, nullptr, nullptr);
  guint own =
      g_bus_own_name_on_connection(client_, "org.kde.StatusNotifierWatcher",
                                   G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
  // Owning the name triggers the tray's name watch, whose callback sends the item's bus name to
  // this watcher.
  EXPECT_TRUE(pump_until([&] { return !registered.empty(); }));
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0], tray_->bus_name());
  g_bus_unown_name(own);
  g_dbus_connection_unregister_object(client_, obj);
}

}  // namespace
}  // namespace lornavi::framework::gtk
