// Build-time packing of the front end: every file of the web build becomes a Brotli stream in a
// generated C++ table, HTML pages get nonce placeholders on their inline elements, and the
// script-hash sources of the content security policy are recorded.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lornavi::asset_packer {

// "'sha256-<standard base64 of the SHA-256 of the bytes>'".
std::string sha256_source(std::string_view bytes);

struct RewrittenPage {
  std::string html;
  // Sources of the page's non-empty inline scripts, in document order.
  std::vector<std::string> script_hashes;
};

// Gives every inline <style> and inline <script> (one without a src attribute) a nonce
// attribute holding the framework's placeholder. Fails on a page that already contains a
// placeholder text, since the server could not tell it from an inserted one.
std::expected<RewrittenPage, std::string> rewrite_html(std::string_view html);

// One Brotli stream (quality 11).
std::expected<std::vector<std::uint8_t>, std::string> brotli_compress(std::string_view bytes);

bool is_html_key(std::string_view key);
bool is_script_key(std::string_view key);

struct PackedFile {
  std::string key;  // "/" + path relative to the folder, "/" separators
  std::vector<std::uint8_t> brotli;
};

struct PackedPage {
  std::string key;
  std::vector<std::string> script_hashes;
};

struct PackedTable {
  std::vector<PackedFile> files;           // sorted by key
  std::vector<std::string> script_hashes;  // one per ".js" file, in key order
  std::vector<PackedPage> pages;           // one per HTML page, sorted by key
};

// Walks `root` (regular files, in key order) and packs every file. `threads` limits the
// parallel compression.
std::expected<PackedTable, std::string> pack_folder(const std::filesystem::path& root,
                                                    unsigned threads);

// C++ source defining `const lornavi::framework::EmbeddedAssets& <function>()`, where
// `function` is a qualified name such as "lornavi::assets::embedded".
std::expected<std::string, std::string> generate_source(const PackedTable& table,
                                                        std::string_view function);

}  // namespace lornavi::asset_packer
