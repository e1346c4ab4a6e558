// Reading command arguments with the framework's error texts:
//   invalid args `key` for command `name`: <reason>
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/invoke.hpp"
#include "framework/types.hpp"

namespace lornavi::framework::args {

// "invalid args `key` for command `command`: reason"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The value under `key`, or the error for a missing key or a bytes payload. A present null is
// returned as a null value.
Result<const json::value*> lookup(const Invoke& call, std::string_view key);

// Required values: absent and null are errors.
Result<std::string> required_string(const Invoke& call, std::string_view key);
Result<bool> required_bool(const Invoke& call, std::string_view key);

// Optional unsigned 32-bit integer: absent or null give none; a fraction, a negative number or a
// value of 2^32 or more is an error.
Result<std::optional<std::uint32_t>> optional_u32(const Invoke& call, std::string_view key);

// The calling window; fails with "current webview is not a WebviewWindow".
Result<WindowPtr> window(const Invoke& call);

// The JSON reader's description of a value of the wrong kind, e.g.
// "invalid type: null, expected a string".
std::string type_mismatch(const json::value& found, std::string_view expected);

}  // namespace lornavi::framework::args
