/*
 * Serves the embedded front end to the web view's protocol handler and prepares each HTML page's
 * content security policy. A request path is trimmed and percent-decoded, then looked up in the
 * sorted asset table with fall-backs down to the root page; the entry's Brotli data is then
 * decompressed with a size cap. In an HTML body every nonce placeholder gets its own random nonce.
 * The configured policy is parsed into directives, extended with those nonces and the build's
 * script and style hashes, and formatted back into one header value. with_policy_element puts a
 * policy into a page as a meta element instead.
 */
#include "framework/assets.hpp"

#include <brotli/decode.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "encoding/encoding.hpp"

namespace lornavi::framework {
namespace {

// No page of the front end comes near this; a larger output means a damaged table.
constexpr std::size_t kMaxDecodedSize = 64u << 20;

// "%XX" becomes its byte; a '%' without two hex digits after it stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The i + 2 < size test makes sure both hex digits exist: "%41" becomes 'A' (4*16+1 = 65),
    // while a trailing "%4" or "%" is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = encoding::hex_digit_value(s[i + 1]);
      const int lo = encoding::hex_digit_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

const AssetEntry* find_entry(const EmbeddedAssets& assets, std::string_view key) {
  // Binary search relies on entries being sorted by path; lower_bound returns the first entry not
  // less than the key, so equality must still be checked.
  const auto it = std::ranges::lower_bound(assets.entries, key, {}, &AssetEntry::path);
  return (it != assets.entries.end() && it->path == key) ? &*it : nullptr;
}

const PageHashes* find_page(const EmbeddedAssets& assets, std::string_view key) {
  // Pages are searched linearly, so their order does not matter.
  const auto it = std::ranges::find(assets.pages, key, &PageHashes::path);
  return it != assets.pages.end() ? &*it : nullptr;
}

// Request path -> table entry, with the fall-backs of the protocol handler.
const AssetEntry* resolve(const EmbeddedAssets& assets, std::string_view request) {
  // Neither the query nor the fragment names a file.
  request = request.substr(0, request.find_first_of("?#"));
  // Removing trailing slashes lets "/docs/" try "/docs", "/docs.html" and "/docs/index.html"; a
  // request of "/" or "" becomes "/" and then "/index.html".
  while (request.ends_with('/'))
    request.remove_suffix(1);
  std::string path = percent_decode(request);
  if (!path.starts_with('/'))
    path.insert(0, "/");
  if (path == "/")
    path = "/index.html";

  // The order sets priority. The final "/index.html" makes every unknown path answer with the root
  // page, so resolve returns null only when that entry is missing too. E.g. "/about?x=1" tries
  // "/about", then "/about.html", then "/about/index.html", then "/index.html".
  for (const std::string& candidate :
       {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    if (const AssetEntry* entry = find_entry(assets, candidate))
      return entry;
  }
  return nullptr;
}

Result<std::string> decompress(std::span<const std::uint8_t> input) {
  using Decoder = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr),
                  &BrotliDecoderDestroyInstance);
  // The unique_ptr's deleter destroys the decoder on every return path below.
  if (!decoder)
    return fail("out of memory");
  std::string out;
  std::array<std::uint8_t, std::size_t{64} * 1024> buffer{};
  std::size_t available_in = input.size();
  const std::uint8_t* next_in = input.data();
  // The whole input is handed over at once; each pass drains at most one 64 KiB chunk of output.
  for (;;) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    const std::size_t produced = buffer.size() - available_out;
    // The size is checked before appending, so out never grows past 64 MiB.
    if (out.size() + produced > kMaxDecodedSize)
      return fail("asset too large");
    out.append(reinterpret_cast<const char*>(buffer.data()), produced);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // The whole input was supplied up front, so bytes left over after the stream's end are
        // surplus data.
        if (available_in != 0)
          return fail("asset has data after its end");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // Asking for more input after everything was supplied means the stream stops early.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return fail("asset is truncated");
      case BROTLI_DECODER_RESULT_ERROR:
        return fail(std::string("asset is damaged: ") +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
  }
}

std::string_view extension_of(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::size_t dot = key.rfind('.');
  // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension, while
  // "/a/b.JS" gives "JS".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return {};
  }
  return key.substr(dot + 1);
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string mime_type_of(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kTypes = {{
      {"html", "text/html"},        {"htm", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},     {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},
      {"avif", "image/avif"},       {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"txt", "text/plain"},        {"xml", "application/xml"},
      {"wasm", "application/wasm"}, {"pdf", "application/pdf"},
      {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},
  }};
  // Lowering makes the match case-insensitive, so "/logo.PNG" maps to image/png; an unknown
  // extension or none gives application/octet-stream.
  const std::string ext = lowered(extension_of(key));
  const auto it = std::ranges::find(kTypes, std::string_view(ext),
                                    &std::pair<std::string_view, std::string_view>::first);
  return std::string(it != kTypes.end() ? it->second : "application/octet-stream");
}

// 128 random bits, base64url without padding (a valid CSP nonce and HTML attribute value).
Result<std::string> fresh_nonce() {
  std::array<unsigned char, 16> bytes{};
  // OpenSSL's RAND_bytes returns 1 only on success; any other result fails the whole response.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail("no random bytes for a nonce");
  }
  // 16 bytes give 22 base64url characters without padding.
  return encoding::base64_encode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      encoding::Base64::url_unpadded);
}

