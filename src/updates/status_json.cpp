/*
 * Turns the update status and preferences into Boost.JSON values and renders any value as indented
 * text. The builders insert keys in a fixed order, which boost::json::object keeps when iterated
 * and serialized. The pretty printer walks the value recursively, putting each object member or
 * array item on its own line.
 */
#include "updates/status_json.hpp"

#include "updates/commands.hpp"

namespace lornavi::updates {

namespace json = boost::json;

namespace {

// An absent value becomes JSON null rather than being left out, so its key is always present.
json::value optional_u64(const std::optional<std::uint64_t>& v) {
  return v ? json::value(*v) : json::value(nullptr);
}

json::value optional_text(const std::optional<std::string>& v) {
  return v ? json::value(json::string(*v)) : json::value(nullptr);
}

// Appends v to out, indenting nested members two spaces per depth. An empty object or array prints
// as {} or [] on one line, and scalars use the compact serializer. For example, {"a":[1]} at depth
// 0 becomes an opening brace, then two spaces and "a": [, then four spaces and 1, then two spaces
// and ], then the closing brace.
void pretty(std::string& out, const json::value& v, int depth) {
  const auto indent = [&](int d) { out.append(static_cast<std::size_t>(d) * 2, ' '); };
  if (v.is_object()) {
    const auto& o = v.get_object();
    if (o.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& member : o) {
      if (!first)
        out += ",\n";
      first = false;
      indent(depth + 1);
      // The key is wrapped in a JSON string and serialized, so quotes and control characters in it
      // are escaped.
      out += json::serialize(json::value(json::string(member.key())));
      out += ": ";
      pretty(out, member.value(), depth + 1);
    }
    out += "\n";
    indent(depth);
    out += "}";
  } else if (v.is_array()) {
    const auto& a = v.get_array();
    if (a.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& item : a) {
      if (!first)
        out += ",\n";
      first = false;
      indent(depth + 1);
      pretty(out, item, depth + 1);
    }
    out += "\n";
    indent(depth);
    out += "]";
  } else {
    out += json::serialize(v);
  }
}

}  // namespace

// Keys are inserted as phase, version, countdown, preferences, which is the order the command
// reply shows.
json::value to_json(const UpdateStatus& s) {
  json::object preferences;
  preferences["idleMinutes"] = s.preferences.idle_minutes;
  preferences["postponedUntil"] = s.preferences.postponed_until;
  json::object o;
  o["phase"] = json::string(phase_word(s.phase));
  o["version"] = optional_text(s.version);
  o["countdown"] = optional_u64(s.countdown);
  o["preferences"] = std::move(preferences);
  return o;
}

json::value preferences_to_json_value(const Preferences& p) {
  json::object o;
  o["idleMinutes"] = p.idle_minutes;
  o["postponedUntil"] = p.postponed_until;
  return o;
}

// Keys are inserted in sorted order, which the object keeps when serialized.
json::value update_status_to_json_value(const UpdateStatus& s) {
  json::object o;
  o["countdown"] = optional_u64(s.countdown);
  o["phase"] = json::string(phase_word(s.phase));
  o["preferences"] = preferences_to_json_value(s.preferences);
  o["version"] = optional_text(s.version);
  return o;
}

std::string pretty_json(const json::value& value) {
  std::string out;
  pretty(out, value, 0);
  return out;
}

}  // namespace lornavi::updates
