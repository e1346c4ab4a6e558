#include "framework/gtk/platform.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <canberra-gtk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "framework/app.hpp"
#include "framework/assets.hpp"
#include "framework/downloads.hpp"
#include "framework/geolocation.hpp"
#include "framework/gtk/desktop_entries.hpp"
#include "framework/gtk/graphics.hpp"
#include "framework/gtk/single_instance.hpp"
#include "framework/gtk/tray.hpp"
#include "framework/navigation.hpp"

namespace lornavi::framework::gtk {

namespace {

constexpr const char* kScheme = "lornavi";
constexpr const char* kMessageHandler = "lornavi";
// The bridge goes only into pages of the app's own origin (see framework/navigation.hpp).
constexpr const char* kAppPages = "lornavi://localhost/*";
constexpr auto kQueryTimeout = std::chrono::seconds(10);
// Pages hear of a download that did not reach the disk through this event.
constexpr std::string_view kDownloadFailedEvent = "download://failed";
// The file a download was given, kept on the download object (a path, owned by it).
constexpr const char* kDownloadFileKey = "lornavi-download-file";
// Set on a download whose failure the page has already been told of.
constexpr const char* kDownloadReportedKey = "lornavi-download-reported";

using Closure = std::function<void()>;

gboolean run_closure(gpointer data) {
  (*static_cast<Closure*>(data))();
  return G_SOURCE_REMOVE;
}

void free_closure(gpointer data) {
  std::unique_ptr<Closure> owned(static_cast<Closure*>(data));
}

GdkPixbuf* pixbuf_from_icon(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() < static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return nullptr;
  }
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                 static_cast<int>(icon.height));
  if (pb == nullptr)
    return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(pb);
  guchar* dst = gdk_pixbuf_get_pixels(pb);
  for (std::uint32_t y = 0; y < icon.height; ++y) {
    std::copy_n(icon.rgba.data() + static_cast<std::size_t>(y) * icon.width * 4, icon.width * 4,
                dst + static_cast<std::size_t>(y) * stride);
  }
  return pb;
}

std::int32_t to_physical(int logical, int scale) {
  return static_cast<std::int32_t>(logical) * scale;
}

int to_logical(std::int32_t physical, int scale) {
  return static_cast<int>(std::floor(static_cast<double>(physical) / scale));
}

// The text as bytes that own it, with no copy.
GBytes* bytes_of(std::string text) {
  auto owned = std::make_unique<std::string>(std::move(text));
  const gsize size = owned->size();
  const void* data = owned->data();
  return g_bytes_new_with_free_func(
      data, size,
      [](gpointer p) { std::unique_ptr<std::string> held(static_cast<std::string*>(p)); },
      owned.release());
}

Monitor monitor_from(GdkMonitor* m) {
  Monitor out;
  const int scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle g{};
  GdkRectangle w{};
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &w);
  if (const char* model = gdk_monitor_get_model(m))
    out.name = model;
  out.scale_factor = scale;
  out.bounds = {
      {to_physical(g.x, scale), to_physical(g.y, scale)},
      {static_cast<std::uint32_t>(g.width * scale), static_cast<std::uint32_t>(g.height * scale)}};
  out.work_area = {
      {to_physical(w.x, scale), to_physical(w.y, scale)},
      {static_cast<std::uint32_t>(w.width * scale), static_cast<std::uint32_t>(w.height * scale)}};
  return out;
}

class GtkPlatform;

