/*
 * Returns the packed front end when LORNAVI_HAVE_ASSETS is defined and its header exists, and
 * otherwise a function-local empty static table.
 */
#include "config/app_context.hpp"

#if defined(LORNAVI_HAVE_ASSETS) && __has_include("assets/embedded.hpp")
#include "assets/embedded.hpp"
#endif

namespace lornavi::config {

const framework::EmbeddedAssets& embedded_assets() {
#if defined(LORNAVI_HAVE_ASSETS) && __has_include("assets/embedded.hpp")
  return lornavi::assets::embedded();
#else
  static const framework::EmbeddedAssets empty{};
  return empty;
#endif
}

}  // namespace lornavi::config
