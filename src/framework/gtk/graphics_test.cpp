/*
 * Checks has_graphics_device against device trees built in a temporary folder. Each case creates
 * files named like device nodes, and the expected answers show that only a renderD* entry directly
 * inside dri, or an nvidia0 entry at the top, counts.
 */
#include "framework/gtk/graphics.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace lornavi::framework::gtk {
namespace {

class ScratchDevices {
 public:
  explicit ScratchDevices(const std::vector<std::string>& files) {
    // The counter gives each case its own folder, and any leftover from an earlier run under the
    // same name is removed first.
    root_ =
        std::filesystem::temp_directory_path() /
        ("lornavi-graphics-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + std::to_string(counter_++));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    for (const auto& f : files) {
      std::filesystem::create_directories((root_ / f).parent_path());
      // One byte is written so the file exists; the check looks only at names.
      std::ofstream(root_ / f).put('\0');
    }
  }
  ~ScratchDevices() { std::filesystem::remove_all(root_); }
  const std::filesystem::path& path() const { return root_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path root_;
};

TEST(GtkGraphics, FindsAGraphicsDeviceOnlyWhereGlCanRender) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"no devices at all (a virtual X server)", {}, false},
      {"an empty dri folder", {"dri/.keep"}, false},
      {"a display-only driver's card node", {"dri/card0", "dri/by-path/x-card"}, false},
      {"a render node", {"dri/card0", "dri/renderD128"}, true},
      {"a second GPU's render node only", {"dri/card1", "dri/renderD129"}, true},
      {"the proprietary NVIDIA driver", {"nvidia0", "nvidiactl"}, true},
      {"render node names elsewhere do not count",
       {"renderD128", "dri/by-path/renderD128x/a"},
       false},
  };
  for (const auto& c : cases) {
    ScratchDevices devices(c.files);
    EXPECT_EQ(has_graphics_device(devices.path()), c.expected) << c.name;
  }
  // A device folder that does not exist gives false rather than an error.
  EXPECT_FALSE(has_graphics_device("/nonexistent/lornavi-devices"));
}

}  // namespace
}  // namespace lornavi::framework::gtk
