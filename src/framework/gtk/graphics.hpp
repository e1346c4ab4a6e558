// Whether the machine can draw pages with a graphics processor.
#pragma once

#include <filesystem>

namespace lornavi::framework::gtk {

// True when `device_dir` (normally /dev) holds a device that GL can render through: a DRM render
// node (`dri/renderD*`) or the proprietary NVIDIA driver's device (`nvidia0`). Without one, GL is
// Mesa's software renderer: WebKit's compositor then paints on the processor anyway, through an
// emulated graphics pipeline that loads LLVM and its own threads into the shell and the web
// process (about 90 MiB here) and is slower than WebKit painting without the compositor.
bool has_graphics_device(const std::filesystem::path& device_dir = "/dev");

}  // namespace lornavi::framework::gtk
