#include "packer.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "framework/assets.hpp"

namespace lornavi::asset_packer {
namespace {

namespace fs = std::filesystem;
using framework::kScriptNoncePlaceholder;
using framework::kStyleNoncePlaceholder;

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string lowered(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), lower);
  return out;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && lowered(s.substr(s.size() - suffix.size())) == suffix;
}

// Position of the end tag "</name" (followed by a space, "/", ">" or the end) at or after
// `from`, case-insensitively; npos when the element runs to the end of the text.
std::size_t find_end_tag(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t pos = html.find("</", from); pos != std::string_view::npos;
       pos = html.find("</", pos + 2)) {
    const std::size_t after = pos + 2 + name.size();
    if (after > html.size())
      return std::string_view::npos;
    if (lowered(html.substr(pos + 2, name.size())) != name)
      continue;
    if (after == html.size() || is_html_space(html[after]) || html[after] == '/' ||
        html[after] == '>') {
      return pos;
    }
  }
  return std::string_view::npos;
}

struct StartTag {
  std::string name;                     // lower case
  std::size_t name_end = 0;             // offset just past the tag name
  std::size_t end = 0;                  // offset just past the closing '>' (or the text's end)
  std::vector<std::string> attributes;  // lower-case names
};

// Reads the start tag beginning at `pos` (html[pos] == '<', followed by a letter).
StartTag read_start_tag(std::string_view html, std::size_t pos) {
  StartTag tag;
  std::size_t i = pos + 1;
  while (i < html.size() && !is_html_space(html[i]) && html[i] != '/' && html[i] != '>')
    ++i;
  tag.name = lowered(html.substr(pos + 1, i - pos - 1));
  tag.name_end = i;
  while (i < html.size()) {
    while (i < html.size() && (is_html_space(html[i]) || html[i] == '/'))
      ++i;
    if (i >= html.size())
      break;
    if (html[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    const std::size_t name_start = i;
    ++i;  // a leading '=' belongs to the name
    while (i < html.size() && !is_html_space(html[i]) && html[i] != '/' && html[i] != '>' &&
           html[i] != '=') {
      ++i;
    }
    tag.attributes.push_back(lowered(html.substr(name_start, i - name_start)));
    std::size_t j = i;
    while (j < html.size() && is_html_space(html[j]))
      ++j;
    if (j < html.size() && html[j] == '=') {
      ++j;
      while (j < html.size() && is_html_space(html[j]))
        ++j;
      if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
        const std::size_t close = html.find(html[j], j + 1);
        j = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (j < html.size() && !is_html_space(html[j]) && html[j] != '>')
          ++j;
      }
      i = j;
    }
  }
  tag.end = html.size();
  return tag;
}

// Elements whose content is text up to their own end tag.
bool has_text_content(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "script", "style", "title", "textarea", "xmp", "iframe", "noembed", "noframes", "noscript"};
  return std::ranges::find(kNames, name) != kNames.end();
}

std::string base64(std::span<const unsigned char> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::unexpected("cannot open " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    return std::unexpected("cannot read " + path.string());
  return bytes;
}

// Appends a C++ string literal whose bytes are exactly `bytes`, split over lines.
void append_literal(std::string& out, std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kLineWidth = 96;
  std::size_t line = 0;
  out += '"';
  for (const std::uint8_t b : bytes) {
    if (line >= kLineWidth) {
      out += "\"\n    \"";
      line = 0;
    }
    // Printable characters stand for themselves; everything else is a three-digit octal
    // escape, which can never swallow the character after it.
    if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\' && b != '?') {
      out += static_cast<char>(b);
      ++line;
    } else {
      out += '\\';
      out += static_cast<char>('0' + ((b >> 6) & 7));
      out += static_cast<char>('0' + ((b >> 3) & 7));
      out += static_cast<char>('0' + (b & 7));
      line += 4;
    }
  }
  out += '"';
}

