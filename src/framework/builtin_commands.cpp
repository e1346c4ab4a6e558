/*
 * Registers the framework's built-in plugin commands into `core.plugin_commands`, each under a
 * "plugin:<ns>|<name>" key and as a callable that takes the application handle, the call and its
 * grant. Most commands read their arguments through a `PluginArgs` view whose command is the plain
 * name, so argument errors name "listen" rather than the full key. Each command then answers the
 * call exactly once, through `resolve_json` or `reject_text`. The event commands share the
 * per-window listener table and its id counter under `listeners_mutex`. The window queries are all
 * built by `window_query` from a `Window` method and a JSON converter.
 */
#include "framework/builtin_commands.hpp"

#include "framework/args.hpp"

namespace lornavi::framework {

namespace {

// The command part of a "plugin:<ns>|<name>" key, used in argument error texts.
std::string command_name(const Invoke& call) {
  // Splits at the first '|'. For example, "plugin:event|listen" gives "listen", and a key without
  // a bar is returned whole.
  auto bar = call.command.find('|');
  return bar == std::string::npos ? call.command : call.command.substr(bar + 1);
}

// Argument reading for plugin commands: the same texts as for the application's commands, with
// the plain command name.
struct PluginArgs {
  // A separate call whose `command` is rewritten, so the `args::` helpers that read it produce the
  // texts the application's own commands use.
  Invoke view;
  explicit PluginArgs(const Invoke& call) {
    view.command = command_name(call);
    view.body = call.body;
    view.window = call.window;
  }
};

// Serializes `value` with no exception handling and resolves the call with that JSON text.
void resolve_json(Invoke& call, const json::value& value) {
  call.responder->resolve(json::serialize(value));
}

// A missing or non-string argument keeps the error from `required_string`. Only a string that is
// present is then checked against `valid_event_name`.
Result<std::string> event_argument(const Invoke& args, std::string_view key) {
  auto name = args::required_string(args, key);
  if (!name)
    return name;
  if (!valid_event_name(*name)) {
    return fail(args::invalid_args(
        key, args.command,
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  }
  return name;
}

// Gives JSON null when the body is not an object or has no "payload" member. An explicit null
// payload also comes back as null.
json::value payload_argument(const Invoke& args) {
  if (const auto* object = std::get_if<json::object>(&args.body)) {
    if (const auto* payload = object->if_contains("payload"))
      return *payload;
  }
  return nullptr;
}

json::value position_json(PhysicalPosition p) {
  return json::object{{"x", p.x}, {"y", p.y}};
}

json::value size_json(PhysicalSize s) {
  return json::object{{"width", s.width}, {"height", s.height}};
}

json::value monitor_json(const std::optional<Monitor>& monitor) {
  if (!monitor)
    return nullptr;
  json::object out;
  out["name"] = monitor->name;
  out["size"] = size_json(monitor->bounds.size);
  out["position"] = position_json(monitor->bounds.position);
  out["workArea"] = json::object{{"position", position_json(monitor->work_area.position)},
                                 {"size", size_json(monitor->work_area.size)}};
  out["scaleFactor"] = monitor->scale_factor;
  return out;
}

// The window a query is about: the `label` argument when given, else the calling window.
Result<WindowPtr> target_window(const AppHandle& app, const Invoke& args) {
  if (const auto* object = std::get_if<json::object>(&args.body)) {
    if (const auto* label = object->if_contains("label"); label && !label->is_null()) {
      if (!label->is_string()) {
        return fail(
            args::invalid_args("label", args.command, args::type_mismatch(*label, "a string")));
      }
      auto window = app.get_window(label->get_string());
      if (!window)
        return fail("window not found");
      return window;
    }
  }
  return args::window(args);
}

// Builds a command from a `Window` member function returning `Result<T>` and a converter from `T`
// to JSON. Errors are reported in order: first the target window's, then the query's.
template <class T, class ToJson>
PluginCommand window_query(Result<T> (Window::*query)(), ToJson to_json) {
  return [query, to_json](const AppHandle& app, Invoke& call, const CommandGrant&) {
    PluginArgs a(call);
    auto window = target_window(app, a.view);
    if (!window)
      return call.responder->reject_text(window.error());
    // Calls the member through the pointer held in the `WindowPtr` result.
    auto value = ((**window).*query)();
    if (!value)
      return call.responder->reject_text(value.error());
    resolve_json(call, to_json(*value));
  };
}

// Assignment replaces any command already stored under the same key, so a later registration wins.
void add(AppCore& core, std::string key, PluginCommand command) {
  std::lock_guard lock(core.plugins_mutex);
  core.plugin_commands[std::move(key)] = std::move(command);
}

}  // namespace

// Checks ASCII ranges only, so any byte of a multi-byte UTF-8 character fails the test. For
// example, "app:ready" passes, while "app ready" fails on the space.
bool valid_event_name(std::string_view name) {
  if (name.empty())
    return false;
  for (char c : name) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

void register_core_commands(AppCore& core) {
  // The commands are stored inside `core`, so they capture a weak pointer and do not own it.
  std::weak_ptr<AppCore> weak = core.self;

  add(core, "plugin:event|listen", [weak](const AppHandle&, Invoke& call, const CommandGrant&) {
    auto self = weak.lock();
    PluginArgs a(call);
    auto event = event_argument(a.view, "event");
    if (!event)
      return call.responder->reject_text(event.error());
    auto window = args::window(a.view);
    if (!window)
      return call.responder->reject_text(window.error());
    // The id is drawn and the entry inserted under one lock. Ids therefore stay unique across all
    // windows and events, and two listens of the same event get distinct ids.
    std::uint64_t id = 0;
    {
      std::lock_guard lock(self->listeners_mutex);
      id = self->next_listener_id++;
      self->listeners[(*window)->label()][*event].insert(id);
    }
    resolve_json(call, json::value(id));
  });

  add(core, "plugin:event|unlisten", [weak](const AppHandle&, Invoke& call, const CommandGrant&) {
    auto self = weak.lock();
    PluginArgs a(call);
    auto event = event_argument(a.view, "event");
    if (!event)
      return call.responder->reject_text(event.error());
    auto id_value = args::lookup(a.view, "eventId");
    if (!id_value)
      return call.responder->reject_text(id_value.error());
    // Accepts an unsigned value or a non-negative signed integer. For example, 7 is read and -1 is
    // not, and neither is a string or any other JSON kind; those fall through to the "u64" type
    // error.
    auto id = (*id_value)->if_uint64() ? std::optional<std::uint64_t>((*id_value)->get_uint64())
              : (*id_value)->if_int64() && (*id_value)->get_int64() >= 0
                  ? std::optional<std::uint64_t>((*id_value)->get_int64())
                  : std::nullopt;
    if (!id) {
      return call.responder->reject_text(
          args::invalid_args("eventId", a.view.command, args::type_mismatch(**id_value, "u64")));
    }
    auto window = args::window(a.view);
    if (!window)
      return call.responder->reject_text(window.error());
    {
      // Removes the id, then drops the event's set once it is empty, and then the window's entry
      // once it has no events. An unknown window, event or id changes nothing, and the call still
      // resolves null.
      std::lock_guard lock(self->listeners_mutex);
      auto w = self->listeners.find((*window)->label());
      if (w != self->listeners.end()) {
        auto e = w->second.find(*event);
        if (e != w->second.end()) {
          e->second.erase(*id);
          if (e->second.empty())
            w->second.erase(e);
        }
        if (w->second.empty())
          self->listeners.erase(w);
      }
    }
    resolve_json(call, nullptr);
  });

  add(core, "plugin:event|emit", [](const AppHandle& app, Invoke& call, const CommandGrant&) {
    PluginArgs a(call);
    auto event = event_argument(a.view, "event");
    if (!event)
      return call.responder->reject_text(event.error());
    (void)app.emit(*event, payload_argument(a.view));
    resolve_json(call, nullptr);
  });

  add(core, "plugin:event|emit_to", [](const AppHandle& app, Invoke& call, const CommandGrant&) {
    PluginArgs a(call);
    // "target" is read before "event", so a bad target is reported even when the event name is
    // also bad. It may be a bare label string or an object whose "label" is a string.
    auto target = args::lookup(a.view, "target");
    if (!target)
      return call.responder->reject_text(target.error());
    std::string label;
    if (const auto* text = (*target)->if_string()) {
      label = std::string(*text);
    } else if (const auto* object = (*target)->if_object();
               object && object->contains("label") && object->at("label").is_string()) {
      label = std::string(object->at("label").get_string());
    } else {
      return call.responder->reject_text(args::invalid_args(
          "target", a.view.command, args::type_mismatch(**target, "a window label")));
    }
    auto event = event_argument(a.view, "event");
    if (!event)
      return call.responder->reject_text(event.error());
    (void)app.emit_to(label, *event, payload_argument(a.view));
    resolve_json(call, nullptr);
  });

  add(core, "plugin:app|version", [](const AppHandle& app, Invoke& call, const CommandGrant&) {
    // Answers with the version text as stored, not with the parsed `SemVer`.
    resolve_json(call, json::value(app.package_info().version_text));
  });
  add(core, "plugin:app|name", [](const AppHandle& app, Invoke& call, const CommandGrant&) {
    resolve_json(call, json::value(app.package_info().name));
  });
  add(core, "plugin:app|identifier", [](const AppHandle& app, Invoke& call, const CommandGrant&) {
    resolve_json(call, json::value(app.context().config.identifier));
  });

  // Scalar results go through small lambdas. Positions, sizes and monitors go through the JSON
  // helpers above, where a missing monitor becomes null.
  add(core, "plugin:window|is_visible",
      window_query(&Window::is_visible, [](bool v) { return json::value(v); }));
  add(core, "plugin:window|is_minimized",
      window_query(&Window::is_minimized, [](bool v) { return json::value(v); }));
  add(core, "plugin:window|title",
      window_query(&Window::title, [](const std::string& v) { return json::value(v); }));
  add(core, "plugin:window|scale_factor",
      window_query(&Window::scale_factor, [](double v) { return json::value(v); }));
  add(core, "plugin:window|outer_position", window_query(&Window::outer_position, position_json));
  add(core, "plugin:window|inner_size", window_query(&Window::inner_size, size_json));
  add(core, "plugin:window|current_monitor", window_query(&Window::current_monitor, monitor_json));
  add(core, "plugin:window|primary_monitor", window_query(&Window::primary_monitor, monitor_json));
}

void register_deep_link_commands(AppCore& core) {
  add(core, "plugin:deep-link|get_current",
      [](const AppHandle& app, Invoke& call, const CommandGrant&) {
        auto links = app.current_deep_links();
        // An empty list answers null rather than an empty array.
        if (links.empty())
          return resolve_json(call, nullptr);
        json::array out;
        for (auto& link : links)
          out.emplace_back(link);
        resolve_json(call, out);
      });
}

void register_opener_commands(AppCore& core) {
  add(core, "plugin:opener|open_url",
      [](const AppHandle& app, Invoke& call, const CommandGrant& grant) {
        PluginArgs a(call);
        auto url = args::required_string(a.view, "url");
        if (!url)
          return call.responder->reject_text(url.error());
        // Checks run in a fixed order: the URL must be present, then no non-null "with" is
        // allowed, then the grant's scope must pass. Only after all three is the platform asked to
        // open the URL.
        if (const auto* object = std::get_if<json::object>(&a.view.body)) {
          if (const auto* with = object->if_contains("with"); with && !with->is_null()) {
            return call.responder->reject_text("opening with a chosen program is not supported");
          }
        }
        if (!url_in_scope(grant, *url)) {
          return call.responder->reject_text("Not allowed to open url " + *url);
        }
        auto opened = app.platform().open_url(*url);
        if (!opened)
          return call.responder->reject_text(opened.error());
        resolve_json(call, nullptr);
      });
}

void register_autostart_commands(AppCore& core) {
  std::weak_ptr<AppCore> weak = core.self;
  add(core, "plugin:autostart|enable",
      [weak](const AppHandle& app, Invoke& call, const CommandGrant&) {
        // The stored arguments are copied under `plugins_mutex`, so the platform call runs without
        // holding it. When no arguments are set, `launch` stays empty.
        std::vector<std::string> launch;
        {
          auto self = weak.lock();
          std::lock_guard lock(self->plugins_mutex);
          if (self->autostart_args)
            launch = *self->autostart_args;
        }
        auto done = app.platform().autostart_enable(launch);
        if (!done)
          return call.responder->reject_text(done.error());
        resolve_json(call, nullptr);
      });
  add(core, "plugin:autostart|disable",
      [](const AppHandle& app, Invoke& call, const CommandGrant&) {
        auto done = app.platform().autostart_disable();
        if (!done)
          return call.responder->reject_text(done.error());
        resolve_json(call, nullptr);
      });
  add(core, "plugin:autostart|is_enabled",
      [](const AppHandle& app, Invoke& call, const CommandGrant&) {
        auto enabled = app.platform().autostart_is_enabled();
        if (!enabled)
          return call.responder->reject_text(enabled.error());
        resolve_json(call, json::value(*enabled));
      });
}

}  // namespace lornavi::framework
