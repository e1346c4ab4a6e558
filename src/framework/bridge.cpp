// The page bridge: parsing the pages' call messages, routing the calls, and the scripts that
// carry replies and events back (the protocol is described in app.hpp).
#include <array>
#include <cstring>
#include <exception>
#include <string>

#include "encoding/encoding.hpp"
#include "framework/app.hpp"
#include "framework/app_core.hpp"
#include "framework/permissions.hpp"

namespace lornavi::framework {

namespace {

// 2^53 - 1 (9007199254740991) is the largest integer a JavaScript number holds exactly, so larger
// ids could not be matched back to a pending call on the page.
constexpr std::uint64_t kMaxCallId = (std::uint64_t{1} << 53) - 1;

// Appends JSON text as a valid script expression: U+2028 and U+2029 are escaped (they may only
// occur inside strings, where the escape means the same character). Runs without them are copied
// whole.
void append_script_json(std::string& out, std::string_view text) {
  while (!text.empty()) {
    // memchr jumps to the next byte 0xE2, which is the first byte of both U+2028 (E2 80 A8) and
    // U+2029 (E2 80 A9) in UTF-8.
    const auto* lead = static_cast<const char*>(std::memchr(text.data(), '\xE2', text.size()));
    const std::size_t at =
        lead != nullptr ? static_cast<std::size_t>(lead - text.data()) : text.size();
    out.append(text.substr(0, at));
    text.remove_prefix(at);
    if (text.empty())
      break;
    // The size test covers a 0xE2 at the very end; any other sequence starting with 0xE2 is copied
    // one byte at a time, and scanning resumes after it.
    if (text.size() >= 3 && static_cast<unsigned char>(text[1]) == 0x80 &&
        (static_cast<unsigned char>(text[2]) == 0xA8 ||
         static_cast<unsigned char>(text[2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[2]) == 0xA8 ? "\\u2028" : "\\u2029";
      text.remove_prefix(3);
    } else {
      out += text[0];
      text.remove_prefix(1);
    }
  }
}

// Whether `text` is one JSON text. The envelope and most replies are small: their parse lives in a
// buffer on the stack.
bool is_json(std::string_view text) {
  unsigned char buffer[2048];
  json::monotonic_resource scratch(buffer, sizeof(buffer));
  boost::system::error_code ec;
  (void)json::parse(text, ec, &scratch);
  return !ec;
}

std::optional<std::uint64_t> call_id(const json::value* v) {
  if (v == nullptr)
    return std::nullopt;
  // A fractional or floating-point id such as 1.0 fails both checks, as does a negative or missing
  // one.
  if (const auto* i = v->if_int64()) {
    if (*i < 0 || static_cast<std::uint64_t>(*i) > kMaxCallId)
      return std::nullopt;
    return static_cast<std::uint64_t>(*i);
  }
  if (const auto* u = v->if_uint64()) {
    if (*u > kMaxCallId)
      return std::nullopt;
    return *u;
  }
  return std::nullopt;
}

}  // namespace

std::string reply_script(std::uint64_t id, bool ok, std::string_view json_text) {
  constexpr std::string_view kHead = "window.__LORNAVI__.__reply(";
  std::string script;
  // The 30 extra bytes cover the id's digits, the ok flag and the closing parenthesis.
  script.reserve(kHead.size() + 30 + json_text.size());
  script += kHead;
  script += std::to_string(id);
  script += ok ? ", true, " : ", false, ";
  append_script_json(script, json_text);
  script += ')';
  return script;
}

std::string event_script(std::string_view event, const json::value& payload) {
  std::string script = "window.__LORNAVI__.__event(";
  // The event name is emitted as a JSON string literal, so any quotes or backslashes in it are
  // escaped.
  append_script_json(script, json::serialize(json::value(json::string(event))));
  script += ", ";
  append_script_json(script, json::serialize(payload));
  script += ")";
  return script;
}

void AppCore::page_message(const WindowPtr& window, std::string_view message) {
  // The envelope is read from a buffer on the stack; what the call keeps (its name and argument
  // object) is copied out of it.
  unsigned char buffer[2048];
  json::monotonic_resource scratch(buffer, sizeof(buffer));
  boost::system::error_code ec;
  json::value parsed = json::parse(message, ec, &scratch);
  // Unparsable, non-object and id-less messages are dropped without a reply, since the page would
  // have no id to match one to.
  if (ec)
    return;
  const auto* obj = parsed.if_object();
  if (obj == nullptr)
    return;
  auto id = call_id(obj->if_contains("id"));
  if (!id)
    return;

  // The responder holds only a weak reference because it can outlive the window; after the window
  // closes, replies are dropped.
  std::weak_ptr<Window> weak_window = window;
  const std::uint64_t reply_id = *id;
  auto responder = std::make_shared<Responder>([weak_window, reply_id](bool ok, std::string text) {
    auto target = weak_window.lock();
    if (!target)
      return;
    // A handler's reply text must be JSON; anything else would break the page's script. A
    // strict JSON text is a script expression as it stands (with U+2028 and U+2029 escaped).
    if (ok && !is_json(text)) {
      ok = false;
      text = json::serialize(json::value("the command's reply is not JSON"));
    }
    (void)target->eval(reply_script(reply_id, ok, text));
  });

  const auto* cmd = obj->if_contains("cmd");
  if (cmd == nullptr || !cmd->is_string()) {
    // From here on the id is known, so every malformed call is rejected through the responder
    // instead of dropped.
    responder->reject_text("invalid call: `cmd` must be a text");
    return;
  }
  Invoke call;
  call.command = std::string(cmd->get_string());
  call.window = window;
  call.responder = responder;

  const auto* args = obj->if_contains("args");
  const auto* bytes = obj->if_contains("bytes");
  if (args != nullptr && bytes != nullptr) {
    responder->reject_text("invalid call: both `args` and `bytes` given");
    return;
  }
  if (bytes != nullptr) {
    const auto* text = bytes->if_string();
    // Only padded base64 is accepted, which is what btoa in the page script produces.
    auto decoded = text ? encoding::base64_decode(*text, encoding::Base64::padded) : std::nullopt;
    if (!decoded) {
      responder->reject_text("invalid call: `bytes` must be base64 text");
      return;
    }
    call.body = std::vector<std::uint8_t>(decoded->begin(), decoded->end());
  } else if (args == nullptr || args->is_null()) {
    call.body = json::object();
  } else if (const auto* a = args->if_object()) {
    // The object is copied into default storage because `parsed` lives in the stack buffer, which
    // is gone once this function returns.
    call.body = json::object(*a, json::storage_ptr());
  } else {
    responder->reject_text("invalid call: `args` must be an object");
    return;
  }
  route(call);
}

void AppCore::route(Invoke& call) {
  AppHandle app(self.lock());
  try {
    if (call.command.starts_with("plugin:")) {
      // A call without a window is checked under an empty label.
      const std::string label = call.window ? call.window->label() : std::string();
      auto grant = check_permission(context.permissions, call.command, label);
      if (!grant) {
        call.responder->reject_text(grant.error());
        return;
      }
      PluginCommand command;
      {
        std::lock_guard lock(plugins_mutex);
        auto it = plugin_commands.find(call.command);
        if (it != plugin_commands.end())
          command = it->second;
      }
      if (!command) {
        call.responder->reject_text("Command " + call.command + " not found");
        return;
      }
      command(app, call, *grant);
      return;
    }
    // invoke_handler returns true when it took the call; false, or no handler at all, leads to the
    // not-found rejection.
    if (invoke_handler && invoke_handler(app, call))
      return;
    call.responder->reject_text("Command " + call.command + " not found");
  } catch (const std::exception& e) {
    // A handler that throws answers with its reason; the event loop goes on.
    call.responder->reject_text(std::string("command failed: ") + e.what());
  }
}

std::string page_bridge_script(bool with_link_interceptor, std::string_view channel_key) {
  std::string script = R"JS((function () {
  'use strict';
  if (window.__LORNAVI__) return;
  var channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.lornavi;
  var key = )JS";
  // The channel key is embedded as a JSON string literal and prefixed to every message the page
  // posts.
  append_script_json(script, json::serialize(json::value(json::string(channel_key))));
  script += R"JS(;
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  function toBase64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (!channel) { reject('the desktop bridge is not available'); return; }
      var id = nextId++;
      var message = { id: id, cmd: String(cmd) };
      if (args instanceof ArrayBuffer) {
        message.bytes = toBase64(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        message.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else if (args !== undefined && args !== null) {
        message.args = args;
      }
      var text;
      try { text = JSON.stringify(message); } catch (e) { reject(String(e)); return; }
      pending.set(id, { resolve: resolve, reject: reject });
      try { channel.postMessage(key + text); } catch (e) { pending.delete(id); reject(String(e)); }
    });
  }
  function reply(id, ok, value) {
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value); else call.reject(value);
  }
  function deliver(event, payload) {
    var handlers = listeners.get(event);
    if (!handlers) return;
    Array.from(handlers.entries()).forEach(function (entry) {
      try {
        entry[1]({ event: event, id: entry[0], payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    });
  }
  function unlisten(event, id) {
    var handlers = listeners.get(event);
    if (handlers) {
      handlers.delete(id);
      if (handlers.size === 0) listeners.delete(event);
    }
    return invoke('plugin:event|unlisten', { event: event, eventId: id });
  }
  function listen(event, handler) {
    return invoke('plugin:event|listen', { event: event }).then(function (id) {
      var handlers = listeners.get(event);
      if (!handlers) { handlers = new Map(); listeners.set(event, handlers); }
      handlers.set(id, handler);
      return function () { return unlisten(event, id); };
    });
  }
  Object.defineProperty(window, '__LORNAVI__', {
    value: Object.freeze({
      invoke: invoke, listen: listen, unlisten: unlisten, __reply: reply, __event: deliver
    }),
    writable: false, configurable: false, enumerable: false
  });
)JS";
  // Adds a click listener for left clicks on links that open a new tab (target _blank, or Ctrl or
  // Shift held). Their http, https, mailto, tel and geo URLs go to the opener plugin instead of
  // the web view.
  if (with_link_interceptor) {
    script += R"JS(  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = e.composedPath ? e.composedPath() : [];
    var link = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] instanceof HTMLAnchorElement) { link = path[i]; break; }
    }
    if (!link || !link.hasAttribute('href') || !link.href) return;
    if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try { url = new URL(link.href); } catch (_) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:', 'geo:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: link.href }).catch(function () {});
  });
)JS";
  }
  // Closes the immediately invoked function. Its early return on window.__LORNAVI__ makes a second
  // injection a no-op.
  script += "})();\n";
  return script;
}

}  // namespace lornavi::framework
