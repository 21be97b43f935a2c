#include "talvex/app/boot_watchdog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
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

// A kill at each file step of the rollback, right before the step: <exe> is always a whole
// build, and the next start finishes the rollback, and the restored build, the one the user
// sees, shows the notice. A start that goes on with a rollback has taken the notice off the
// disk already: killed before it writes the notice anew, the start after it still shows it.
TEST_F(Install, AKillAtAnyStepOfTheRollbackLeavesAProgramThatStarts) {
  struct Case {
    const char* step;
    bool restored;  // the backup is back in place
  };
  const Case cases[] = {
      {"link failed", false},      {"write status", false},    {"fsync status", false},
      {"rename status", false},    {"sync folder status", false}, {"unlink sentinel", false},
      {"rename restore", false},   {"sync folder rollback", true},
  };
  const std::string rolled_back =
      "status=last update swap failed at 'auto-rollback': previous launch crashed; rolled back to prior binary";
  const auto run_killed_at = [&](const char* step) {
    ::setenv("TALVEX_FAULT_AT", step, 1);
    run("clean", -SIGKILL);
    ::unsetenv("TALVEX_FAULT_AT");
  };
  for (const auto& c : cases) {
    for (const bool resumed_start_killed : {false, true}) {
      if (resumed_start_killed && c.restored) continue;  // nothing left to resume
      const std::string name = std::string(c.step) + (resumed_start_killed ? ", then the next start" : "");
      for (const char* suffix : {"", ".bak", ".failed", ".boot-pending", ".swap-status", ".swap-status.tmp"}) {
        fs::remove(exe_with_suffix(exe_, suffix));
      }
      fs::copy_file(TALVEX_WATCHDOG_PROBE, exe_);
      make_backup();
      EXPECT_EQ(run("crash", 3), (Lines{"build=new"})) << name;

      run_killed_at(c.step);
      ASSERT_TRUE(fs::exists(exe_)) << name;
      EXPECT_EQ(read(exe_).ends_with("TALVEX-BAK-MARK!"), c.restored) << name;
      if (resumed_start_killed) {
        run_killed_at("rename status");
        ASSERT_TRUE(fs::exists(exe_)) << name;
        EXPECT_FALSE(read(exe_).ends_with("TALVEX-BAK-MARK!")) << name;
      }

      // The next start runs the build in place, and that one finishes the rollback.
      const Lines next = run("clean", 0);
      ASSERT_FALSE(next.empty()) << name;
      EXPECT_EQ(next.front(), c.restored ? "build=bak" : "build=new") << name;
      const auto restored = std::find(next.begin(), next.end(), "build=bak");
      EXPECT_NE(restored, next.end()) << name;
      EXPECT_NE(std::find(restored, next.end(), rolled_back), next.end()) << name;
      EXPECT_EQ(next.back(), "done") << name;
      EXPECT_TRUE(read(exe_).ends_with("TALVEX-BAK-MARK!")) << name;
      EXPECT_FALSE(has(".bak")) << name;
      EXPECT_TRUE(has(".failed")) << name;
      EXPECT_FALSE(has(".boot-pending")) << name;
      EXPECT_FALSE(has(".swap-status")) << name;
      EXPECT_FALSE(has(".swap-status.tmp")) << name;
    }
  }
}

// A swap killed before its rename leaves its copy and a backup that is the executable itself:
// the next start removes both and runs on.
TEST_F(Install, TheStartClearsWhatAnInterruptedSwapLeft) {
  const fs::path copy = exe_.string() + ".swap-tmp-x1Y2z3";
  fs::copy_file(TALVEX_WATCHDOG_PROBE, copy);
  fs::create_hard_link(exe_, bak_);
  // The start says what it removed in its log, which the probe prints.
  const Lines lines = run("crash", 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "build=new");
  EXPECT_TRUE(lines[1].ends_with("[warning] removed " + copy.string() + ": left by an interrupted update swap"))
      << lines[1];
  EXPECT_TRUE(lines[2].ends_with("[warning] removed " + bak_.string() +
                                 ": a backup that is the executable itself, left by an interrupted update swap"))
      << lines[2];
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(has(".bak")) << "no rollback to the same build";
  EXPECT_EQ(run("clean", 0), (Lines{"build=new", "done"}));
  EXPECT_FALSE(has(".failed"));
}

}  // namespace
}  // namespace talvex::app