// Replaces every occurrence of `placeholder` with its own nonce; returns the nonces in order.
Result<std::vector<std::string>> fill_nonces(std::string& body, std::string_view placeholder) {
  std::vector<std::string> nonces;
  for (std::size_t pos = body.find(placeholder); pos != std::string::npos;
       pos = body.find(placeholder, pos)) {
    auto nonce = fresh_nonce();
    if (!nonce)
      return std::unexpected(nonce.error());
    body.replace(pos, placeholder.size(), *nonce);
    pos += nonce->size();
    nonces.push_back(std::move(*nonce));
  }
  return nonces;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i]))
      ++i;
    const std::size_t start = i;
    while (i < s.size() && !is_space(s[i]))
      ++i;
    if (i > start)
      words.push_back(s.substr(start, i - start));
  }
  return words;
}

struct Directive {
  std::string name;  // lower case
  std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view csp) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  // The `<=` also reads the text after the last ';', or a policy that has no ';' at all. Blank
  // segments such as ";;" produce no directive. E.g. "default-src 'self'; img-src *" gives two
  // directives.
  while (start <= csp.size()) {
    std::size_t end = csp.find(';', start);
    if (end == std::string_view::npos)
      end = csp.size();
    const auto words = split_words(csp.substr(start, end - start));
    if (!words.empty()) {
      // Names are lowered so that extend's lookups by lower-case name match "Script-Src"; sources
      // are kept exactly as written.
      Directive d{lowered(words.front()), {}};
      for (std::size_t i = 1; i < words.size(); ++i)
        d.sources.emplace_back(words[i]);
      directives.push_back(std::move(d));
    }
    start = end + 1;
  }
  return directives;
}

// Adds sources to a directive. A directive the policy lacks is made from `default-src`, so
// that the added sources narrow nothing that was allowed before; without `default-src` the
// kind is unrestricted and stays so.
void extend(std::vector<Directive>& policy, std::string_view name,
            const std::vector<std::string>& extra) {
  // With nothing to add, the policy stays unchanged and no directive is created from default-src.
  if (extra.empty())
    return;
  auto it = std::ranges::find(policy, name, &Directive::name);
  if (it == policy.end()) {
    const auto fallback =
        std::ranges::find(policy, std::string_view("default-src"), &Directive::name);
    if (fallback == policy.end())
      return;
    // E.g. "default-src 'self'" with one script nonce N becomes "default-src 'self'; script-src
    // 'self' 'nonce-N'".
    policy.push_back({std::string(name), fallback->sources});
    // push_back may reallocate, so `it` is reset to the new last element rather than reusing an
    // older iterator.
    it = policy.end() - 1;
  }
  it->sources.insert(it->sources.end(), extra.begin(), extra.end());
}

