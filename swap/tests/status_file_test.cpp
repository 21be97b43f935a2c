/*
 * Pins the exact text of the swap status file, how its fields read back, the line that describes
 * it, and how the file is replaced on disk. Writer, field reader and describer run on the same
 * cases, so a change to the escaping in one shows against the others. The disk tests work in
 * folders named after the process id, which keeps parallel runs apart.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

#include "talvex/swap/status_file.hpp"
#include "talvex/testing/files.hpp"

namespace talvex::swap {
namespace {

using talvex::testing::read_text;

TEST(SwapStatusFile, RoundTrip) {
  struct Case {
    const char* stage;
    std::string message;
    std::string file;
  };
  // Only quotes and backslashes are escaped; newlines, tabs and UTF-8 bytes pass through
  // unchanged. Both escapes must be made in one pass or backslashes first: the four characters
  // a\"b become the six a\\\"b, and doubling backslashes last would also double the one added for
  // the quote.
  const Case cases[] = {
      {"hash_mismatch", "expected sha256 aa got bb",
       R"({"stage":"hash_mismatch","message":"expected sha256 aa got bb"})"},
      {"launch", R"(say "hi")", R"({"stage":"launch","message":"say \"hi\""})"},
      {"backup", R"(C:\dir\x)", R"({"stage":"backup","message":"C:\\dir\\x"})"},
      {"install", R"(a\"b)", R"({"stage":"install","message":"a\\\"b"})"},
      {"install", R"(end\)", R"({"stage":"install","message":"end\\"})"},
      {"install", R"(\\")", R"({"stage":"install","message":"\\\\\""})"},
      {"manifest_read", "line one\nline two\ttab", "{\"stage\":\"manifest_read\",\"message\":\"line one\nline two\ttab\"}"},
      {"auto-rollback", "previous launch crashed; rolled back to prior binary",
       R"({"stage":"auto-rollback","message":"previous launch crashed; rolled back to prior binary"})"},
      {"wait_parent", "", R"({"stage":"wait_parent","message":""})"},
      {"binary_read", "päth — ✓", R"({"stage":"binary_read","message":"päth — ✓"})"},
      {"install", R"("message":"fake")", R"({"stage":"install","message":"\"message\":\"fake\""})"},
  };
  for (const auto& c : cases) {
    const std::string text = status_file_text(c.stage, c.message);
    EXPECT_EQ(text, c.file) << c.message;
    EXPECT_EQ(json_string_field(text, "stage"), c.stage);
    // In the last case the message holds a "message" key of its own. Its quotes are stored
    // escaped, so it must come back as plain text and not be taken for the field.
    EXPECT_EQ(json_string_field(text, "message"), c.message);
    EXPECT_EQ(describe_swap_status(text),
              std::string("last update swap failed at '") + c.stage + "': " + c.message);
  }
}

TEST(SwapStatusFile, ReadingOddFiles) {
  struct Case {
    const char* text;
    const char* line;
  };
  // A missing stage shows as '?', and a missing message as the whole text. A message without its
  // closing quote counts as present but empty, and the order of the fields does not matter.
  const Case cases[] = {
      {"abc", "last update swap failed at '?': abc"},
      {R"({"stage":"backup"})", R"(last update swap failed at 'backup': {"stage":"backup"})"},
      {R"({"stage":"backup","message":"cut)", "last update swap failed at 'backup': "},
      {R"({"message":"m","stage":"s"})", "last update swap failed at 's': m"},
      {"", "last update swap failed at '?': "},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_swap_status(c.text), c.line) << c.text;
  // The reader knows the compact form the writer makes, not JSON in general: one space after the
  // colon and the field is not found.
  EXPECT_EQ(json_string_field("{\"stage\": \"x\"}", "stage"), std::nullopt);
}

TEST(SwapStatusFile, WriteReplacesTheWholeFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("swap-status-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "talvex-desktop.swap-status";
  // Longer than the second message, so writing over it without truncating would leave a tail of
  // x's.
  write_status(path, "manifest_verify", std::string(500, 'x'));
  write_status(path, "launch", "Permission denied");
  EXPECT_EQ(read_text(path), R"({"stage":"launch","message":"Permission denied"})");
  // No directory to write into: nothing is made, and the caller hears why.
  EXPECT_EQ(write_status(dir / "missing" / "x.swap-status", "launch", "m"), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  std::filesystem::remove_all(dir);
}

// A writer killed at any step of the write leaves the earlier file whole, never a part of
// the new one.
TEST(SwapStatusFile, AKilledWriteLeavesTheEarlierFileWhole) {
  const auto dir = std::filesystem::temp_directory_path() / ("swap-status-kill-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "talvex-desktop.swap-status";
  const std::string earlier = R"({"stage":"launch","message":"Permission denied"})";
  for (const char* step : {"write status", "fsync status", "rename status"}) {
    ASSERT_EQ(write_status(path, "launch", "Permission denied"), 0);
    const pid_t pid = ::fork();
    // The variable is set in the child alone, so the parent's own writes run unharmed. A step that
    // never fires lets the child reach _exit, and the signal check below then fails.
    if (pid == 0) {
      ::setenv("TALVEX_FAULT_AT", step, 1);
      write_status(path, "install", std::string(100000, 'y'));
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << step;
    EXPECT_EQ(read_text(path), earlier) << step;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace talvex::swap