void append_literal(std::string& out, std::string_view text) {
  append_literal(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool is_identifier(std::string_view s) {
  if (s.empty() || !(is_ascii_alpha(s[0]) || s[0] == '_'))
    return false;
  return std::ranges::all_of(
      s, [](char c) { return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace

std::string sha256_source(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return "'sha256-" + base64(digest) + "'";
}

std::expected<RewrittenPage, std::string> rewrite_html(std::string_view html) {
  for (const std::string_view placeholder : {kScriptNoncePlaceholder, kStyleNoncePlaceholder}) {
    if (html.find(placeholder) != std::string_view::npos) {
      return std::unexpected("the page already contains the text " + std::string(placeholder));
    }
  }
  RewrittenPage page;
  std::string& out = page.html;
  out.reserve(html.size() + 256);
  std::size_t pos = 0;
  while (pos < html.size()) {
    const std::size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) {
      out.append(html.substr(pos));
      break;
    }
    out.append(html.substr(pos, lt - pos));
    const std::string_view rest = html.substr(lt);
    if (rest.starts_with("<!--")) {
      const std::size_t close = html.find("-->", lt + 2);
      const std::size_t end = close == std::string_view::npos ? html.size() : close + 3;
      out.append(html.substr(lt, end - lt));
      pos = end;
      continue;
    }
    if (rest.starts_with("<!") || rest.starts_with("<?") || rest.starts_with("</")) {
      const std::size_t close = html.find('>', lt + 1);
      const std::size_t end = close == std::string_view::npos ? html.size() : close + 1;
      out.append(html.substr(lt, end - lt));
      pos = end;
      continue;
    }
    if (rest.size() < 2 || !is_ascii_alpha(rest[1])) {
      out += '<';
      pos = lt + 1;
      continue;
    }
    const StartTag tag = read_start_tag(html, lt);
    if (tag.name == "plaintext") {
      out.append(html.substr(lt));
      break;
    }
    const bool has_src = std::ranges::find(tag.attributes, "src") != tag.attributes.end();
    const bool inline_script = tag.name == "script" && !has_src;
    out.append(html.substr(lt, tag.name_end - lt));
    if (inline_script) {
      out += " nonce=\"";
      out += kScriptNoncePlaceholder;
      out += '"';
    } else if (tag.name == "style") {
      out += " nonce=\"";
      out += kStyleNoncePlaceholder;
      out += '"';
    }
    out.append(html.substr(tag.name_end, tag.end - tag.name_end));
    pos = tag.end;
    if (has_text_content(tag.name) && pos < html.size()) {
      const std::size_t close = find_end_tag(html, pos, tag.name);
      const std::size_t end = close == std::string_view::npos ? html.size() : close;
      const std::string_view content = html.substr(pos, end - pos);
      if (inline_script && !content.empty())
        page.script_hashes.push_back(sha256_source(content));
      out.append(content);
      pos = end;
    }
  }
  return page;
}

std::expected<std::vector<std::uint8_t>, std::string> brotli_compress(std::string_view bytes) {
  std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 64);
  std::vector<std::uint8_t> out(size);
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            &size, out.data()) == BROTLI_FALSE) {
    return std::unexpected(std::string("Brotli compression failed"));
  }
  out.resize(size);
  return out;
}

bool is_html_key(std::string_view key) {
  return ends_with_ci(key, ".html") || ends_with_ci(key, ".htm");
}

bool is_script_key(std::string_view key) {
  return key.ends_with(".js");
}

std::expected<PackedTable, std::string> pack_folder(const fs::path& root, unsigned threads) {
  std::error_code ec;
  if (!fs::is_directory(root, ec))
    return std::unexpected(root.string() + " is not a folder");

  struct Source {
    std::string key;
    fs::path path;
  };
  std::vector<Source> sources;
  fs::recursive_directory_iterator it(root, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec))
      continue;
    const fs::path relative = it->path().lexically_relative(root);
    sources.push_back({"/" + relative.generic_string(), it->path()});
  }
  if (ec)
    return std::unexpected("cannot walk " + root.string() + ": " + ec.message());
  std::ranges::sort(sources, {}, &Source::key);
  if (!std::ranges::binary_search(sources, std::string("/index.html"), {}, &Source::key)) {
    return std::unexpected(root.string() + " has no index.html");
  }

  PackedTable table;
  table.files.resize(sources.size());
  std::vector<std::string> contents(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    auto bytes = read_file(sources[i].path);
    if (!bytes)
      return std::unexpected(bytes.error());
    table.files[i].key = sources[i].key;
    if (is_html_key(sources[i].key)) {
      auto page = rewrite_html(*bytes);
      if (!page)
        return std::unexpected(sources[i].key + ": " + page.error());
      table.pages.push_back({sources[i].key, std::move(page->script_hashes)});
      contents[i] = std::move(page->html);
    } else {
      if (is_script_key(sources[i].key))
        table.script_hashes.push_back(sha256_source(*bytes));
      contents[i] = std::move(*bytes);
    }
  }

  // Quality 11 is slow; the files are compressed side by side.
  std::atomic<std::size_t> next{0};
  std::vector<std::optional<std::string>> errors(sources.size());
  auto worker = [&] {
    for (std::size_t i = next++; i < sources.size(); i = next++) {
      auto packed = brotli_compress(contents[i]);
      if (packed) {
        table.files[i].brotli = std::move(*packed);
      } else {
        errors[i] = sources[i].key + ": " + packed.error();
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    const unsigned n = std::clamp<unsigned>(threads, 1, 64);
    for (unsigned t = 1; t < n; ++t)
      pool.emplace_back(worker);
    worker();
  }
  for (const auto& error : errors) {
    if (error)
      return std::unexpected(*error);
  }
  return table;
}

std::expected<std::string, std::string> generate_source(const PackedTable& table,
                                                        std::string_view function) {
  const std::size_t split = function.rfind("::");
  if (split == std::string_view::npos) {
    return std::unexpected("the function name must be qualified: " + std::string(function));
  }
  const std::string_view ns = function.substr(0, split);
  const std::string_view name = function.substr(split + 2);
  if (!is_identifier(name))
    return std::unexpected("bad function name: " + std::string(name));
  for (std::size_t from = 0;;) {
    const std::size_t to = ns.find("::", from);
    if (!is_identifier(ns.substr(from, to == std::string_view::npos ? to : to - from))) {
      return std::unexpected("bad namespace: " + std::string(ns));
    }
    if (to == std::string_view::npos)
      break;
    from = to + 2;
  }

  std::string out;
  out += "// Generated by lornavi-asset-packer. Do not edit.\n";
  out += "#include <cstdint>\n#include <span>\n#include <string_view>\n\n";
  out += "#include \"framework/assets.hpp\"\n\n";
  out += "namespace {\n\n";
  out += "using ::lornavi::framework::AssetEntry;\n";
  out += "using ::lornavi::framework::EmbeddedAssets;\n";
  out += "using ::lornavi::framework::PageHashes;\n\n";

  for (std::size_t i = 0; i < table.files.size(); ++i) {
    out += "// ";
    // Keys can hold any byte; the comment shows only a safe form of them.
    for (const char c : table.files[i].key)
      out += (c >= 0x20 && c < 0x7f) ? c : '?';
    out += "\nconstexpr unsigned char kFile" + std::to_string(i) + "[] =\n    ";
    append_literal(out, table.files[i].brotli);
    out += ";\n";
  }

  auto append_list = [&out](const std::string& var, const std::vector<std::string>& items) {
    if (items.empty())
      return false;
    out += "constexpr std::string_view " + var + "[] = {\n";
    for (const auto& item : items) {
      out += "    ";
      append_literal(out, item);
      out += ",\n";
    }
    out += "};\n";
    return true;
  };

  out += "\n";
  const bool has_hashes = append_list("kScriptHashes", table.script_hashes);
  std::vector<bool> page_has_hashes;
  for (std::size_t i = 0; i < table.pages.size(); ++i) {
    page_has_hashes.push_back(
        append_list("kPage" + std::to_string(i) + "Scripts", table.pages[i].script_hashes));
  }

  out += "\nconstexpr AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < table.files.size(); ++i) {
    const std::string var = "kFile" + std::to_string(i);
    out += "    {";
    append_literal(out, table.files[i].key);
    out += ", std::span<const std::uint8_t>(";
    out += var;
    out += ", sizeof(";
    out += var;
    out += ") - 1)},\n";
  }
  out += "};\n";

  if (!table.pages.empty()) {
    out += "\nconstexpr PageHashes kPages[] = {\n";
    for (std::size_t i = 0; i < table.pages.size(); ++i) {
      out += "    {";
      append_literal(out, table.pages[i].key);
      out += ", ";
      out += page_has_hashes[i] ? "kPage" + std::to_string(i) + "Scripts" : std::string("{}");
      out += ", {}},\n";
    }
    out += "};\n";
  }

  out += "\nconstexpr EmbeddedAssets kAssets{kEntries, ";
  out += has_hashes ? "kScriptHashes" : "{}";
  out += ", ";
  out += table.pages.empty() ? "{}" : "kPages";
  out += "};\n\n}  // namespace\n\n";
  out += "namespace " + std::string(ns) + " {\n\n";
  out += "const ::lornavi::framework::EmbeddedAssets& " + std::string(name) + "();\n";
  out += "const ::lornavi::framework::EmbeddedAssets& " + std::string(name) +
         "() { return kAssets; }\n\n";
  out += "}  // namespace " + std::string(ns) + "\n";
  return out;
}

}  // namespace lornavi::asset_packer
