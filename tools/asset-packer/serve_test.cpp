/*
 * Exercises the framework's serve_asset and with_policy_element against the embedded fixture
 * table, with expected bodies read from the files under LORNAVI_FIXTURE_SITE. It covers
 * request-path resolution and percent decoding, bodies and MIME types, script hashes, per-response
 * nonces, the rewriting of the content security policy, damaged or oversized Brotli entries, and
 * insertion of the policy meta element. Small hand-built tables test the failure paths separately.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "framework/assets.hpp"
#include "packer.hpp"

namespace lornavi::assets {
// This is only declared here; the tests reach the table through site().
const framework::EmbeddedAssets& test_fixture();
}

namespace lornavi::framework {
namespace {

using asset_packer::sha256_source;

// The base policy: each response appends hashes to script-src, and appends a nonce to each
// directive whose element occurs inline on the page.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; object-src 'none'";

const EmbeddedAssets& site() {
  return assets::test_fixture();
}

// A failure becomes an "error: ..." string, so it shows up in the path comparison instead of
// aborting the test.
std::string served_path(std::string_view request) {
  const auto response = serve_asset(site(), kPolicy, request);
  return response ? response->path : "error: " + response.error();
}

// A failed request is recorded and replaced by an empty response, so the test keeps checking its
// other expectations.
AssetResponse serve(std::string_view request, std::string_view policy = kPolicy) {
  auto response = serve_asset(site(), policy, request);
  EXPECT_TRUE(response) << request;
  return response ? *response : AssetResponse{};
}

// A missing file reads as an empty string, which then fails the body comparison.
std::string source_file(const std::string& relative) {
  std::ifstream in(std::string(LORNAVI_FIXTURE_SITE) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The hash sources of the table, space-separated, as they follow 'self' in script-src.
std::string global_hashes() {
  // Each hash is preceded by a space, and an empty hash list gives an empty string.
  std::string out;
  for (const std::string_view h : site().script_hashes)
    out += " " + std::string(h);
  return out;
}

std::vector<std::string> nonce_attributes(const std::string& body) {
  // The pattern captures the text between the quotes of each nonce attribute, in document order.
  static const std::regex kNonce("nonce=\"([^\"]*)\"");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(body.begin(), body.end(), kNonce);
       it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

TEST(AssetsServe, PathFallsBackToPageThenIndex) {
  // Query strings and fragments are dropped, and a trailing slash is ignored. A bare name tries
  // name.html and then name/index.html. Anything unresolved, including broken escapes, NUL bytes,
  // backslashes, double slashes and any "..", ends at /index.html.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"/guide", "/guide.html"},
      {"/guide/", "/guide.html"},
      {"/guide.html", "/guide.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/nowhere", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"/index.html?view=alert", "/index.html"},
      {"/index.html#/showcase", "/index.html"},
      {"/#/showcase", "/index.html"},
      {"/?view=alert#x?y", "/index.html"},
      {"/guide?lang=en#top", "/guide.html"},
      {"/assets/app.js", "/assets/app.js"},
      // percent-encoded names
      {"/docs/read%20me.txt", "/docs/read me.txt"},
      {"/docs/%C4%8ditaj.txt", "/docs/\xC4\x8Ditaj.txt"},
      {"/%67uide", "/guide.html"},
      {"/guide%2Ehtml", "/guide.html"},
      // broken escapes stay as they are and name nothing
      {"%", "/index.html"},
      {"/guide%", "/index.html"},
      {"/guide%2", "/index.html"},
      {"/guide%zz", "/index.html"},
      {"/guide%2G", "/index.html"},
      {"/guide.html%00", "/index.html"},
      {std::string_view("/guide\0.html", 12), "/index.html"},
      // nothing walks out of the table
      {"/../guide.html", "/index.html"},
      {"/%2e%2e/guide.html", "/index.html"},
      {"/assets/..%2Fguide.html", "/index.html"},
      {"/assets/../assets/app.js", "/index.html"},
      {"\\guide.html", "/index.html"},
      {"/assets\\app.js", "/index.html"},
      {"//guide.html", "/index.html"},
  };
  for (const auto& [request, expected] : cases) {
    EXPECT_EQ(served_path(request), expected) << "request: " << request;
  }
}

TEST(AssetsServe, BodiesAndTypesMatchTheSourceFiles) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "text/html"},        {"assets/app.js", "text/javascript"},
      {"assets/app.css", "text/css"},     {"assets/flag.svg", "image/svg+xml"},
      {"docs/read me.txt", "text/plain"}, {"docs/index.html", "text/html"},
  };
  for (const auto& [file, mime] : cases) {
    const AssetResponse r = serve("/" + file);
    EXPECT_EQ(r.path, "/" + file);
    EXPECT_EQ(r.mime_type, mime) << file;
    EXPECT_EQ(r.body, source_file(file)) << file;
    // Only HTML responses carry a policy.
    EXPECT_EQ(r.content_security_policy.has_value(), mime == "text/html") << file;
  }
}

TEST(AssetsServe, ScriptHashesAreThoseOfTheServedScripts) {
  std::vector<std::string> expected;
  for (const AssetEntry& entry : site().entries) {
    if (entry.path.ends_with(".js"))
      expected.push_back(sha256_source(serve(entry.path).body));
  }
  // The fixture holds exactly two .js files, and the table's hashes must appear in the order of
  // its entries.
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(site().script_hashes.begin(), site().script_hashes.end()),
            expected);
}

TEST(AssetsServe, IndexPolicyAddsHashesAndNoNonce) {
  const AssetResponse r = serve("/index.html");
  // index.html has no inline script or style, so its policy only gains the table-wide hashes.
  EXPECT_TRUE(nonce_attributes(r.body).empty());
  EXPECT_EQ(r.content_security_policy, "default-src 'self'; script-src 'self'" + global_hashes() +
                                           "; style-src 'self' 'unsafe-inline'; object-src 'none'");
}

// Three requests for the same page must each get a different nonce.
TEST(AssetsServe, StyleNonceIsFreshForEveryResponseAndMatchesThePage) {
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    const AssetResponse r = serve("/guide");
    const auto nonces = nonce_attributes(r.body);
    // The guide page has a single inline style and no inline script.
    ASSERT_EQ(nonces.size(), 1u);
    EXPECT_NE(r.body.find("<style nonce=\"" + nonces[0] + "\">"), std::string::npos);
    // The nonce must be 22 characters from the URL-safe base64 alphabet, so it can appear unquoted
    // inside the policy.
    EXPECT_TRUE(std::regex_match(nonces[0], std::regex("[A-Za-z0-9_-]{22}"))) << nonces[0];
    EXPECT_EQ(r.content_security_policy, "default-src 'self'; script-src 'self'" + global_hashes() +
                                             "; style-src 'self' 'unsafe-inline' 'nonce-" +
                                             nonces[0] + "'; object-src 'none'");
    for (const std::string& earlier : seen)
      EXPECT_NE(nonces[0], earlier);
    seen.push_back(nonces[0]);
  }
}

TEST(AssetsServe, InlineScriptGetsNonceBeforeHashesAndItsOwnHash) {
  const AssetResponse r = serve("/inline.html");
  const auto nonces = nonce_attributes(r.body);
  ASSERT_EQ(nonces.size(), 2u);  // the inline script and the style, not the external script
  // The script and the style of one page get separate nonces.
  EXPECT_NE(nonces[0], nonces[1]);
  // "</scripts>" is not an end tag for script, so it stays part of the hashed text.
  const std::string script_text = "window.boot = \"</scripts>\";";
  EXPECT_NE(r.body.find("<SCRIPT nonce=\"" + nonces[0] + "\">" + script_text + "</SCRIPT>"),
            std::string::npos);
  EXPECT_NE(r.body.find("<script src=\"/assets/worker.js\"></script>"), std::string::npos);
  EXPECT_NE(r.body.find("<style nonce=\"" + nonces[1] + "\" media=\"print\">"), std::string::npos);
  EXPECT_NE(r.body.find("<!-- <script>notAnElement()</script> -->"), std::string::npos);
  // Within script-src the order is 'self', then the nonce, then the table-wide hashes, then the
  // hashes of this page's inline scripts.
  EXPECT_EQ(r.content_security_policy,
            "default-src 'self'; script-src 'self' 'nonce-" + nonces[0] + "'" + global_hashes() +
                " " + sha256_source(script_text) + "; style-src 'self' 'unsafe-inline' 'nonce-" +
                nonces[1] + "'; object-src 'none'");
}

// A missing script-src copies default-src before gaining hashes, and with no default-src it is not
// added. Whitespace and empty directives are collapsed, directive names are lower-cased, and a
// policy with no directives gives no header.
TEST(AssetsServe, PolicyTextIsNormalisedAndMissingDirectivesFollowDefaultSrc) {
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"default-src 'self'", "default-src 'self'; script-src 'self'" + global_hashes()},
      {"default-src 'none'; img-src data:",
       "default-src 'none'; img-src data:; script-src 'none'" + global_hashes()},
      {"img-src data:", "img-src data:"},
      {"  script-src\t 'self' ;; style-src 'self'  ;",
       "script-src 'self'" + global_hashes() + "; style-src 'self'"},
      {"SCRIPT-SRC 'self'", "script-src 'self'" + global_hashes()},
      {"", std::nullopt},
      {" ; ", std::nullopt},
  };
  for (const auto& [policy, expected] : cases) {
    EXPECT_EQ(serve("/index.html", policy).content_security_policy, expected)
        << "policy: " << policy;
  }
}

std::vector<std::uint8_t> compress(std::string_view bytes, int quality) {
  // The 64 spare bytes keep even an empty input within the buffer; a failed compression is
  // recorded but still returns bytes.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
      reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(AssetsServe, FailsWhenNothingAnswers) {
  const auto guide = compress("<p>guide</p>", 5);
  // This table has no /index.html, so a request that does not resolve has nothing to fall back to.
  const AssetEntry entries[] = {{"/guide.html", guide}};
  const EmbeddedAssets table{entries, {}, {}};
  EXPECT_EQ(serve_asset(table, kPolicy, "/guide")->body, "<p>guide</p>");
  const auto missing = serve_asset(table, kPolicy, "/elsewhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "asset not found: /elsewhere");
}

TEST(AssetsServe, DamagedOrOversizedEntriesFailCleanly) {
  const auto good = compress("<p>index</p>", 5);
  // Each damaged entry fails a different way: the stream ends early, a byte follows the end of the
  // stream, the header is invalid, or the output grows to 80 MiB.
  const std::vector<std::uint8_t> truncated(
      good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  std::vector<std::uint8_t> trailing(good);
  trailing.push_back(0);
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  // 80 MiB of zeros in a few hundred bytes.
  const auto bomb = compress(std::string(80u << 20, '\0'), 1);

  const std::vector<const std::vector<std::uint8_t>*> damaged = {&truncated, &trailing, &garbage,
                                                                 &bomb};
  for (const auto* bytes : damaged) {
    const AssetEntry entries[] = {{"/index.html", *bytes}};
    const auto r = serve_asset(EmbeddedAssets{entries, {}, {}}, kPolicy, "/");
    ASSERT_FALSE(r);
    // The error is prefixed with the entry's path, whatever the cause.
    EXPECT_TRUE(r.error().starts_with("/index.html: ")) << r.error();
  }
}

// This is the element expected right after the head start tag when the policy is "script-src
// 'self'".
constexpr std::string_view kMeta =
    R"(<meta http-equiv="Content-Security-Policy" content="script-src 'self'">)";

// A page handed to the web view without a response carries its policy as the head's first
// element: before any script or style element the head holds, and only in the head itself.
TEST(AssetsPolicyElement, LeadsTheHead) {
  struct Case {
    std::string_view name;
    std::string_view html;
    std::string_view expected;
  };
  const std::string plain = std::string("<html><head>") + std::string(kMeta) +
                            "<script src=\"/a.js\"></script></head></html>";
  const std::string with_attributes =
      std::string("<html><HEAD lang=\"sr\">") + std::string(kMeta) + "<title>x</title></HEAD>";
  // A "<header>" inside a comment must not be taken for the head.
  const std::string after_header_text =
      std::string("<!-- <header> --><head>") + std::string(kMeta) + "</head>";
  const Case cases[] = {
      {"plain head", "<html><head><script src=\"/a.js\"></script></head></html>", plain},
      {"attributes and upper case", "<html><HEAD lang=\"sr\"><title>x</title></HEAD>",
       with_attributes},
      {"a header element first", "<!-- <header> --><head></head>", after_header_text},
  };
  for (const auto& c : cases) {
    auto out = with_policy_element(c.html, "script-src 'self'");
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_EQ(*out, c.expected) << c.name;
  }
}

TEST(AssetsPolicyElement, NoHeadGivesNothing) {
  // No head is found in an empty page, a page with only a body, a header element, or a "<head"
  // start tag that never closes.
  for (std::string_view html : {"", "<html><body></body></html>", "<header></header>", "<head"})
    EXPECT_FALSE(with_policy_element(html, "default-src 'self'").has_value()) << html;
}

// The policy stays one attribute value whatever it holds.
TEST(AssetsPolicyElement, PolicyTextIsEscaped) {
  // Double quotes, angle brackets and ampersands become entities, so the policy cannot end the
  // content attribute.
  auto out = with_policy_element("<head></head>", R"(img-src "x" <y> &z)");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, R"(<head><meta http-equiv="Content-Security-Policy" )"
                  R"(content="img-src &quot;x&quot; &lt;y&gt; &amp;z"></head>)");
}

}  // namespace
}  // namespace lornavi::framework
