#include "talvex/app/boot_watchdog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "child_process.hpp"
#include "talvex/testing/temp_dir.hpp"

namespace talvex::app {
namespace {

namespace fs = std::filesystem;
using talvex::testing::Child;
using talvex::testing::TempDir;

TEST(JsonStringField, ReadsFlatFields) {
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases{
      {R"({"stage":"install","message":"access denied"})", "stage", "install"},
      {R"({"stage":"install","message":"access denied"})", "message", "access denied"},
      {R"({"stage":"install"})", "message", std::nullopt},
      {R"({"message":"say \"hi\""})", "message", "say \"hi\""},
      {R"({"message":"C:\\dir\\"})", "message", "C:\\dir\\"},
      {R"({"message":"cut off)", "message", ""},
      {R"({"stage": "spaced"})", "stage", std::nullopt},
  };
  for (const auto& [json, key, expected] : cases) EXPECT_EQ(json_string_field(json, key), expected) << json;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SwapStatus, ShownOnceThenGone) {
  TempDir dir;
  const fs::path exe = dir.path() / "talvex-desktop";
  EXPECT_FALSE(read_swap_status(exe).has_value());

  std::ofstream(exe_with_suffix(exe, ".swap-status")) << R"({"stage":"install","message":"access denied"})";
  EXPECT_EQ(read_swap_status(exe), "last update swap failed at 'install': access denied");
  EXPECT_FALSE(fs::exists(exe_with_suffix(exe, ".swap-status")));

  std::ofstream(exe_with_suffix(exe, ".swap-status")) << R"({"code":7})";
  EXPECT_EQ(read_swap_status(exe), R"(last update swap failed at '?': {"code":7})");

  write_rollback_status(exe);
  EXPECT_EQ(read(exe_with_suffix(exe, ".swap-status")),
            R"({"stage":"auto-rollback","message":"previous launch crashed; rolled back to prior binary"})");
  EXPECT_EQ(read_swap_status(exe),
            "last update swap failed at 'auto-rollback': previous launch crashed; rolled back to prior binary");
}

TEST(BootSentinel, WrittenAndCleared) {
  TempDir dir;
  const fs::path exe = dir.path() / "talvex-desktop";
  ASSERT_TRUE(write_boot_pending(exe).has_value());
  EXPECT_EQ(read(exe_with_suffix(exe, ".boot-pending")), "");
  ASSERT_TRUE(clear_boot_pending(exe).has_value());
  EXPECT_FALSE(fs::exists(exe_with_suffix(exe, ".boot-pending")));
  EXPECT_TRUE(clear_boot_pending(exe).has_value()) << "a missing sentinel is fine";

  const auto unwritable = write_boot_pending(dir.path() / "missing" / "talvex-desktop");
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_TRUE(unwritable.error().message().starts_with("write ")) << unwritable.error().full();
}

// A temporary install: a copy of the probe as the executable, and a marked copy as backup.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(TALVEX_WATCHDOG_PROBE, exe_);
    ::setenv("PROBE_DATA", (dir_.path() / "data").c_str(), 1);
  }
  void make_backup() {
    fs::copy_file(TALVEX_WATCHDOG_PROBE, bak_);
    std::ofstream(bak_, std::ios::app | std::ios::binary) << "TALVEX-BAK-MARK!";
  }
  // Runs the executable (and whatever it starts) to the end; every line they print.
  std::vector<std::string> run(const std::string& mode, int expected_status) {
    Child child({exe_.string(), mode});
    std::vector<std::string> lines;
    while (auto line = child.read_line()) lines.push_back(*line);
    EXPECT_EQ(child.wait(), expected_status);
    return lines;
  }
  bool has(std::string_view suffix) const { return fs::exists(exe_with_suffix(exe_, suffix)); }

  TempDir dir_;
  fs::path exe_ = dir_.path() / "talvex-desktop";
  fs::path bak_ = exe_with_suffix(exe_, ".bak");
};

using Lines = std::vector<std::string>;

TEST_F(Install, AnOrderlyEndLeavesNothingBehind) {
  EXPECT_EQ(run("clean", 0), (Lines{"build=new", "done"}));
  EXPECT_FALSE(has(".boot-pending"));
}

TEST_F(Install, ACrashWithoutBackupIsOnlyCleanedUp) {
  EXPECT_EQ(run("crash", 3), (Lines{"build=new"}));
  EXPECT_TRUE(has(".boot-pending"));
  EXPECT_EQ(run("clean", 0), (Lines{"build=new", "done"}));
  EXPECT_FALSE(has(".boot-pending"));
}

TEST_F(Install, ACrashSoonAfterASwapRollsBackAndRestarts) {
  make_backup();
  EXPECT_EQ(run("crash", 3), (Lines{"build=new"}));
  // The restored program takes the instance lock as soon as this one has let go of it.
  EXPECT_EQ(run("clean", 0),
            (Lines{"build=new", "build=bak",
                   "status=last update swap failed at 'auto-rollback': previous launch crashed; rolled back to prior binary",
                   "done"}));
  EXPECT_FALSE(has(".bak"));
  EXPECT_TRUE(has(".failed"));
  EXPECT_FALSE(has(".boot-pending"));
  EXPECT_FALSE(has(".swap-status"));
  EXPECT_TRUE(read(exe_).ends_with("TALVEX-BAK-MARK!"));
  EXPECT_FALSE(read(exe_with_suffix(exe_, ".failed")).ends_with("TALVEX-BAK-MARK!"));

  // The restored program crashes too: reported, nothing renamed.
  EXPECT_EQ(run("crash", 3), (Lines{"build=bak"}));
  const std::string failed = exe_with_suffix(exe_, ".failed").string();
  EXPECT_EQ(run("clean", 0),
            (Lines{"build=bak",
                   "watchdog=auto-rollback failed: a previous run was already rolled back and the install "
                   "still crashed on launch. Manual reinstall required. Previous binary at " + failed,
                   "done"}));
  EXPECT_TRUE(read(exe_).ends_with("TALVEX-BAK-MARK!"));
}

TEST_F(Install, ALaterCrashOfAHealthyBuildIsNoReasonToGoBack) {
  make_backup();
  EXPECT_EQ(run("confirm-crash", 3), (Lines{"build=new"}));
  EXPECT_FALSE(has(".bak")) << "a successful start retires the backup";
  EXPECT_EQ(run("clean", 0), (Lines{"build=new", "done"}));
  EXPECT_FALSE(has(".failed"));
}

TEST_F(Install, AGoodStartAfterARollbackClearsTheRollbackState) {
  const Lines rolled_back{
      "build=new", "build=bak",
      "status=last update swap failed at 'auto-rollback': previous launch crashed; rolled back to prior binary",
      "done"};
  make_backup();
  EXPECT_EQ(run("crash", 3), (Lines{"build=new"}));
  EXPECT_EQ(run("clean", 0), rolled_back);
  // The restored build starts well, then exits uncleanly much later: no reinstall notice.
  EXPECT_EQ(run("confirm-crash", 3), (Lines{"build=bak"}));
  EXPECT_FALSE(has(".failed"));
  EXPECT_EQ(run("clean", 0), (Lines{"build=bak", "done"}));

  // The next swap that crashes on launch is rolled back again.
  fs::rename(exe_, bak_);
  fs::copy_file(TALVEX_WATCHDOG_PROBE, exe_);
  EXPECT_EQ(run("crash", 3), (Lines{"build=new"}));
  EXPECT_EQ(run("clean", 0), rolled_back);
}

}  // namespace
}  // namespace talvex::app
