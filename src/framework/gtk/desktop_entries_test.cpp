/*
 * Checks the desktop entry helpers against GLib's own readers. Exec values are decoded with
 * GKeyFile and g_shell_parse_argv, as a desktop would. mimeapps.list rewriting is checked for
 * exact text and for giving the same result twice. The file functions run in a fixture tree made
 * with mkdtemp under /tmp and removed after each test.
 */
#include "framework/gtk/desktop_entries.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lornavi::framework::gtk {
namespace {

// What a desktop reads back from an Exec value: the key file's string unescaping, then the
// shell-like word splitting.
std::vector<std::string> parse_exec(const std::string& value) {
  g_autoptr(GKeyFile) kf = g_key_file_new();
  const std::string text = "[Desktop Entry]\nExec=" + value + "\n";
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. A
  // failed parse is still reported, and the caller's comparison then fails too.
  EXPECT_TRUE(g_key_file_load_from_data(kf, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr));
  g_autofree gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
  gint argc = 0;
  gchar** argv = nullptr;
  EXPECT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
  // Only argc entries are copied; g_strfreev then frees the NULL-terminated array and every string
  // in it.
  std::vector<std::string> out(argv, argv + argc);
  g_strfreev(argv);
  return out;
}

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(GtkDesktopEntries, ExecValueSurvivesTheDesktopsParsing) {
  // The rows cover a plain argument, a space in the program path, the characters escaped inside
  // double quotes ($, ", \, `), and the other reserved characters, which need only the quotes.
  const std::vector<std::vector<std::string>> cases = {
      {"/usr/bin/lornavi", "--background"},
      {"/opt/My Apps/lornavi"},
      {"/home/u/$HOME/\"quoted\"/back\\slash/`tick`/lornavi", "--background"},
      {"/tmp/a;b&c|d(e)*?#~<>/lornavi"},
  };
  for (const auto& argv : cases)
    EXPECT_EQ(parse_exec(desktop_exec_value(argv)), argv);
}

TEST(GtkDesktopEntries, PercentSignsAndFieldCodes) {
  // The percent sign in the path is doubled and the path quoted, while the %u field code is
  // appended unquoted and undoubled.
  EXPECT_EQ(desktop_exec_value({"/opt/100%/lornavi"}, {"%u"}), "\"/opt/100%%/lornavi\" %u");
}

TEST(GtkDesktopEntries, MimeDefaultIsSetOnceAndOtherLinesAreKept) {
  const std::string mime = "x-scheme-handler/lornavi-transport";
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // The cases cover each placement. An empty file gets just the new section. A file with other
  // sections only gets a blank line and then the section. An older default is replaced in place. A
  // section without the key gets the entry before the next header.
  const std::vector<Case> cases = {
      {"no file", "", "[Default Applications]\n" + mime + "=lornavi.desktop\n"},
      {"other sections only", "[Added Associations]\n" + mime + "=other.desktop;\n",
       "[Added Associations]\n" + mime + "=other.desktop;\n\n[Default Applications]\n" + mime +
           "=lornavi.desktop\n"},
      {"replaces an older default and keeps the rest",
       "[Default Applications]\ntext/html=firefox.desktop\n" + mime +
           "=old.desktop\n[Removed Associations]\nx=y\n",
       "[Default Applications]\ntext/html=firefox.desktop\n" + mime +
           "=lornavi.desktop\n[Removed Associations]\nx=y\n"},
      {"adds to an existing section",
       "[Default Applications]\ntext/html=firefox.desktop\n[Other]\na=b\n",
       "[Default Applications]\ntext/html=firefox.desktop\n" + mime +
           "=lornavi.desktop\n[Other]\na=b\n"},
  };
  for (const auto& c : cases) {
    const std::string once = with_mime_default(c.before, mime, "lornavi.desktop");
    EXPECT_EQ(once, c.after) << c.name;
    // The rewrite applied to its own output must change nothing. This is what lets a second
    // registration find mimeapps.list unchanged and skip the write.
    EXPECT_EQ(with_mime_default(once, mime, "lornavi.desktop"), once) << c.name;
  }
}

class GtkDesktopFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces XXXXXX in place, so tmpl then holds the created path. A failure here stops
    // the test before root_ is set.
    char tmpl[] = "/tmp/lornavi-de-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The data and config folders are not created here; the functions under test must create what
    // they write into.
    dirs_ = {root_ / "data", root_ / "config"};
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
  DesktopDirs dirs_;
};

