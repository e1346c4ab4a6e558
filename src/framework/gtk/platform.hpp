// The desktop platform on GTK 3 and WebKitGTK 4.1.
#pragma once

#include <memory>

#include "framework/platform.hpp"

namespace lornavi::framework::gtk {

// `automation` lets WebKitWebDriver drive the main window's web view (the shell's test switch);
// it also lets the environment variable LORNAVI_TEST_OPENER name a program that receives the
// addresses the URL opener is asked to open.
std::shared_ptr<Platform> make_platform(bool automation);

}  // namespace lornavi::framework::gtk
