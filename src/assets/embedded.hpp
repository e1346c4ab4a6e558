// The front end packed into the executable at build time from the web build's output folder.
#pragma once

#include "framework/assets.hpp"

namespace lornavi::assets {

const framework::EmbeddedAssets& embedded();

}  // namespace lornavi::assets
