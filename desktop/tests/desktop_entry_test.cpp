/*
 * Checks how the program registers itself with a Linux desktop: the quoted Exec command, the line
 * merged into mimeapps.list, and the entry and icon files on disk. The first two tests run tables
 * of inputs through functions that only return text. The others use a fixture that points the XDG
 * directories into a temporary folder, then compare file contents and inode numbers between
 * repeated registrations.
 */
#include "talvex/desktop/desktop_entry.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/stat.h>

#include <QImage>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "talvex/log.hpp"
#include "talvex/testing/temp_dir.hpp"

namespace talvex::desktop {
namespace {

namespace fs = std::filesystem;
using talvex::testing::TempDir;

TEST(DesktopEntry, ExecQuotesThePathAsOneArgument) {
  // Two layers of escaping apply: one for the quoted argument, one for the entry file's string
  // values. So $ becomes \$ and then \\$, and one backslash becomes two and then four. A percent
  // sign is doubled because a single one starts a field code such as %u.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/opt/talvex/talvex-desktop", R"("/opt/talvex/talvex-desktop" %u)"},
      {"/home/a b/talvex-desktop", R"("/home/a b/talvex-desktop" %u)"},
      {"/x/100%/t", R"("/x/100%%/t" %u)"},
      {"/x/$HOME/t", R"("/x/\\$HOME/t" %u)"},
      {"/x/say \"hi\"/t", R"("/x/say \\"hi\\"/t" %u)"},
      {"/x/back\\slash/t", R"("/x/back\\\\slash/t" %u)"},
      {"/x/`cmd`/t", R"("/x/\\`cmd\\`/t" %u)"},
  };
  for (const auto& [path, exec] : cases) {
    const auto got = url_scheme_command(path);
    ASSERT_TRUE(got.has_value()) << path;
    EXPECT_EQ(*got, exec) << path;
  }
  // A line break or a byte that is not valid UTF-8 yields an error instead of a command.
  EXPECT_FALSE(url_scheme_command("/x/new\nline").has_value());
  EXPECT_FALSE(url_scheme_command("/x/\xff").has_value());
}

TEST(DesktopEntry, TheSchemeHandlerLineJoinsMimeappsList) {
  const std::string ours = "x-scheme-handler/talvex=example.talvex.Talvex.desktop";
  // In order: an empty file, no such section, a section followed by another, an older handler, and
  // our line already there. A new line goes after the section's last entry, before the blank line;
  // an old handler is replaced where it stands. Other lines are kept, and a missing final line end
  // is added.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "[Default Applications]\n" + ours + "\n"},
      {"[Added Associations]\ntext/plain=a.desktop;\n",
       "[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\n" + ours + "\n"},
      {"[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\nx=y\n",
       "[Default Applications]\ntext/html=firefox.desktop\n" + ours + "\n\n[Added Associations]\nx=y\n"},
      {"[Default Applications]\nx-scheme-handler/talvex=old.desktop\ntext/html=f.desktop",
       "[Default Applications]\n" + ours + "\ntext/html=f.desktop\n"},
      {"[Default Applications]\n" + ours + "\n", "[Default Applications]\n" + ours + "\n"},
  };
  for (const auto& [before, after] : cases) EXPECT_EQ(with_scheme_handler(before), after) << before;
}

// A file that cannot be opened reads as an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Tells a replaced file from one left alone, which equal contents could not. Gives 0 when the file
// cannot be examined.
ino_t inode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    // Must follow both setenv calls, or the paths would lie outside the temporary folder.
    dirs_ = *xdg_dirs();
  }
  TempDir home_;
  XdgDirs dirs_;
};

TEST_F(Registration, TheEntryIsWrittenOnceAndFollowsTheExecutable) {
  const fs::path entry = desktop_entry_path(dirs_);
  const fs::path mimeapps = mimeapps_path(dirs_);
  EXPECT_EQ(entry, home_.path() / "data/applications/example.talvex.Talvex.desktop");
  fs::create_directories(mimeapps.parent_path());
  // An existing default for another type, which registration has to keep.
  std::ofstream(mimeapps) << "[Default Applications]\ntext/html=firefox.desktop\n";

  ASSERT_TRUE(register_url_scheme("/opt/talvex/talvex-desktop").has_value());
  const std::string text = read(entry);
  EXPECT_NE(text.find("\nExec=\"/opt/talvex/talvex-desktop\" %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/talvex;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Talvex\n"), std::string::npos) << text;
  EXPECT_EQ(read(mimeapps),
            "[Default Applications]\ntext/html=firefox.desktop\n"
            "x-scheme-handler/talvex=example.talvex.Talvex.desktop\n");

  const ino_t entry_inode = inode(entry);
  const ino_t mimeapps_inode = inode(mimeapps);
  ASSERT_TRUE(register_url_scheme("/opt/talvex/talvex-desktop").has_value());
  EXPECT_EQ(inode(entry), entry_inode) << "unchanged: left alone";
  EXPECT_EQ(inode(mimeapps), mimeapps_inode);

  ASSERT_TRUE(register_url_scheme("/usr/local/bin/talvex-desktop").has_value());
  EXPECT_NE(inode(entry), entry_inode);
  EXPECT_NE(read(entry).find("Exec=\"/usr/local/bin/talvex-desktop\" %u"), std::string::npos);
  // The handler line names the entry file, not the executable, so a moved program changes only the
  // entry.
  EXPECT_EQ(inode(mimeapps), mimeapps_inode);

  // The running program registers itself.
  ASSERT_TRUE(register_url_scheme().has_value());
  EXPECT_NE(read(entry).find("desktop_entry_tests\" %u"), std::string::npos) << read(entry);
}

TEST_F(Registration, AnUnwritableEntryIsAnError) {
  fs::create_directories(dirs_.data_home);
  // A plain file where a folder is needed makes the write fail whatever the user's permissions.
  std::ofstream(dirs_.data_home / "applications") << "not a directory";
  const auto result = register_url_scheme("/opt/talvex/talvex-desktop");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "write desktop entry");
}

TEST_F(Registration, IconsAreWrittenOnceAndTheirFailureOnlyLogged) {
  ASSERT_TRUE(register_aumid().has_value());
  for (int size : kIconSizes) {
    QImage icon(QString::fromStdString(icon_path(dirs_, size).string()));
    EXPECT_EQ(icon.width(), size);
    EXPECT_EQ(icon.height(), size);
    EXPECT_TRUE(icon.hasAlphaChannel());
  }
  const ino_t before = inode(icon_path(dirs_, 256));
  ASSERT_TRUE(register_aumid().has_value());
  EXPECT_EQ(inode(icon_path(dirs_, 256)), before);

  // Attached only now, so it holds just the lines of the failing call below.
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  log::get("talvex_desktop::aumid")->sinks().push_back(ring);
  fs::remove_all(dirs_.data_home / "icons");
  std::ofstream(dirs_.data_home / "icons") << "not a directory";
  EXPECT_TRUE(register_aumid().has_value());
  const auto lines = ring->last_formatted();
  // One line for the whole call, not one for each icon size.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("toast icon extraction failed, registering name only: write brand icon: "),
            std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace talvex::desktop
