// The front end embedded in the executable: Brotli-compressed files, the script hashes of the
// content security policy, and the protocol handler's answer for a requested path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/types.hpp"

namespace lornavi::framework {

struct AssetEntry {
  std::string_view path;  // "/index.html"
  std::span<const std::uint8_t> brotli;
};

struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> script_hashes;
  std::span<const std::string_view> style_hashes;
};

struct EmbeddedAssets {
  std::span<const AssetEntry> entries;              // sorted by path
  std::span<const std::string_view> script_hashes;  // "'sha256-…'" in build order
  std::span<const PageHashes> pages;
};

// Placeholders the build step puts into inline elements; each is replaced by a fresh nonce per
// response.
inline constexpr std::string_view kScriptNoncePlaceholder = "__LORNAVI_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__LORNAVI_STYLE_NONCE__";

struct AssetResponse {
  std::string path;  // the table key that answered
  std::string body;
  std::string mime_type;
  std::optional<std::string> content_security_policy;
};

// Resolves a request path with its fall-backs, decompresses it and, for an HTML page, fills
// the nonces and builds the policy header from `csp`. Fails when nothing answers.
Result<AssetResponse> serve_asset(const EmbeddedAssets& assets, std::string_view csp,
                                  std::string_view request_path);

// The page with `policy` as a meta element right after its head's start tag: for a page handed to
// the web view without a response (and so without the policy header), whose policy must hold
// before the first element that loads anything. None when the page has no head start tag.
std::optional<std::string> with_policy_element(std::string_view html, std::string_view policy);

}  // namespace lornavi::framework
