#include "framework/gtk/graphics.hpp"

#include <string>
#include <system_error>

namespace lornavi::framework::gtk {

bool has_graphics_device(const std::filesystem::path& device_dir) {
  std::error_code ec;
  if (std::filesystem::exists(device_dir / "nvidia0", ec))
    return true;
  // A display-only driver (simpledrm, efifb) gives a `card` node and no render node.
  for (std::filesystem::directory_iterator it(device_dir / "dri", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD"))
      return true;
  }
  return false;
}

}  // namespace lornavi::framework::gtk
