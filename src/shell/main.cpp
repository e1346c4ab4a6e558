#include <cstdio>
#include <cstdlib>

#include "shell/shell.hpp"

#if defined(LORNAVI_WITH_GTK) && __has_include("framework/gtk/platform.hpp")
#include "framework/gtk/platform.hpp"
#define LORNAVI_SHELL_GTK 1
#endif

int main(int argc, char** argv) {
  int code = lornavi::shell::process_main(
      argc, argv, [](bool automation) -> std::shared_ptr<lornavi::framework::Platform> {
#ifdef LORNAVI_SHELL_GTK
        return lornavi::framework::gtk::make_platform(automation);
#else
        (void)automation;
        return nullptr;
#endif
      });
  // The services' tasks may still hold the application; end the process here without running
  // their destructors on other threads.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
