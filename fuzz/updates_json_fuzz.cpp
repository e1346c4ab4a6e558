// The reader of `updates.json`: any bytes give preferences or a reason, never a crash; what it
// accepts survives writing and reading again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updates/preferences_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lornavi::updates;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_preferences(bytes);
  if (!parsed) {
    if (parsed.error().empty())
      std::abort();
    return 0;
  }
  auto again = parse_preferences(serialize_preferences(*parsed));
  if (!again || !(*again == *parsed))
    std::abort();
  return 0;
}
