// `updates.json`: the user's update preferences in the application's configuration folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "updates/state.hpp"

namespace lornavi::updates {

inline constexpr std::string_view kPreferencesFileName = "updates.json";
inline constexpr std::string_view kPendingFileName = "updates.pending";

inline constexpr std::string_view kConfigUnavailable = "Config unavailable";
inline constexpr std::string_view kConfigWriteFailed = "Config write failed";

// Reads the file's bytes: an object (`idleMinutes`, `postponedUntil`, each at most once, other
// keys skipped) or an array of at most two numbers, surrounded only by JSON white space. Values
// must be non-negative integers written without fraction or exponent that fit their field.
// Missing values take the defaults. The error is the reason the file is unusable.
std::expected<Preferences, std::string> parse_preferences(std::string_view bytes);

// Compact JSON, keys in declaration order: {"idleMinutes":5,"postponedUntil":0}
std::string serialize_preferences(const Preferences& preferences);

// The per-user configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config; none when neither can be named.
std::optional<std::filesystem::path> user_config_dir();

// <user config folder>/<identifier>/updates.json, or "Config unavailable".
std::expected<std::filesystem::path, std::string> updates_config_path(std::string_view identifier);
std::expected<std::filesystem::path, std::string> updates_config_path(
    const framework::AppHandle& app);

// The file's preferences when it exists, is valid and holds an allowed idle value.
std::optional<Preferences> load_preferences(const std::filesystem::path& file);

// Creates the folder ("Config unavailable" on failure), writes "updates.pending" beside the file
// and renames it over the file ("Config write failed" on failure).
std::expected<void, std::string> save_preferences(const std::filesystem::path& file,
                                                  const Preferences& preferences);

}  // namespace lornavi::updates
