// The core's start-up sequence in the real program, as a process on a real data directory:
// the first screen, the saved window place, the demo mode, the update settings, the swap
// status, the boot sentinel and a store that cannot be opened.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "child_process.hpp"
#include "x_server.hpp"
#include "talvex/app/boot_watchdog.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/testing/temp_dir.hpp"

namespace talvex::app {
namespace {

namespace fs = std::filesystem;
using talvex::testing::Child;
using talvex::testing::TempDir;

// Registered while statics are initialised, so before the tests run. GoogleTest owns the object,
// and the pointer merely gives the call a place at namespace scope.
const auto* const x_server = ::testing::AddGlobalTestEnvironment(new talvex::testing::XServer);

struct Outcome {
  int status = -1;
  // Keys printed after "run ended" get the prefix "after_", so `sentinel` and `after_sentinel` are
  // two entries. A key printed twice keeps its last value.
  std::map<std::string, std::string> values;  // the probe's key=value lines
  std::vector<std::string> lines;             // everything else
  std::string value(const std::string& key) const {
    auto it = values.find(key);
    // A missing key must differ from an empty value: update_status is expected to be present and
    // empty.
    return it == values.end() ? "<none>" : it->second;
  }
  bool has_line(std::string_view text) const {
    for (const auto& l : lines) {
      // A search within the line, since log lines and error lines carry more text around the part
      // looked for.
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// Runs the probe on a fresh home directory for each test. Settings reach the child through this
// process's environment, which outlives a single test, so SetUp has to put back what an earlier
// one changed.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TALVEX_DATA_DIR", data_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_.path() / "share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    fs::create_directories(runtime_);
    // The XDG rules want the runtime directory open to its owner alone, whatever the umask made of
    // it.
    fs::permissions(runtime_, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    // Left over from an earlier test or from the calling shell, any of these would change what the
    // probe does.
    for (const char* var : {"TALVEX_LOG", "TALVEX_UI_DEBUG", "TALVEX_FORCE_MOBILE", "TALVEX_RELEASE_PEER",
                            "PROBE_SCREENSHOT", "PROBE_EXIT_STATUS"}) {
      ::unsetenv(var);
    }
    // The sentinel lies beside the probe program and not in the temporary home, so a run that
    // broke off would otherwise hand it to the next test.
    fs::remove(exe_with_suffix(TALVEX_RUN_PROBE, ".boot-pending"));
  }

  // Runs the probe to its end: its lines after "run ended" say what start-up left behind.
  static Outcome run_probe(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{TALVEX_RUN_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv, /*merge_stderr=*/true);
    Outcome out;
    bool ended = false;
    while (auto line = child.read_line(std::chrono::seconds(30))) {
      const auto eq = line->find('=');
      // A line that starts with a digit is taken for a log line, so an equals sign in its text
      // does not make it a value.
      const bool log_line = !line->empty() && std::isdigit(static_cast<unsigned char>((*line)[0]));
      if (*line == "run ended") {
        ended = true;
      } else if (!log_line && eq != std::string::npos && line->find(' ') > eq) {
        // A pair has no space before its equals sign. "screen=0" has no space at all, and npos is
        // greater than any index, so it counts; "Error: a=b" has one at index 6 and goes to
        // `lines`.
        out.values[(ended ? "after_" : "") + line->substr(0, eq)] = line->substr(eq + 1);
      } else {
        out.lines.push_back(*line);
      }
    }
    // The loop above ends when the output closes or stays silent for 30 seconds; the status is
    // collected after that.
    out.status = child.wait();
    return out;
  }

  // The caller's block ends the connection's life before the probe starts, so the tests keep these
  // calls in braces of their own.
  storage::Connection open_store() {
    fs::create_directories(data_);
    auto db = storage::open_db_at(data_ / storage::kDbFileName);
    EXPECT_TRUE(db.has_value());
    return std::move(*db);
  }

  static std::string screenshot_path(const std::string& name) {
    // The pictures go to a directory outside the temporary home and so remain after the test.
    fs::create_directories(TALVEX_SCREENSHOT_DIR);
    return (fs::path(TALVEX_SCREENSHOT_DIR) / name).string();
  }

  TempDir home_;
  // Built from home_, as runtime_ is, so both must stay declared after it.
  fs::path data_ = home_.path() / "data";
  fs::path runtime_ = home_.path() / "runtime";
};

TEST_F(Startup, FirstStartOpensWelcomeAndAStoredIdentityOpensUnlock) {
  ::setenv("PROBE_SCREENSHOT", screenshot_path("welcome-screen.png").c_str(), 1);
  const Outcome first = run_probe();
  EXPECT_EQ(first.status, 0);
  // The probe prints the screen as the number of its enum value, so a change in the order of the
  // screens changes the numbers in these tests.
  EXPECT_EQ(first.value("screen"), "0");
  std::cout << "drawn on the " << first.value("platform") << " platform\n";
  // The probe prints an empty value when saving fails, so this also shows that the picture was
  // written.
  EXPECT_EQ(first.value("screenshot"), screenshot_path("welcome-screen.png"));
  EXPECT_EQ(first.value("app_version"), "0.2.13");
  // 16 characters of key id and 12 of suffix make 28.
  EXPECT_EQ(first.value("release_key_id").size(), 16u + std::string(" (TEST KEYS)").size());
  EXPECT_EQ(first.value("custom_title_bar"), "1");
  EXPECT_EQ(first.value("force_mobile"), "0");
  EXPECT_EQ(first.value("release_channel"), "stable");
  EXPECT_EQ(first.value("update_snoozed"), "0");
  EXPECT_EQ(first.value("update_status"), "");
  EXPECT_EQ(first.value("contacts"), "0");
  // The sentinel exists while the program runs and is gone after the orderly end.
  EXPECT_EQ(first.value("sentinel"), "1");
  EXPECT_EQ(first.value("after_sentinel"), "0");
  EXPECT_EQ(first.value("after_tray_slot"), "0");
  EXPECT_TRUE(first.has_line("TALVEX_RELEASE_PEER not set; auto-update will rely on friend gossip only"));
  EXPECT_TRUE(fs::exists(data_ / storage::kDbFileName));
  EXPECT_FALSE(fs::is_empty(data_ / "logs"));

  {
    auto db = open_store();
    ASSERT_TRUE(storage::create_identity(db, "correct horse", storage::KdfParams{1, 8}).has_value());
  }
  ::setenv("PROBE_SCREENSHOT", screenshot_path("unlock-screen.png").c_str(), 1);
  // The same data directory as in the first run, now with an identity in its store: that alone
  // moves the start from screen 0 to screen 4.
  const Outcome second = run_probe();
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.value("screen"), "4");
  EXPECT_EQ(second.value("screenshot"), screenshot_path("unlock-screen.png"));
}

TEST_F(Startup, TheWindowOpensWhereItWasSaved) {
  {
    auto db = open_store();
    ASSERT_TRUE(storage::save_window_state(db, {100, 50, 800, 600}).has_value());
  }
  // The probe multiplies the window's geometry by the device pixel ratio, so saved places count in
  // device pixels. At a ratio of 2 a window of 400 by 300 units still prints 800,600.
  EXPECT_EQ(run_probe().value("geometry"), "100,50,800,600");
}

TEST_F(Startup, UpdateSettingsComeFromTheStore) {
  {
    auto db = open_store();
    ASSERT_TRUE(storage::set_setting(db, "update_channel", "beta").has_value());
    // An hour ahead, so that the time has not passed when the probe reads it.
    ASSERT_TRUE(storage::set_setting(db, "update_snoozed_until",
                                     std::to_string(storage::unix_seconds() + 3600)).has_value());
  }
  const Outcome out = run_probe();
  EXPECT_EQ(out.value("release_channel"), "beta");
  EXPECT_EQ(out.value("update_snoozed"), "1");
}

TEST_F(Startup, DemoModeOpensTheMainScreenOnlyForExactlyOne) {
  ::setenv("TALVEX_UI_DEBUG", "1", 1);
  ::setenv("PROBE_SCREENSHOT", screenshot_path("demo-main-screen.png").c_str(), 1);
  const Outcome demo = run_probe();
  EXPECT_EQ(demo.status, 0);
  EXPECT_EQ(demo.value("screen"), "5");
  EXPECT_EQ(demo.value("contacts"), "5");
  EXPECT_EQ(demo.value("chat_messages"), "8");
  EXPECT_EQ(demo.value("selected_contact"), "0");
  EXPECT_EQ(demo.value("chat_open"), "1");

  ::unsetenv("PROBE_SCREENSHOT");
  ::setenv("TALVEX_UI_DEBUG", "01", 1);
  ::setenv("TALVEX_FORCE_MOBILE", "1", 1);
  // "01" would be 1 if read as a number, so this run shows that the text itself is compared. It
  // also starts on the welcome screen with no contacts, so the demo left nothing in the store.
  const Outcome plain = run_probe();
  EXPECT_EQ(plain.value("screen"), "0");
  EXPECT_EQ(plain.value("contacts"), "0");
  EXPECT_EQ(plain.value("force_mobile"), "1");
}

TEST_F(Startup, TheSwapHelpersReportIsShownOnceAndDeleted) {
  const fs::path status = exe_with_suffix(TALVEX_RUN_PROBE, ".swap-status");
  // The unnamed stream is destroyed at the end of the statement, so the report is complete on disk
  // before the probe starts.
  std::ofstream(status) << R"({"stage":"install","message":"access denied"})";
  const Outcome out = run_probe();
  EXPECT_EQ(out.value("update_status"), "last update swap failed at 'install': access denied");
  EXPECT_FALSE(fs::exists(status));
}

// Said in the window, not only on standard error, and nothing is made in the store's place.
TEST_F(Startup, AStoreThatCannotBeOpenedIsSaidInTheWindow) {
  // A directory with something in it stands where the database file belongs, so it cannot be
  // opened as one, and a plain remove of it would fail too.
  fs::create_directories(data_ / storage::kDbFileName / "in-the-way");
  const Outcome out = run_probe();
  // The program still ends with 0: the problem is shown on a screen of its own and does not break
  // off the start.
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.value("screen"), "6");
  const std::string problem = out.value("store_problem");
  // rfind with position 0 tests the beginning of the text. What follows the colon is the cause,
  // whose wording is left open.
  EXPECT_EQ(problem.rfind("The store " + (data_ / storage::kDbFileName).string() + " cannot be used: ", 0), 0u)
      << problem;
  EXPECT_TRUE(fs::is_directory(data_ / storage::kDbFileName / "in-the-way"));
}

TEST_F(Startup, AnEventLoopThatFailsLeavesTheSentinelForTheNextStart) {
  ::setenv("PROBE_EXIT_STATUS", "3", 1);
  const Outcome out = run_probe();
  ::unsetenv("PROBE_EXIT_STATUS");
  // The loop ended with 3, but the program reports the failed run as its own status 1.
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.value("after_sentinel"), "1");
  EXPECT_TRUE(out.has_line("Error: run event loop: "));
  // The file would outlive this test, as it lies beside the program.
  fs::remove(exe_with_suffix(TALVEX_RUN_PROBE, ".boot-pending"));
}

TEST(Program, TalvexDesktopRunsUntilTerminatedAndEndsInOrder) {
  TempDir home;
  ::setenv("TALVEX_DATA_DIR", (home.path() / "data").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / "share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  ::unsetenv("TALVEX_RELEASE_PEER");
  ::unsetenv("TALVEX_LOG");
  const fs::path sentinel = exe_with_suffix(TALVEX_DESKTOP_PROGRAM, ".boot-pending");
  Child child({TALVEX_DESKTOP_PROGRAM}, /*merge_stderr=*/true);
  bool up = false;
  while (auto line = child.read_line(std::chrono::seconds(30))) {
    // This log line is the sign that start-up has come far enough for SIGTERM to test an orderly
    // end.
    if (line->find("TALVEX_RELEASE_PEER not set") != std::string::npos) {
      up = true;
      break;
    }
  }
  ASSERT_TRUE(up);
  EXPECT_TRUE(fs::exists(sentinel));
  child.signal(SIGTERM);
  // Reads the rest until the output closes, so the program cannot block on a full pipe while it
  // ends.
  while (child.read_line(std::chrono::seconds(30))) {
  }
  // Status 0 shows that the program handled SIGTERM and left its loop, rather than being killed by
  // it.
  EXPECT_EQ(child.wait(), 0);
  EXPECT_FALSE(fs::exists(sentinel));
  EXPECT_TRUE(fs::exists(home.path() / "data" / storage::kDbFileName));
}

}  // namespace
}  // namespace talvex::app