class GtkWindowImpl final : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  GtkWindowImpl(GtkPlatform& platform, std::string label)
      : platform_(&platform), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }

  Result<> show() override {
    return act([](GtkWindowImpl& w) -> Result<> {
      gtk_widget_show(w.widget);
      return {};
    });
  }
  Result<> hide() override {
    return act([](GtkWindowImpl& w) -> Result<> {
      gtk_widget_hide(w.widget);
      return {};
    });
  }
  Result<> unminimize() override {
    return act([](GtkWindowImpl& w) -> Result<> {
      gtk_window_deiconify(GTK_WINDOW(w.widget));
      return {};
    });
  }
  Result<> set_focus() override {
    return act([](GtkWindowImpl& w) -> Result<> {
      GdkWindow* gw = gtk_widget_get_window(w.widget);
      if (gw != nullptr && GDK_IS_X11_WINDOW(gw)) {
        gtk_window_present_with_time(GTK_WINDOW(w.widget), gdk_x11_get_server_time(gw));
      } else {
        gtk_window_present(GTK_WINDOW(w.widget));
      }
      return {};
    });
  }
  Result<bool> is_visible() override {
    return query<bool>(
        [](GtkWindowImpl& w) -> Result<bool> { return gtk_widget_get_visible(w.widget) != FALSE; });
  }
  Result<bool> is_minimized() override {
    return query<bool>([](GtkWindowImpl& w) -> Result<bool> {
      GdkWindow* gw = gtk_widget_get_window(w.widget);
      return gw != nullptr && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
  }
  Result<std::string> title() override {
    return query<std::string>([](GtkWindowImpl& w) -> Result<std::string> {
      const char* t = gtk_window_get_title(GTK_WINDOW(w.widget));
      return std::string(t != nullptr ? t : "");
    });
  }
  Result<double> scale_factor() override {
    return query<double>([](GtkWindowImpl& w) -> Result<double> {
      return static_cast<double>(gtk_widget_get_scale_factor(w.widget));
    });
  }
  Result<PhysicalPosition> outer_position() override {
    return query<PhysicalPosition>([](GtkWindowImpl& w) -> Result<PhysicalPosition> {
      int x = 0;
      int y = 0;
      gtk_window_get_position(GTK_WINDOW(w.widget), &x, &y);
      const int s = gtk_widget_get_scale_factor(w.widget);
      return PhysicalPosition{to_physical(x, s), to_physical(y, s)};
    });
  }
  Result<PhysicalSize> inner_size() override {
    return query<PhysicalSize>([](GtkWindowImpl& w) -> Result<PhysicalSize> {
      int width = 0;
      int height = 0;
      gtk_window_get_size(GTK_WINDOW(w.widget), &width, &height);
      const int s = gtk_widget_get_scale_factor(w.widget);
      return PhysicalSize{static_cast<std::uint32_t>(width * s),
                          static_cast<std::uint32_t>(height * s)};
    });
  }
  Result<> set_position(PhysicalPosition position) override {
    return act([position](GtkWindowImpl& w) -> Result<> {
      const int s = gtk_widget_get_scale_factor(w.widget);
      gtk_window_move(GTK_WINDOW(w.widget), to_logical(position.x, s), to_logical(position.y, s));
      return {};
    });
  }
  Result<> eval(std::string_view script) override;
  Result<std::optional<Monitor>> current_monitor() override {
    return query<std::optional<Monitor>>([](GtkWindowImpl& w) -> Result<std::optional<Monitor>> {
      GdkWindow* gw = gtk_widget_get_window(w.widget);
      if (gw == nullptr)
        return std::optional<Monitor>();
      GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
      if (m == nullptr)
        return std::optional<Monitor>();
      return std::optional<Monitor>(monitor_from(m));
    });
  }
  Result<std::optional<Monitor>> primary_monitor() override {
    return query<std::optional<Monitor>>([](GtkWindowImpl& w) -> Result<std::optional<Monitor>> {
      GdkDisplay* d = gtk_widget_get_display(w.widget);
      GdkMonitor* m = gdk_display_get_primary_monitor(d);
      if (m == nullptr && gdk_display_get_n_monitors(d) > 0)
        m = gdk_display_get_monitor(d, 0);
      if (m == nullptr)
        return std::optional<Monitor>();
      return std::optional<Monitor>(monitor_from(m));
    });
  }

  // Whether the web view's current page is on the app's origin (main thread). Every bridge
  // message and every reply asks; the verdict is kept for the address it was reached for.
  bool shows_app_page() {
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    if (uri == nullptr)
      return false;
    if (checked_uri_ != uri) {
      checked_uri_ = uri;
      app_page_ = is_app_url(checked_uri_);
    }
    return app_page_;
  }

  // Main-thread state: the widgets live until the window's "destroy".
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  // The key the window's bridge script leads every message with.
  std::string bridge_key;

 private:
  template <class T>
  Result<T> query(std::function<Result<T>(GtkWindowImpl&)> fn);
  Result<> act(std::function<Result<>(GtkWindowImpl&)> fn);

  // Evaluates a reply or event script now (main thread).
  Result<> eval_now(std::string_view script);

  GtkPlatform* platform_;  // the platform outlives every window it created
  std::string label_;
  // The address shows_app_page() last judged, and its verdict.
  std::string checked_uri_;
  bool app_page_ = false;
};

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(bool automation)
      : automation_(automation),
        main_thread_(std::this_thread::get_id()),
        graphics_device_(has_graphics_device()),
        idle_offset_(automation ? test_idle_offset() : 0),
        test_position_(automation ? test_position() : kDefaultTestPosition) {}

  ~GtkPlatform() override {
    // GTK objects belong to the main thread; a platform released elsewhere leaves them to the
    // process's end.
    if (!on_main_thread())
      return;
    tray_.reset();
    single_instance_.reset();
    if (position_timer_ != 0)
      g_source_remove(position_timer_);
    for (auto& [widget, window] : windows_) {
      if (window->view != nullptr) {
        g_signal_handlers_disconnect_by_data(window->view, this);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window->view),
                                             this);
      }
      if (window->widget != nullptr) {
        g_signal_handlers_disconnect_by_data(window->widget, this);
        gtk_widget_destroy(window->widget);
      }
    }
    windows_.clear();
    if (web_context_ != nullptr)
      g_object_unref(web_context_);
    if (loop_ != nullptr)
      g_main_loop_unref(loop_);
    if (idle_display_ != nullptr)
      XCloseDisplay(idle_display_);
  }

  bool acquire_single_instance(const std::string& identifier, const std::vector<std::string>& args,
                               const std::string& cwd) override {
    single_instance_ = std::make_unique<SingleInstance>(
        default_runtime_dir(), identifier, [this](std::vector<std::string> a, std::string c) {
          deliver_second_instance(std::move(a), std::move(c));
        });
    auto role = single_instance_->acquire(args, cwd, std::chrono::milliseconds(10000));
    return role == SingleInstance::Role::first;
  }

  void set_callbacks(PlatformCallbacks callbacks) override {
    callbacks_ = std::move(callbacks);
    // Second starts that arrived before anyone listened.
    auto pending = std::move(pending_second_starts_);
    pending_second_starts_.clear();
    for (auto& [a, c] : pending)
      deliver_second_instance(std::move(a), std::move(c));
  }

  void set_context(const AppContext* context) override { context_ = context; }

  int run(std::function<void()> on_ready) override {
    main_thread_ = std::this_thread::get_id();
    if (!ensure_gtk()) {
      std::fputs("cannot open the display\n", stderr);
      return 1;
    }
    loop_ = g_main_loop_new(nullptr, FALSE);
    if (!exit_requested_.load()) {
      auto ready = std::make_unique<Closure>(std::move(on_ready));
      g_idle_add_full(G_PRIORITY_HIGH, &run_closure, ready.release(), &free_closure);
      g_main_loop_run(loop_);
    }
    accepting_.store(false);
    tray_.reset();
    return exit_code_.load();
  }

  void exit(int code) override {
    exit_code_.store(code);
    exit_requested_.store(true);
    accepting_.store(false);
    // The loop is quit on its own thread; a loop that has not started yet sees the request.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<GtkPlatform*>(data);
          if (self->loop_ != nullptr)
            g_main_loop_quit(self->loop_);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  bool post(std::function<void()> closure) override {
    if (!accepting_.load())
      return false;
    auto owned = std::make_unique<Closure>(std::move(closure));
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_closure, owned.release(), &free_closure);
    return true;
  }

  Result<WindowPtr> create_window(const WindowConfig& config) override {
    if (!on_main_thread())
      return fail("windows are created on the main thread");
    if (!ensure_gtk())
      return fail("cannot open the display");
    ensure_web_context();
    auto key = new_bridge_key();
    if (!key)
      return fail(key.error());
    auto window = std::make_shared<GtkWindowImpl>(*this, config.label);
    window->bridge_key = std::move(*key);

    // Signal handlers get the platform, which outlives every window, and look the window up by
    // the object that sent the signal: a window already gone is simply not found.
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const std::string bridge = page_bridge_script(true, window->bridge_key);
    const gchar* const app_pages[] = {kAppPages, nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    g_signal_connect(ucm, "script-message-received::lornavi",
                     G_CALLBACK(&GtkPlatform::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(ucm, kMessageHandler);

    // Every window after the first is related to a window that already exists, which puts its
    // page into that window's web process: the windows all show the app's own origin, and a
    // second web process would cost the pop-up ~100 MiB and most of a second to start. Each view
    // keeps its own content manager (its own bridge key and message handler), so the bridge and
    // the navigation policy still tell the windows apart.
    // Without a graphics device no window is composited (graphics.hpp): every view shares the
    // one web process, and a single composited view would load the software GL pipeline into it.
    WebKitSettings* settings = webkit_settings_new();
    if (!config.accelerated || !graphics_device_) {
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // A related view takes its web context and automation state from the view it is related to
    // (WebKit refuses both properties beside "related-view").
    WebKitWebView* related = related_view();
    auto* view = WEBKIT_WEB_VIEW(
        related != nullptr
            ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                           ucm, "settings", settings, nullptr)
            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                           "user-content-manager", ucm, "settings", settings,
                           "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    g_object_unref(settings);

    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(w);
    gtk_window_set_title(gw, config.title.c_str());
    gtk_window_set_default_size(gw, static_cast<int>(std::lround(config.width)),
                                static_cast<int>(std::lround(config.height)));
    if (config.min_width || config.min_height) {
      GdkGeometry geometry{};
      geometry.min_width = static_cast<int>(std::lround(config.min_width.value_or(0)));
      geometry.min_height = static_cast<int>(std::lround(config.min_height.value_or(0)));
      gtk_window_set_geometry_hints(gw, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(gw, config.resizable ? TRUE : FALSE);
    // GTK 3 gives a window that cannot be resized the size its content asks for, and a web view
    // asks for more height than a small pop-up has: hold the content at the configured size.
    if (!config.resizable)
      gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(std::lround(config.width)),
                                  static_cast<int>(std::lround(config.height)));
    gtk_window_set_decorated(gw, config.decorations ? TRUE : FALSE);
    gtk_window_set_deletable(gw, config.closable ? TRUE : FALSE);
    gtk_window_set_keep_above(gw, config.always_on_top ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(gw, config.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_skip_pager_hint(gw, config.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_focus_on_map(gw, config.focused ? TRUE : FALSE);
    if (context_ != nullptr && context_->default_window_icon) {
      if (GdkPixbuf* icon = pixbuf_from_icon(*context_->default_window_icon)) {
        gtk_window_set_icon(gw, icon);
        g_object_unref(icon);
      }
    }
    // A window made hidden (the alert pop-up, shown right after it is made) maps its view only
    // once the first page has committed; the view is shown and sized with the window, which
    // shows at once with its background. A view drawn before then makes the main loop wait for
    // the web process's first backing store, which cannot come while the web process waits for
    // this loop to answer the page's own requests: the window would stall for WebKit's full
    // half-second timeout. A window made visible keeps its view mapped from the start, as a
    // page not on the screen is held back while it boots. The view sits in a box because a
    // box, unlike the window itself, leaves a child unmapped while it is not child-visible.
    GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(holder), GTK_WIDGET(view), TRUE, TRUE, 0);
    if (!config.visible) {
      gtk_widget_set_child_visible(GTK_WIDGET(view), FALSE);
      g_signal_connect(view, "load-changed", G_CALLBACK(&GtkPlatform::on_first_load_change),
                       nullptr);
    }
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_show(holder);
    gtk_container_add(GTK_CONTAINER(w), holder);

    window->widget = w;
    window->view = view;
    g_signal_connect(w, "delete-event", G_CALLBACK(&GtkPlatform::on_delete), this);
    g_signal_connect(w, "destroy", G_CALLBACK(&GtkPlatform::on_destroy), this);
    g_signal_connect(w, "focus-in-event", G_CALLBACK(&GtkPlatform::on_focus_in), this);
    g_signal_connect(w, "focus-out-event", G_CALLBACK(&GtkPlatform::on_focus_out), this);
    g_signal_connect(view, "close", G_CALLBACK(&GtkPlatform::on_view_close), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkPlatform::on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(&GtkPlatform::on_create), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(&GtkPlatform::on_permission_request),
                     this);
    windows_.emplace(w, window);
    order_.push_back(window);

    std::string url = config.url;
    if (url.find("://") == std::string::npos) {
      while (!url.empty() && url.front() == '/')
        url.erase(0, 1);
      url = std::string(kScheme) + "://localhost/" + url;
    }
    if (!config.document_from_assets || !load_document_from_assets(view, url))
      webkit_web_view_load_uri(view, url.c_str());

    gtk_widget_realize(w);
    if (config.visible)
      gtk_widget_show(w);
    return WindowPtr(window);
  }

  Result<> create_tray(const TrayConfig& config) override {
    tray_.reset();
    std::string id = context_ != nullptr && !context_->config.identifier.empty()
                         ? context_->config.identifier
                         : std::string("lornavi");
    Tray::Handlers handlers;
    handlers.on_icon = [this](const TrayIconEvent& e) {
      if (callbacks_.on_tray_icon_event)
        callbacks_.on_tray_icon_event(e);
    };
    handlers.on_menu = [this](const std::string& item) {
      if (callbacks_.on_tray_menu_event)
        callbacks_.on_tray_menu_event(item);
    };
    auto tray = Tray::create(nullptr, config, std::move(id), std::move(handlers));
    if (!tray)
      return fail(tray.error());
    tray_ = std::move(*tray);
    return {};
  }

  Result<> autostart_enable(const std::vector<std::string>& args) override {
    const std::string exe = current_executable();
    if (exe.empty())
      return fail("cannot find the running program");
    return gtk::autostart_enable(default_desktop_dirs(), identifier(), product_name(), exe, args);
  }
  Result<> autostart_disable() override {
    return gtk::autostart_disable(default_desktop_dirs(), identifier());
  }
  Result<bool> autostart_is_enabled() override {
    return gtk::autostart_is_enabled(default_desktop_dirs(), identifier());
  }

  Result<> register_url_scheme(const std::string& scheme) override {
    const std::string exe = current_executable();
    if (exe.empty())
      return fail("cannot find the running program");
    std::string package = context_ != nullptr && !context_->package_info.crate_name.empty()
                              ? context_->package_info.crate_name
                              : std::string("lornavi");
    return register_scheme_handler(default_desktop_dirs(), package + ".desktop", product_name(),
                                   exe, scheme);
  }

  Result<> open_url(const std::string& url) override {
    if (automation_) {
      if (const char* opener = std::getenv("LORNAVI_TEST_OPENER");
          opener != nullptr && *opener != '\0') {
        gchar* argv[] = {const_cast<gchar*>(opener), const_cast<gchar*>(url.c_str()), nullptr};
        g_autoptr(GError) err = nullptr;
        if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                           &err)) {
          return fail(std::string("cannot open ") + url + ": " + err->message);
        }
        return {};
      }
    }
    g_autoptr(GError) err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
      return fail(std::string("cannot open ") + url + ": " +
                  (err != nullptr ? err->message : "no handler"));
    }
    return {};
  }

  void beep() override {
    auto sound = [] {
      GdkDisplay* d = gdk_display_get_default();
      if (d == nullptr)
        return;
      ca_context* ctx = ca_gtk_context_get();
      if (ctx == nullptr ||
          ca_context_play(ctx, 0, CA_PROP_EVENT_ID, "dialog-information", nullptr) != CA_SUCCESS) {
        gdk_display_beep(d);
      }
    };
    if (on_main_thread()) {
      sound();
    } else {
      post(sound);
    }
  }

  std::optional<std::uint64_t> idle_seconds() override {
    std::lock_guard lock(idle_mutex_);
    if (idle_display_ == nullptr) {
      idle_display_ = XOpenDisplay(nullptr);
      if (idle_display_ == nullptr)
        return std::nullopt;
    }
    int event_base = 0;
    int error_base = 0;
    if (!XScreenSaverQueryExtension(idle_display_, &event_base, &error_base))
      return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info == nullptr)
      return std::nullopt;
    std::optional<std::uint64_t> idle;
    if (XScreenSaverQueryInfo(idle_display_, DefaultRootWindow(idle_display_), info) != 0) {
      idle = static_cast<std::uint64_t>(info->idle) / 1000 + idle_offset_;
    }
    XFree(info);
    return idle;
  }

  // Runs `fn` on the main thread and waits for its answer (at once when already there).
  template <class T>
  Result<T> call_on_main(std::function<Result<T>()> fn) {
    if (on_main_thread())
      return fn();
    struct Slot {
      std::mutex mutex;
      std::condition_variable cv;
      std::optional<Result<T>> value;
    };
    auto slot = std::make_shared<Slot>();
    bool posted = post([slot, fn = std::move(fn)] {
      Result<T> r = fn();
      std::lock_guard lock(slot->mutex);
      slot->value.emplace(std::move(r));
      slot->cv.notify_all();
    });
    if (!posted)
      return fail("the event loop has ended");
    std::unique_lock lock(slot->mutex);
    if (!slot->cv.wait_for(lock, kQueryTimeout, [&] { return slot->value.has_value(); })) {
      return fail("the main thread did not answer");
    }
    return std::move(*slot->value);
  }

  Result<> post_or_run(std::function<void()> fn) {
    if (on_main_thread()) {
      fn();
      return {};
    }
    if (!post(std::move(fn)))
      return fail("the event loop has ended");
    return {};
  }

 private:
  // Under the test switch only: the position the pages are told (LORNAVI_TEST_POSITION,
  // "latitude,longitude[,accuracy]"), central Belgrade when the setting is absent or malformed.
  static Position test_position() {
    const char* text = std::getenv("LORNAVI_TEST_POSITION");
    if (text == nullptr || *text == '\0')
      return kDefaultTestPosition;
    auto position = parse_position(text);
    if (!position) {
      std::fprintf(stderr, "lornavi: LORNAVI_TEST_POSITION is not a position (%s); ignored\n",
                   position.error().c_str());
      return kDefaultTestPosition;
    }
    return *position;
  }

  // Under the test switch only: seconds a test adds to the display's idle time
  // (LORNAVI_TEST_IDLE_OFFSET, a whole number), so that an idle restart can be tested without
  // minutes of waiting. The reading still comes from the display and fails as it would.
  static std::uint64_t test_idle_offset() {
    const char* text = std::getenv("LORNAVI_TEST_IDLE_OFFSET");
    if (text == nullptr || *text == '\0')
      return 0;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || *text == '-' || value > 86400ULL * 366) {
      std::fputs("lornavi: LORNAVI_TEST_IDLE_OFFSET is not a number of seconds; ignored\n", stderr);
      return 0;
    }
    return value;
  }

  bool ensure_gtk() {
    if (gtk_ready_)
      return true;
    gtk_ready_ = gtk_init_check(nullptr, nullptr) != FALSE;
    return gtk_ready_;
  }

  std::string identifier() const {
    return context_ != nullptr && !context_->config.identifier.empty() ? context_->config.identifier
                                                                       : std::string("lornavi");
  }
  std::string product_name() const {
    return context_ != nullptr && !context_->config.product_name.empty()
               ? context_->config.product_name
               : std::string("Lornavi");
  }

  void ensure_web_context() {
    if (web_context_ != nullptr)
      return;
    const std::string id = identifier();
    g_autofree gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
    g_autofree gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    webkit_web_context_register_uri_scheme(web_context_, kScheme, &GtkPlatform::on_scheme_request,
                                           this, nullptr);
    g_signal_connect(web_context_, "download-started",
                     G_CALLBACK(&GtkPlatform::on_download_started), this);
    if (automation_) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started",
                       G_CALLBACK(&GtkPlatform::on_automation_started), this);
      // The desktop's location service (GeoClue) is left out: the pages that may ask for the
      // position (grant_permission) are told the fixed test position instead.
      WebKitGeolocationManager* geolocation =
          webkit_web_context_get_geolocation_manager(web_context_);
      g_signal_connect(geolocation, "start", G_CALLBACK(&GtkPlatform::on_geolocation_start), this);
      g_signal_connect(geolocation, "stop", G_CALLBACK(&GtkPlatform::on_geolocation_stop), this);
    }
  }

  // Test automation: while the engine wants positions, the test position comes at once and
  // then every second with a fresh time, as a device's fixes would.
  static gboolean on_geolocation_start(WebKitGeolocationManager*, gpointer data) {
    auto& self = *static_cast<GtkPlatform*>(data);
    if (self.position_timer_ == 0) {
      self.position_timer_ = g_timeout_add_seconds(1, &GtkPlatform::on_position_tick, data);
      g_idle_add(
          [](gpointer platform) -> gboolean {
            static_cast<GtkPlatform*>(platform)->report_test_position();
            return G_SOURCE_REMOVE;
          },
          data);
    }
    return TRUE;
  }

  static void on_geolocation_stop(WebKitGeolocationManager*, gpointer data) {
    auto& self = *static_cast<GtkPlatform*>(data);
    if (self.position_timer_ != 0) {
      g_source_remove(self.position_timer_);
      self.position_timer_ = 0;
    }
  }

  static gboolean on_position_tick(gpointer data) {
    static_cast<GtkPlatform*>(data)->report_test_position();
    return G_SOURCE_CONTINUE;
  }

  // Hands the engine the test position, timed now, while it still wants positions.
  void report_test_position() {
    if (position_timer_ == 0 || web_context_ == nullptr)
      return;
    WebKitGeolocationPosition* position = webkit_geolocation_position_new(
        test_position_.latitude, test_position_.longitude, test_position_.accuracy);
    webkit_geolocation_manager_update_position(
        webkit_web_context_get_geolocation_manager(web_context_), position);
    webkit_geolocation_position_free(position);
  }

  void deliver_second_instance(std::vector<std::string> args, std::string cwd) {
    if (callbacks_.on_second_instance) {
      callbacks_.on_second_instance(std::move(args), std::move(cwd));
    } else {
      pending_second_starts_.emplace_back(std::move(args), std::move(cwd));
    }
  }

  // Hands an app page to the view from the packed assets, under its own address (the base of
  // the document, which gives it the app's origin and puts it under the same navigation rules
  // and bridge as a page the handler answered). The policy a response would carry in its header
  // leads the head instead. False when there is no such page to hand over; the caller then loads
  // the address the usual way.
  bool load_document_from_assets(WebKitWebView* view, const std::string& url) {
    if (context_ == nullptr || context_->assets == nullptr || !is_app_url(url))
      return false;
    g_autoptr(GUri) parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (parsed == nullptr)
      return false;
    const char* path = g_uri_get_path(parsed);
    auto answer = serve_asset(*context_->assets, context_->config.csp,
                              path != nullptr && *path != '\0' ? path : "/");
    if (!answer || answer->mime_type != "text/html")
      return false;
    std::string document = std::move(answer->body);
    if (answer->content_security_policy) {
      auto with_policy = with_policy_element(document, *answer->content_security_policy);
      if (!with_policy)
        return false;
      document = std::move(*with_policy);
    }
    GBytes* bytes = bytes_of(std::move(document));
    webkit_web_view_load_bytes(view, bytes, "text/html", "UTF-8", url.c_str());
    g_bytes_unref(bytes);
    return true;
  }

  // The web view of the oldest window still open, whose web process later windows share.
  WebKitWebView* related_view() const {
    for (const auto& weak : order_) {
      auto w = weak.lock();
      if (w && w->view != nullptr)
        return w->view;
    }
    return nullptr;
  }

  std::shared_ptr<GtkWindowImpl> find_by_widget(GtkWidget* widget) {
    auto it = windows_.find(widget);
    return it != windows_.end() ? it->second : nullptr;
  }
  std::shared_ptr<GtkWindowImpl> find_by_view(WebKitWebView* view) {
    for (auto& [widget, w] : windows_) {
      if (w->view == view)
        return w;
    }
    return nullptr;
  }
  std::shared_ptr<GtkWindowImpl> find_by_content_manager(WebKitUserContentManager* ucm) {
    for (auto& [widget, w] : windows_) {
      if (w->view != nullptr && webkit_web_view_get_user_content_manager(w->view) == ucm)
        return w;
    }
    return nullptr;
  }

  // Only the bridge of an app page the window shows now gets through: pages elsewhere never
  // get the bridge, and frames or pages without the script cannot lead with the window's key.
  static void on_script_message(WebKitUserContentManager* ucm, WebKitJavascriptResult* result,
                                gpointer data) {
    auto& self = *static_cast<GtkPlatform*>(data);
    auto window = self.find_by_content_manager(ucm);
    if (!window || !window->shows_app_page() || !self.callbacks_.on_page_message)
      return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value))
      return;
    g_autofree gchar* text = jsc_value_to_string(value);
    auto call = bridge_call(text != nullptr ? text : "", window->bridge_key);
    if (!call)
      return;
    self.callbacks_.on_page_message(window, *call);
  }

  // Navigations of a window's pages (framework/navigation.hpp decides); a response that would
  // put something else than the app into the window is refused as well.
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto& self = *static_cast<GtkPlatform*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
        return FALSE;
      const char* uri =
          webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
      if (self.decide(view, uri != nullptr ? uri : "", NavigationKind::other) ==
          NavigationVerdict::allow) {
        return FALSE;  // WebKit's own handling of what it received
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri != nullptr ? uri : "";
    NavigationKind kind = NavigationKind::other;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      kind = NavigationKind::new_window;
    } else if (webkit_navigation_action_get_navigation_type(action) ==
                   WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
               !webkit_navigation_action_is_redirect(action)) {
      kind = NavigationKind::link;
    }
    switch (self.decide(view, url, kind)) {
      case NavigationVerdict::allow:
        webkit_policy_decision_use(decision);
        break;
      case NavigationVerdict::open_externally:
        webkit_policy_decision_ignore(decision);
        (void)self.open_url(url);
        break;
      case NavigationVerdict::refuse:
        webkit_policy_decision_ignore(decision);
        break;
    }
    return TRUE;
  }

  // A page's permission requests (framework/geolocation.hpp decides): only the main window's app
  // page may learn the device's position; every other request is denied.
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer data) {
    auto& self = *static_cast<GtkPlatform*>(data);
    auto window = self.find_by_view(view);
    const char* uri = webkit_web_view_get_uri(view);
    const PermissionKind kind = WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)
                                    ? PermissionKind::geolocation
                                    : PermissionKind::other;
    if (window && grant_permission(kind, window->label(), uri != nullptr ? uri : "")) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  // window.open() asks for a web view without a new-window decision first: the address goes to
  // the system's handler when the policy says so, and no web view is ever made for it.
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto& self = *static_cast<GtkPlatform*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri != nullptr ? uri : "";
    if (self.decide(view, url, NavigationKind::new_window) == NavigationVerdict::open_externally)
      (void)self.open_url(url);
    return nullptr;
  }

  NavigationVerdict decide(WebKitWebView* view, std::string_view url, NavigationKind kind) {
    static const ResolvedTable kNoPermissions;
    auto window = find_by_view(view);
    return decide_navigation(context_ != nullptr ? context_->permissions : kNoPermissions,
                             window ? window->label() : std::string(), url, kind);
  }

  // Asks the window-event hook; true when it kept the window open.
  bool close_prevented(const std::shared_ptr<GtkWindowImpl>& window) {
    WindowEvent event = CloseRequested{};
    if (callbacks_.on_window_event)
      callbacks_.on_window_event(window, event);
    return std::get<CloseRequested>(event).prevent_close;
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto& self = *static_cast<GtkPlatform*>(data);
    auto window = self.find_by_widget(widget);
    return window && self.close_prevented(window) ? TRUE : FALSE;
  }

  static void on_first_load_change(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED)
      return;
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&on_first_load_change),
                                         nullptr);
    gtk_widget_set_child_visible(GTK_WIDGET(view), TRUE);
  }

  static void on_view_close(WebKitWebView* view, gpointer data) {
    auto& self = *static_cast<GtkPlatform*>(data);
    auto window = self.find_by_view(view);
    if (window && !self.close_prevented(window) && window->widget != nullptr)
      gtk_widget_destroy(window->widget);
  }

  static void on_destroy(GtkWidget* widget, gpointer data) {
    auto& self = *static_cast<GtkPlatform*>(data);
    auto window = self.find_by_widget(widget);
    if (!window)
      return;
    window->widget = nullptr;
    window->view = nullptr;
    self.windows_.erase(widget);
    WindowEvent event = Destroyed{};
    if (self.callbacks_.on_window_event)
      self.callbacks_.on_window_event(window, event);
  }

  static void focus_changed(GtkWidget* widget, gpointer data, bool focused) {
    auto& self = *static_cast<GtkPlatform*>(data);
    auto window = self.find_by_widget(widget);
    if (!window)
      return;
    WindowEvent event = Focused{focused};
    if (self.callbacks_.on_window_event)
      self.callbacks_.on_window_event(window, event);
  }
  static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer data) {
    focus_changed(widget, data, true);
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget* widget, GdkEvent*, gpointer data) {
    focus_changed(widget, data, false);
    return FALSE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkPlatform*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    const char* host = parsed != nullptr ? g_uri_get_host(parsed) : nullptr;
    if (host == nullptr || g_ascii_strcasecmp(host, "localhost") != 0 ||
        self->context_ == nullptr || self->context_->assets == nullptr) {
      g_autoptr(GError) err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri);
      webkit_uri_scheme_request_finish_error(request, err);
      return;
    }
    const char* path = g_uri_get_path(parsed);
    auto answer = serve_asset(*self->context_->assets, self->context_->config.csp,
                              path != nullptr ? path : "/");
    if (!answer) {
      g_autoptr(GError) err =
          g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", answer.error().c_str());
      webkit_uri_scheme_request_finish_error(request, err);
      return;
    }
    const auto size = static_cast<gint64>(answer->body.size());
    GBytes* bytes = bytes_of(std::move(answer->body));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer->mime_type.c_str());
    if (answer->content_security_policy) {
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  answer->content_security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // Downloads of the main window's page (a link with `download`, an object address the page
  // made) go to the user's download folder; other windows download nothing.
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto& self = *static_cast<GtkPlatform*>(data);
    WebKitWebView* view = webkit_download_get_web_view(download);
    auto window = view != nullptr ? self.find_by_view(view) : nullptr;
    if (!window || window->label() != "main") {
      std::fputs("lornavi: a download outside the main window was refused\n", stderr);
      webkit_download_cancel(download);
      return;
    }
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(&GtkPlatform::on_download_destination), data);
    g_signal_connect(download, "failed", G_CALLBACK(&GtkPlatform::on_download_failed), data);
  }

  static std::filesystem::path download_folder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (folder != nullptr && *folder != '\0')
      return folder;
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
  }

  // The file is created here, exclusively, under a name no other file has (downloads.hpp); the
  // engine then writes into that empty file of ours, which is why it may replace it. The engine's
  // own guard is no help: with allow-overwrite off, WebKitGTK 2.50 still writes over a file that
  // is already at the destination, without an error.
  static gboolean on_download_destination(WebKitDownload* download, const gchar* suggested,
                                          gpointer data) {
    auto& self = *static_cast<GtkPlatform*>(data);
    const std::string name = suggested != nullptr ? suggested : "";
    auto file = reserve_download_file(download_folder(), name);
    if (!file) {
      self.report_download_failure(download, safe_download_name(name), file.error());
      // The page has been told; the cancellation's own failure report is not repeated.
      g_object_set_data(G_OBJECT(download), kDownloadReportedKey, GINT_TO_POINTER(1));
      webkit_download_cancel(download);
      return TRUE;
    }
    g_autofree gchar* uri = g_filename_to_uri(file->c_str(), nullptr, nullptr);
    if (uri == nullptr) {
      std::error_code ignored;
      std::filesystem::remove(*file, ignored);
      self.report_download_failure(download, file->filename().string(), "not a valid file name");
      g_object_set_data(G_OBJECT(download), kDownloadReportedKey, GINT_TO_POINTER(1));
      webkit_download_cancel(download);
      return TRUE;
    }
    g_object_set_data_full(G_OBJECT(download), kDownloadFileKey, g_strdup(file->c_str()), g_free);
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    return TRUE;
  }

  static void on_download_failed(WebKitDownload* download, GError* error, gpointer data) {
    auto& self = *static_cast<GtkPlatform*>(data);
    std::filesystem::path file;
    if (const auto* path =
            static_cast<const char*>(g_object_get_data(G_OBJECT(download), kDownloadFileKey))) {
      file = path;
      // The reserved file is ours; left empty it would only take the name.
      std::error_code ignored;
      if (std::filesystem::is_regular_file(file, ignored) &&
          std::filesystem::file_size(file, ignored) == 0) {
        std::filesystem::remove(file, ignored);
      }
    }
    if (g_object_get_data(G_OBJECT(download), kDownloadReportedKey) != nullptr)
      return;
    const std::string name = !file.empty() ? file.filename().string() : std::string();
    self.report_download_failure(download, name,
                                 error != nullptr ? error->message : "the download failed");
  }

  // Logged, and told to the main window's page as the event `download://failed` {name, error}.
  void report_download_failure(WebKitDownload* download, const std::string& name,
                               const std::string& message) {
    std::fprintf(stderr, "lornavi: the download of \"%s\" failed: %s\n", name.c_str(),
                 message.c_str());
    WebKitWebView* view = webkit_download_get_web_view(download);
    auto window = view != nullptr ? find_by_view(view) : nullptr;
    if (window) {
      (void)window->eval(
          event_script(kDownloadFailedEvent, json::object{{"name", name}, {"error", message}}));
    }
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    auto* self = static_cast<GtkPlatform*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->product_name().c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkPlatform::on_create_web_view),
                     self);
  }

  // WebDriver's new browsing context is the main window's web view (the first window's when
  // there is no `main`).
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkPlatform*>(data);
    WebKitWebView* first = nullptr;
    for (auto& weak : self->order_) {
      auto w = weak.lock();
      if (!w || w->view == nullptr)
        continue;
      if (w->label() == "main")
        return w->view;
      if (first == nullptr)
        first = w->view;
    }
    return first;
  }

  friend class GtkWindowImpl;

  bool automation_;
  std::thread::id main_thread_;
  bool graphics_device_;
  PlatformCallbacks callbacks_;
  const AppContext* context_ = nullptr;
  bool gtk_ready_ = false;
  GMainLoop* loop_ = nullptr;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> exit_requested_{false};
  std::atomic<bool> accepting_{true};
  WebKitWebContext* web_context_ = nullptr;
  std::map<GtkWidget*, std::shared_ptr<GtkWindowImpl>> windows_;
  std::vector<std::weak_ptr<GtkWindowImpl>> order_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<SingleInstance> single_instance_;
  std::vector<std::pair<std::vector<std::string>, std::string>> pending_second_starts_;
  std::mutex idle_mutex_;
  Display* idle_display_ = nullptr;
  const std::uint64_t idle_offset_;
  // Test automation only: the position the pages are told, and the timer that repeats it.
  const Position test_position_;
  guint position_timer_ = 0;
};

