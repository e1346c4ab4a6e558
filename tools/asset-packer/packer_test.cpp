/*
 * Checks the packer's building blocks directly: the format of the hash source, the nonce rewriting
 * of HTML through a table of small pages, the refusal of pages that already hold a placeholder,
 * walking and packing a real temporary folder, and the validation of the function name that
 * generate_source performs. The folder tests share a fixture that gives each test its own empty
 * directory.
 */
#include "packer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/assets.hpp"

namespace lornavi::asset_packer {
namespace {

namespace fs = std::filesystem;

// This is the exact text rewrite_html inserts right after the tag name, leading space included.
std::string style_nonce() {
  return " nonce=\"" + std::string(framework::kStyleNoncePlaceholder) + "\"";
}
std::string script_nonce() {
  return " nonce=\"" + std::string(framework::kScriptNoncePlaceholder) + "\"";
}

TEST(AssetsPacker, HashSourceIsSha256InStandardBase64) {
  EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // 53 characters is 8 for "'sha256-", plus 44 for the base64 of a 32-byte digest, plus 1 for the
  // closing quote.
  EXPECT_EQ(sha256_source("x").size(), 53u);
}

TEST(AssetsPacker, NonceGoesOnInlineStylesAndScriptsOnly) {
  struct Case {
    const char* what;
    std::string input;
    std::string expected;
    std::vector<std::string> hashed;  // inline script texts, in order
  };
  // The cases pin down the edge rules: a valueless src still marks a script as external, "src" as
  // a value does not, a quoted '>' does not end the tag, an empty script gets a nonce but no hash,
  // and text-content elements hide tags written inside them.
  const std::vector<Case> cases = {
      {"inline style", "<style>a{}</style>", "<style" + style_nonce() + ">a{}</style>", {}},
      {"upper-case style with an attribute",
       "<STYLE media=print>a{}</STYLE>",
       "<STYLE" + style_nonce() + " media=print>a{}</STYLE>",
       {}},
      {"inline script",
       "<script>go()</script>",
       "<script" + script_nonce() + ">go()</script>",
       {"go()"}},
      {"inline module script",
       "<script type=\"module\">go()</script>",
       "<script" + script_nonce() + " type=\"module\">go()</script>",
       {"go()"}},
      {"external script",
       "<script type=module src=\"/a.js\"></script>",
       "<script type=module src=\"/a.js\"></script>",
       {}},
      {"src attribute without a value",
       "<script defer src></script>",
       "<script defer src></script>",
       {}},
      {"an attribute value reading src",
       "<script data-x=\"src\">x</script>",
       "<script" + script_nonce() + " data-x=\"src\">x</script>",
       {"x"}},
      {"'>' inside a quoted value",
       "<script data-a='a>b' >x</script>",
       "<script" + script_nonce() + " data-a='a>b' >x</script>",
       {"x"}},
      {"empty inline script", "<script></script>", "<script" + script_nonce() + "></script>", {}},
      {"a longer end-tag look-alike in the script",
       "<script>s='</scripts>'</script>",
       "<script" + script_nonce() + ">s='</scripts>'</script>",
       {"s='</scripts>'"}},
      {"tags written by a script",
       "<script>w('<style>');w('<script>')</SCRIPT >",
       "<script" + script_nonce() + ">w('<style>');w('<script>')</SCRIPT >",
       {"w('<style>');w('<script>')"}},
      {"commented-out elements",
       "<!-- <style>a</style><script>b()</script> --><p>",
       "<!-- <style>a</style><script>b()</script> --><p>",
       {}},
      {"tags inside a title and a textarea",
       "<title><style>t</style></title><textarea><script>u</script></textarea>",
       "<title><style>t</style></title><textarea><script>u</script></textarea>",
       {}},
      {"elements whose names only start alike",
       "<scripts>x</scripts><stylesheet>",
       "<scripts>x</scripts><stylesheet>",
       {}},
      {"script running to the end of the page",
       "<p><script>tail",
       "<p><script" + script_nonce() + ">tail",
       {"tail"}},
      {"two scripts and a style",
       "<script>a</script><style>s</style><script>b</script>",
       "<script" + script_nonce() + ">a</script><style" + style_nonce() + ">s</style><script" +
           script_nonce() + ">b</script>",
       {"a", "b"}},
      {"a lone '<' and a doctype", "<!doctype html>a < b <3", "<!doctype html>a < b <3", {}},
      {"a start tag cut off at the end", "<style", "<style" + style_nonce(), {}},
  };
  for (const Case& c : cases) {
    const auto page = rewrite_html(c.input);
    // On an error there is no page to compare, so the test stops at the first failing case.
    ASSERT_TRUE(page) << c.what << ": " << page.error();
    EXPECT_EQ(page->html, c.expected) << c.what;
    std::vector<std::string> expected_hashes;
    expected_hashes.reserve(c.hashed.size());
    // The expected hashes come from sha256_source itself, which is checked against fixed values in
    // the test above.
    for (const std::string& text : c.hashed)
      expected_hashes.push_back(sha256_source(text));
    EXPECT_EQ(page->script_hashes, expected_hashes) << c.what;
  }
}

TEST(AssetsPacker, RefusesPageThatAlreadyHoldsAPlaceholder) {
  for (const std::string_view placeholder :
       {framework::kScriptNoncePlaceholder, framework::kStyleNoncePlaceholder}) {
    // The placeholder sits in ordinary text, not in an attribute, and it is still refused; the
    // error message must name it.
    const auto page = rewrite_html("<p>" + std::string(placeholder) + "</p>");
    ASSERT_FALSE(page);
    EXPECT_NE(page.error().find(placeholder), std::string::npos);
  }
}

// Each test gets its own directory named from the random seed and the test name, so tests and
// concurrent runs do not share files.
class AssetsPackerFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("lornavi-packer-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing the directory first clears leftovers from an earlier run that used the same seed.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& relative, const std::string& text) {
    const fs::path path = root_ / relative;
    // Parent directories are created first, so nested paths such as "assets/a.js" can be written
    // directly.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  fs::path root_;
};

TEST_F(AssetsPackerFolder, WalksInKeyOrderAndRecordsHashes) {
  // pack_folder refuses a folder without /index.html, so every test that expects success writes
  // one.
  write("index.html", "<script src=/z.js></script>");
  write("z.js", "z()");
  write("assets/b.js", "b()");
  write("assets/a.js", "a()");
  write("assets/a.css", "p{}");
  write("page.html", "<script>p()</script><style>q{}</style>");
  write("empty.txt", "");

  // Three threads make the shared work counter hand out files to more than one worker.
  const auto table = pack_folder(root_, 3);
  ASSERT_TRUE(table) << table.error();
  std::vector<std::string> keys;
  for (const auto& f : table->files) {
    keys.push_back(f.key);
    EXPECT_FALSE(f.brotli.empty()) << f.key;  // an empty file is still one stream
  }
  // Keys sort by plain byte order, so "/assets/..." comes before "/empty.txt", and "/z.js" comes
  // last.
  EXPECT_EQ(keys, (std::vector<std::string>{"/assets/a.css", "/assets/a.js", "/assets/b.js",
                                            "/empty.txt", "/index.html", "/page.html", "/z.js"}));
  // Script hashes follow key order and are taken over the raw file bytes.
  EXPECT_EQ(
      table->script_hashes,
      (std::vector<std::string>{sha256_source("a()"), sha256_source("b()"), sha256_source("z()")}));
  ASSERT_EQ(table->pages.size(), 2u);
  EXPECT_EQ(table->pages[0].key, "/index.html");
  // index.html has only an external script, so it has no hashes, and the style in page.html adds
  // none.
  EXPECT_TRUE(table->pages[0].script_hashes.empty());
  EXPECT_EQ(table->pages[1].key, "/page.html");
  EXPECT_EQ(table->pages[1].script_hashes, std::vector<std::string>{sha256_source("p()")});
}

TEST_F(AssetsPackerFolder, FailsWithoutIndexPageOrFolder) {
  write("guide.html", "<p>");
  const auto no_index = pack_folder(root_, 1);
  ASSERT_FALSE(no_index);
  EXPECT_NE(no_index.error().find("index.html"), std::string::npos);
  // A path that does not exist fails the folder check before any walking starts.
  EXPECT_FALSE(pack_folder(root_ / "missing", 1));
}

TEST(AssetsPacker, GeneratedSourceNeedsAQualifiedFunctionName) {
  // An empty table still yields source, because only the function name is validated.
  const PackedTable table;
  EXPECT_TRUE(generate_source(table, "lornavi::assets::embedded"));
  // The rejected names cover an unqualified name, an empty name, an empty namespace, a space, a
  // leading digit, and punctuation that would leak into the generated code.
  for (const char* bad : {"embedded", "lornavi::", "::embedded", "lornavi::as sets::embedded",
                          "lornavi::assets::1st", "a::b;int x"}) {
    EXPECT_FALSE(generate_source(table, bad)) << bad;
  }
}

}  // namespace
}  // namespace lornavi::asset_packer
