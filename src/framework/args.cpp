/*
 * Reads typed arguments out of a call's body and builds the framework's error texts for them. Each
 * typed reader starts from lookup, which rejects a bytes body and a missing key. The reader then
 * checks the value's kind. On a mismatch it wraps type_mismatch in invalid_args, and type_mismatch
 * names the found value through describe. optional_u32 also adds a range check and turns an absent
 * key or a null into none.
 */
#include "framework/args.hpp"

#include <array>
#include <charconv>
#include <limits>

namespace lornavi::framework::args {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

namespace {

std::string describe(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return v.get_bool() ? "boolean `true`" : "boolean `false`";
    case json::kind::int64:
      return "integer `" + std::to_string(v.get_int64()) + "`";
    case json::kind::uint64:
      return "integer `" + std::to_string(v.get_uint64()) + "`";
    case json::kind::double_: {
      std::array<char, 64> buf{};
      // to_chars with no format gives the shortest text that reads back to the same double, so
      // 15.0 prints as `15` and 1e3 as `1000`; if the conversion fails, the text is `?`.
      auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v.get_double());
      std::string text = ec == std::errc() ? std::string(buf.data(), end) : std::string("?");
      return "floating point `" + text + "`";
    }
    case json::kind::string:
      // Serializing keeps the quotes and escapes, so the string a"b is described as string "a\"b".
      return "string " + json::serialize(v);
    case json::kind::array:
      return "sequence";
    case json::kind::object:
      return "map";
  }
  // Reached only for a kind outside the listed cases; it keeps the function returning a value on
  // every path.
  return "value";
}

}  // namespace

std::string type_mismatch(const json::value& found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += describe(found);
  out += ", expected ";
  out += expected;
  return out;
}

Result<const json::value*> lookup(const Invoke& call, std::string_view key) {
  // The bytes case is checked first because std::get<json::object> on a bytes body would throw
  // std::bad_variant_access.
  if (std::holds_alternative<std::vector<std::uint8_t>>(call.body)) {
    std::string reason = "command " + call.command + " expected a value for key " +
                         std::string(key) + " but the IPC call used a bytes payload";
    return fail(invalid_args(key, call.command, reason));
  }
  const auto& object = std::get<json::object>(call.body);
  // if_contains gives null only for an absent key; a key holding JSON null yields a pointer to a
  // null value, which each reader must handle itself.
  const auto* value = object.if_contains(key);
  if (value == nullptr) {
    std::string reason = "command " + call.command + " missing required key " + std::string(key);
    return fail(invalid_args(key, call.command, reason));
  }
  return value;
}

Result<std::string> required_string(const Invoke& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value)
    return fail(value.error());
  if (const auto* s = (*value)->if_string())
    return std::string(*s);
  // A present null lands here too, e.g. {"k":null} gives "invalid args `k` for command `cmd`:
  // invalid type: null, expected a string".
  return fail(invalid_args(key, call.command, type_mismatch(**value, "a string")));
}

Result<bool> required_bool(const Invoke& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value)
    return fail(value.error());
  if (const auto* b = (*value)->if_bool())
    return *b;
  return fail(invalid_args(key, call.command, type_mismatch(**value, "a boolean")));
}

Result<std::optional<std::uint32_t>> optional_u32(const Invoke& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) {
    // Absent is "none given"; a bytes body still fails.
    if (std::holds_alternative<std::vector<std::uint8_t>>(call.body))
      return fail(value.error());
    // The body is an object here, so lookup failed only because the key is missing.
    return std::optional<std::uint32_t>();
  }
  const json::value& v = **value;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (v.is_null())
    return std::optional<std::uint32_t>();
  // Boost.JSON stores a non-negative integer that fits in int64 as int64, so 0 and 4294967295
  // arrive here; -1 fails the lower bound and 4294967296 fails the upper bound.
  if (const auto* i = v.if_int64()) {
    if (*i < 0 || static_cast<std::uint64_t>(*i) > kMax) {
      return fail(invalid_args(
          key, call.command, "invalid value: integer `" + std::to_string(*i) + "`, expected u32"));
    }
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*i));
  }
  // Only integers above the int64 range arrive as uint64, e.g. 18446744073709551615, which always
  // exceeds kMax.
  if (const auto* u = v.if_uint64()) {
    if (*u > kMax) {
      return fail(invalid_args(
          key, call.command, "invalid value: integer `" + std::to_string(*u) + "`, expected u32"));
    }
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*u));
  }
  // Doubles, including whole ones such as 15.0, and booleans, strings and containers all fail
  // here.
  return fail(invalid_args(key, call.command, type_mismatch(v, "u32")));
}

Result<WindowPtr> window(const Invoke& call) {
  // An empty call.window means the call has no webview window to act on.
  if (!call.window)
    return fail("current webview is not a WebviewWindow");
  return call.window;
}

}  // namespace lornavi::framework::args
