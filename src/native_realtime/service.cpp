#include "native_realtime/service.hpp"

namespace lornavi::native_realtime {

void start_native_realtime(const framework::AppHandle&) {}

}  // namespace lornavi::native_realtime
