// Plain value types shared by the desktop framework layer and its users.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace lornavi::framework {

namespace json = boost::json;

// Framework operations fail with a short text.
using Error = std::string;
template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(std::move(text));
}

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

// A display as the desktop reports it; every rectangle in physical pixels.
struct Monitor {
  std::string name;
  PhysicalRect bounds;
  PhysicalRect work_area;
  double scale_factor = 1.0;
};

// How a window is created. Sizes are logical pixels; the start address is relative to the
// application's own scheme (`index.html#/showcase`, `index.html?view=alert`).
struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool visible = true;
  bool focused = true;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // Whether the page is drawn through the compositor. A small page that appears at once (the
  // alert pop-up) starts far faster and lighter without it: a new composited view spends its
  // first frames, often more than a second, setting up a GL context of its own.
  bool accelerated = true;
  // Whether the window's first document, a page of the app, is handed to the view straight from
  // the packed assets instead of being asked for through the protocol handler. The page keeps
  // its address, origin and policy; what it loads next comes through the handler as usual.
  bool document_from_assets = false;
};

enum class MouseButton { left, right, middle };
enum class MouseButtonState { up, down };

// What the tray icon reports. A desktop panel that only knows "activate" reports a left click
// released; the context menu is the panel's own business and reaches the menu handler.
struct TrayClick {
  MouseButton button = MouseButton::left;
  MouseButtonState state = MouseButtonState::up;
};
struct TrayDoubleClick {
  MouseButton button = MouseButton::left;
};
struct TrayEnter {};
struct TrayMove {};
struct TrayLeave {};
using TrayIconEvent = std::variant<TrayClick, TrayDoubleClick, TrayEnter, TrayMove, TrayLeave>;

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

// Window events delivered to the window-event hook on the main thread.
struct CloseRequested {
  // Set by the hook to keep the window open.
  bool prevent_close = false;
};
struct Focused {
  bool focused = false;
};
struct Destroyed {};
using WindowEvent = std::variant<CloseRequested, Focused, Destroyed>;

}  // namespace lornavi::framework
