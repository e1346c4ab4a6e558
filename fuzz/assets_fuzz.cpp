// Any request path and any configured policy: the shell's scheme answers with a table entry
// (the fixture has an index page, so every path lands somewhere), never crashes, and leaves
// no placeholder in a page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "framework/assets.hpp"

namespace lornavi::assets {
const framework::EmbeddedAssets& test_fixture();
}

namespace {

using namespace lornavi::framework;

constexpr std::string_view kDefaultPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; object-src 'none'";

bool in_table(const EmbeddedAssets& assets, std::string_view key) {
  for (const AssetEntry& e : assets.entries) {
    if (e.path == key)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first line is the request path; what follows, if anything, the configured policy.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view path = input.substr(0, newline);
  const std::string_view policy =
      newline == std::string_view::npos ? kDefaultPolicy : input.substr(newline + 1);

  const EmbeddedAssets& assets = lornavi::assets::test_fixture();
  const auto response = serve_asset(assets, policy, path);
  if (!response || !in_table(assets, response->path))
    std::abort();
  const bool html = response->mime_type == "text/html";
  if (!html && response->content_security_policy)
    std::abort();
  if (html && (response->body.find(kScriptNoncePlaceholder) != std::string::npos ||
               response->body.find(kStyleNoncePlaceholder) != std::string::npos)) {
    std::abort();
  }
  return 0;
}
