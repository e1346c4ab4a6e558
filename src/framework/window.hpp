// A top-level window with one web view. Operations asked for on the main thread take effect at
// once; asked for on any other thread they are posted to the main thread (and, for queries,
// waited for).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/types.hpp"

namespace lornavi::framework {

class Window {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Result<> show() = 0;
  virtual Result<> hide() = 0;
  virtual Result<> unminimize() = 0;
  virtual Result<> set_focus() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<std::string> title() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  // Moves the window's outer frame to a position in physical pixels.
  virtual Result<> set_position(PhysicalPosition position) = 0;
  // Runs a script in the window's page; fire and forget.
  virtual Result<> eval(std::string_view script) = 0;
  // The monitor the window is on; none when the desktop cannot say.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace lornavi::framework