TEST_F(GtkDesktopFiles, SchemeHandlerEntryAndDefault) {
  const std::string exe = "/opt/lornavi dir/lornavi";
  ASSERT_TRUE(
      register_scheme_handler(dirs_, "lornavi.desktop", "Lornavi", exe, "lornavi-transport"));
  const auto entry = dirs_.data_home / "applications" / "lornavi.desktop";
  g_autoptr(GKeyFile) kf = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(kf, entry.c_str(), G_KEY_FILE_NONE, nullptr));
  g_autofree gchar* mime = g_key_file_get_string(kf, "Desktop Entry", "MimeType", nullptr);
  EXPECT_STREQ(mime, "x-scheme-handler/lornavi-transport;");
  g_autofree gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
  // After the key file's unescaping, the value is the quoted program followed by %u.
  EXPECT_STREQ(exec, "\"/opt/lornavi dir/lornavi\" %u");
  EXPECT_NE(
      read(dirs_.config_home / "mimeapps.list")
          .find("[Default Applications]\nx-scheme-handler/lornavi-transport=lornavi.desktop\n"),
      std::string::npos);

  // Registering again changes nothing.
  const auto before = std::filesystem::last_write_time(entry);
  const std::string list_before = read(dirs_.config_home / "mimeapps.list");
  ASSERT_TRUE(
      register_scheme_handler(dirs_, "lornavi.desktop", "Lornavi", exe, "lornavi-transport"));
  // An equal modification time shows the second registration skipped rewriting the entry.
  EXPECT_EQ(std::filesystem::last_write_time(entry), before);
  EXPECT_EQ(read(dirs_.config_home / "mimeapps.list"), list_before);
}

TEST_F(GtkDesktopFiles, AutostartEnableQueryDisable) {
  EXPECT_EQ(autostart_is_enabled(dirs_, "dev.lornav.workspace"), false);
  // Disabling an entry that does not exist counts as success.
  EXPECT_TRUE(autostart_disable(dirs_, "dev.lornav.workspace"));  // nothing to remove is fine

  ASSERT_TRUE(autostart_enable(dirs_, "dev.lornav.workspace", "Lornavi", "/usr/bin/lornavi",
                               {"--background"}));
  const auto path = dirs_.config_home / "autostart" / "dev.lornav.workspace.desktop";
  g_autoptr(GKeyFile) kf = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, nullptr));
  g_autofree gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
  EXPECT_EQ(parse_exec(exec), (std::vector<std::string>{"/usr/bin/lornavi", "--background"}));
  EXPECT_EQ(autostart_is_enabled(dirs_, "dev.lornav.workspace"), true);

  // A user who switched the entry off in the desktop's settings has it hidden.
  std::ofstream(path, std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(autostart_is_enabled(dirs_, "dev.lornav.workspace"), false);

  ASSERT_TRUE(autostart_disable(dirs_, "dev.lornav.workspace"));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(autostart_is_enabled(dirs_, "dev.lornav.workspace"), false);
}

TEST_F(GtkDesktopFiles, UnwritableFolderIsReported) {
  std::filesystem::create_directories(root_ / "config");
  // A regular file named autostart blocks create_directories, so enabling must fail with an error
  // that names the path.
  std::ofstream(root_ / "config" / "autostart") << "a file where the folder should be";
  auto r = autostart_enable(dirs_, "dev.lornav.workspace", "Lornavi", "/usr/bin/lornavi",
                            {"--background"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("autostart"), std::string::npos);
}

}  // namespace
}  // namespace lornavi::framework::gtk
