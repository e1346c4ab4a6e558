/*
 * Checks how download names are reduced and numbered, and that reserving a file in a folder never
 * overwrites or follows what is already there. Each `DownloadFolder` test runs in its own new
 * temporary folder. `TearDown` removes that folder afterwards.
 */
#include "framework/downloads.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

namespace lornavi::framework {
namespace {

namespace fs = std::filesystem;

TEST(DownloadName, ReducedToAPlainFileName) {
  // 300 bytes exceeds the 200-byte limit. With ".json" (5 bytes) kept, the stem is cut to 200 - 5
  // = 195 bytes.
  const std::string long_stem(300, 'a');
  // "č" is two bytes: 150 of them make 300 bytes, and a cut at 195 would split one.
  std::string wide_stem;
  for (int i = 0; i < 150; ++i)
    wide_stem += "\xC4\x8D";
  // Cases cover these behaviours: only the last path component after either separator survives;
  // leading dots and blanks are stripped, as in ".env" giving "env"; control bytes including NUL
  // are dropped; and an empty result such as "dir/" falls back to the default name.
  const struct {
    std::string suggested;
    std::string expected;
  } cases[] = {
      {"lornavi-2026-01-31.json", "lornavi-2026-01-31.json"},
      {"Ruta Beograd–Niš.json", "Ruta Beograd–Niš.json"},
      {"../x", "x"},
      {"../../etc/passwd", "passwd"},
      {"a/b", "b"},
      {"C:\\Users\\x\\report.json", "report.json"},
      {".env", "env"},
      {"..", std::string(kFallbackDownloadName)},
      {"...hidden.json", "hidden.json"},
      {"", std::string(kFallbackDownloadName)},
      {"dir/", std::string(kFallbackDownloadName)},
      {" . ", std::string(kFallbackDownloadName)},
      {"  padded.json  ", "padded.json"},
      {"line\nbreak\t.json", "linebreak.json"},
      {std::string("nul\0.json", 9), "nul.json"},
      {long_stem + ".json", std::string(195, 'a') + ".json"},
      {long_stem, std::string(200, 'a')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(safe_download_name(c.suggested), c.expected) << c.suggested;

  // The pairs start at even offsets, so byte 195 is a continuation byte. The cut backs up to 194
  // bytes, giving a 199-byte name that still ends in a whole character before ".json".
  const std::string wide = safe_download_name(wide_stem + ".json");
  EXPECT_LE(wide.size(), 200u);
  EXPECT_TRUE(wide.ends_with("\xC4\x8D.json")) << wide;
}

TEST(DownloadName, NumberGoesBeforeTheExtension) {
  const struct {
    std::string_view name;
    unsigned n;
    std::string_view expected;
  } cases[] = {
      {"lornavi-2026-01-31.json", 0, "lornavi-2026-01-31.json"},
      {"lornavi-2026-01-31.json", 1, "lornavi-2026-01-31 (1).json"},
      {"lornavi-2026-01-31.json", 12, "lornavi-2026-01-31 (12).json"},
      {"notes", 2, "notes (2)"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(numbered_download_name(c.name, c.n), c.expected) << c.name << " " << c.n;
}

class DownloadFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the X's in place and creates the folder. A failure aborts the test before
    // `root_` is used.
    char pattern[] = "/tmp/lornavi-downloads-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& path, std::string_view text) {
    // Existing files are written with recognizable contents, so each test can check afterwards
    // that they were left unchanged.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(root_))
      out.insert(entry.path().filename().string());
    return out;
  }

  fs::path root_;
};

TEST_F(DownloadFolder, NeverReplacesAFileOfTheSameName) {
  const struct {
    std::vector<std::string> existing;
    std::string suggested;
    std::string expected;
  } cases[] = {
      {{}, "lornavi-2026-01-31.json", "lornavi-2026-01-31.json"},
      {{"lornavi-2026-01-31.json"}, "lornavi-2026-01-31.json", "lornavi-2026-01-31 (1).json"},
      {{"lornavi-2026-01-31.json", "lornavi-2026-01-31 (1).json"},
       "lornavi-2026-01-31.json",
       "lornavi-2026-01-31 (2).json"},
      // A gap is filled: the first free name wins.
      {{"a.json", "a (2).json"}, "a.json", "a (1).json"},
      {{"x"}, "../x", "x (1)"},
      {{"env"}, ".env", "env (1)"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder, so earlier cases' reservations do not shift the
    // expected number.
    fs::remove_all(root_);
    fs::create_directory(root_);
    for (const auto& name : c.existing)
      write(root_ / name, "kept:" + name);

    auto reserved = reserve_download_file(root_, c.suggested);
    ASSERT_TRUE(reserved) << c.suggested << ": " << reserved.error();
    EXPECT_EQ(*reserved, root_ / c.expected) << c.suggested;
    EXPECT_TRUE(fs::is_regular_file(*reserved));
    EXPECT_EQ(fs::file_size(*reserved), 0u);
    for (const auto& name : c.existing)
      EXPECT_EQ(read(root_ / name), "kept:" + name) << name;
    // Exactly one new entry means the reservation created one file and wrote no other name into
    // the folder.
    EXPECT_EQ(names().size(), c.existing.size() + 1) << "nothing outside the folder either";
  }
}

TEST_F(DownloadFolder, RepeatedDownloadsGetDistinctFiles) {
  std::set<fs::path> seen;
  for (int i = 0; i < 3; ++i) {
    auto reserved = reserve_download_file(root_, "lornavi-2026-01-31.json");
    ASSERT_TRUE(reserved) << reserved.error();
    // `insert(...).second` is false for a path already returned, which would mean two reservations
    // got the same file.
    EXPECT_TRUE(seen.insert(*reserved).second) << *reserved;
  }
  EXPECT_EQ(names(),
            (std::set<std::string>{"lornavi-2026-01-31.json", "lornavi-2026-01-31 (1).json",
                                   "lornavi-2026-01-31 (2).json"}));
}

TEST_F(DownloadFolder, ALinkOfTheSameNameIsNotFollowed) {
  // A symbolic link where the file would go must not lead the download elsewhere.
  const fs::path outside = root_ / "outside.json";
  write(outside, "outside");
  fs::create_directory(root_ / "Downloads");
  // An exclusive create fails on an existing name even when it is a symbolic link. The reservation
  // therefore moves on to "backup (1).json", and the link's target keeps its text.
  fs::create_symlink(outside, root_ / "Downloads" / "backup.json");

  auto reserved = reserve_download_file(root_ / "Downloads", "backup.json");
  ASSERT_TRUE(reserved) << reserved.error();
  EXPECT_EQ(*reserved, root_ / "Downloads" / "backup (1).json");
  EXPECT_EQ(read(outside), "outside");
}

TEST_F(DownloadFolder, MissingFolderIsMadeAndAnUnusableOneIsAnError) {
  auto made = reserve_download_file(root_ / "home" / "Downloads", "a.json");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, root_ / "home" / "Downloads" / "a.json");

  // A regular file at the folder's path makes `create_directories` fail, and the error text names
  // the download folder.
  write(root_ / "file", "not a folder");
  auto refused = reserve_download_file(root_ / "file", "a.json");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("download folder"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace lornavi::framework