template <class T>
Result<T> GtkWindowImpl::query(std::function<Result<T>(GtkWindowImpl&)> fn) {
  auto self = shared_from_this();
  return platform_->call_on_main<T>([self, fn = std::move(fn)]() -> Result<T> {
    if (self->widget == nullptr)
      return fail("the window " + self->label_ + " no longer exists");
    return fn(*self);
  });
}

Result<> GtkWindowImpl::eval(std::string_view script) {
  // Replies to the page's calls are made on the main thread: they go straight to the view.
  if (platform_->on_main_thread())
    return eval_now(script);
  return act([text = std::string(script)](GtkWindowImpl& w) { return w.eval_now(text); });
}

Result<> GtkWindowImpl::eval_now(std::string_view script) {
  if (widget == nullptr)
    return fail("the window " + label_ + " no longer exists");
  // Replies and events carry the shell's answers: they are for the app's pages only.
  if (!shows_app_page())
    return fail("the window " + label_ + " does not show a page of the app");
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return {};
}

Result<> GtkWindowImpl::act(std::function<Result<>(GtkWindowImpl&)> fn) {
  auto self = shared_from_this();
  if (platform_->on_main_thread()) {
    if (widget == nullptr)
      return fail("the window " + label_ + " no longer exists");
    return fn(*this);
  }
  return platform_->post_or_run([self, fn = std::move(fn)] {
    if (self->widget != nullptr)
      (void)fn(*self);
  });
}

}  // namespace

std::shared_ptr<Platform> make_platform(bool automation) {
  return std::make_shared<GtkPlatform>(automation);
}

}  // namespace lornavi::framework::gtk