// The output is normalized: lower-case names, "; " between directives and single spaces between
// sources.
std::string format_policy(const std::vector<Directive>& policy) {
  std::string out;
  for (const Directive& d : policy) {
    if (!out.empty())
      out += "; ";
    out += d.name;
    for (const std::string& source : d.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

std::vector<std::string> nonce_sources(const std::vector<std::string>& nonces) {
  std::vector<std::string> out;
  out.reserve(nonces.size());
  for (const std::string& n : nonces)
    out.push_back("'nonce-" + n + "'");
  return out;
}

}  // namespace

Result<AssetResponse> serve_asset(const EmbeddedAssets& assets, std::string_view csp,
                                  std::string_view request_path) {
  // Because of resolve's fall-back, this fails only when even /index.html is missing.
  const AssetEntry* entry = resolve(assets, request_path);
  if (entry == nullptr)
    return fail("asset not found: " + std::string(request_path));
  auto body = decompress(entry->brotli);
  if (!body)
    return fail(std::string(entry->path) + ": " + body.error());

  AssetResponse response;
  response.path = std::string(entry->path);
  response.mime_type = mime_type_of(entry->path);
  response.body = std::move(*body);
  // A non-HTML asset gets no nonces and no policy, and content_security_policy stays empty.
  if (response.mime_type != "text/html")
    return response;

  // Nonces are filled before the policy is checked, so placeholders never reach the page even when
  // csp is empty.
  auto script_nonces = fill_nonces(response.body, kScriptNoncePlaceholder);
  if (!script_nonces)
    return std::unexpected(script_nonces.error());
  auto style_nonces = fill_nonces(response.body, kStyleNoncePlaceholder);
  if (!style_nonces)
    return std::unexpected(style_nonces.error());

  std::vector<Directive> policy = parse_policy(csp);
  // A blank policy leaves the page with its nonces but no header.
  if (policy.empty())
    return response;

  std::vector<std::string> scripts = nonce_sources(*script_nonces);
  // The build's script hashes apply to every page. Page hashes are looked up by the entry that
  // answered, so a request that fell back to /index.html gets index.html's hashes. Style sources
  // come only from nonces and the page's own hashes.
  scripts.insert(scripts.end(), assets.script_hashes.begin(), assets.script_hashes.end());
  std::vector<std::string> styles = nonce_sources(*style_nonces);
  if (const PageHashes* page = find_page(assets, entry->path)) {
    scripts.insert(scripts.end(), page->script_hashes.begin(), page->script_hashes.end());
    styles.insert(styles.end(), page->style_hashes.begin(), page->style_hashes.end());
  }
  extend(policy, "script-src", scripts);
  extend(policy, "style-src", styles);
  response.content_security_policy = format_policy(policy);
  return response;
}

std::optional<std::string> with_policy_element(std::string_view html, std::string_view policy) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::size_t tag_end = std::string_view::npos;
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    std::string_view rest = html.substr(at + 1);
    // Fewer than five characters cannot hold "head" plus the character after it, and every later
    // '<' has even less text after it, so the loop stops.
    if (rest.size() < 5)
      break;
    if (lower(rest[0]) != 'h' || lower(rest[1]) != 'e' || lower(rest[2]) != 'a' ||
        lower(rest[3]) != 'd') {
      continue;
    }
    // `<head>` or `<head attr…>`, not `<header>`.
    const char after = rest[4];
    if (after != '>' && after != ' ' && after != '\t' && after != '\n' && after != '\r')
      continue;
    // The '>' is searched from the tag's start, so the element goes after any attributes.
    tag_end = html.find('>', at);
    break;
  }
  if (tag_end == std::string_view::npos)
    return std::nullopt;

  std::string element = R"(<meta http-equiv="Content-Security-Policy" content=")";
  // The escapes keep the policy inside the double-quoted attribute; the single quotes in sources
  // such as 'self' pass through unchanged.
  for (char c : policy) {
    switch (c) {
      case '&':
        element += "&amp;";
        break;
      case '"':
        element += "&quot;";
        break;
      case '<':
        element += "&lt;";
        break;
      case '>':
        element += "&gt;";
        break;
      default:
        element += c;
    }
  }
  element += "\">";

  std::string out;
  out.reserve(html.size() + element.size());
  // Inserting right after the head start tag puts the meta element before every other element in
  // the page.
  out.append(html.substr(0, tag_end + 1));
  out.append(element);
  out.append(html.substr(tag_end + 1));
  return out;
}

}  // namespace lornavi::framework
