#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "child_process.hpp"
#include "talvex/desktop/desktop_entry.hpp"
#include "talvex/desktop/single_instance.hpp"
#include "talvex/testing/small_disk.hpp"
#include "talvex/testing/temp_dir.hpp"

namespace talvex::desktop {
namespace {

namespace fs = std::filesystem;
using talvex::testing::Child;
using talvex::testing::comes_to_sleep;
using talvex::testing::TempDir;

// The entry's output: its own log lines (time stamp first) and the stand-in core's lines.
struct Output {
  Child& child;
  std::vector<std::string> log;
  std::optional<std::string> next() {
    while (auto line = child.read_line()) {
      if (!line->empty() && std::isdigit(static_cast<unsigned char>((*line)[0]))) {
        log.push_back(*line);
        continue;
      }
      return line;
    }
    return std::nullopt;
  }
  void drain() {
    while (next()) {
    }
  }
  bool logged(std::string_view text) const {
    for (const auto& l : log) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

class Entry : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TALVEX_DATA_DIR", data_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_.path() / "share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    ::unsetenv("TALVEX_LOG");
    ::unsetenv("PROBE_RUN_FAILS");
    ::unsetenv("PROBE_STORE_OPENS_WITH");
  }
  TempDir home_;
  fs::path data_ = home_.path() / "data";
  fs::path runtime_ = home_.path() / "runtime";
};

TEST_F(Entry, FirstInstanceServesLaterOnesUntilTerminated) {
  Child first({TALVEX_ENTRY_PROBE, "--whatever", "talvex://add/@from-command-line", "talvex://add/@second"});
  Output out{first};
  // A link shows the window with its add-friend form.
  EXPECT_EQ(out.next(), "window shown");
  EXPECT_EQ(out.next(), "ready");
  EXPECT_EQ(out.next(), "add_friend_input=@from-command-line");

  // Listening, logging to the data directory.
  EXPECT_TRUE(fs::exists(invite_port_path(data_)));
  EXPECT_TRUE(fs::exists(data_ / "logs"));

  {
    Child second({TALVEX_ENTRY_PROBE, "talvex://add/%40pine"});
    Output second_out{second};
    second_out.drain();
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(second_out.logged("talvex-desktop: forwarded invite link to running instance"));
    EXPECT_TRUE(second_out.logged("talvex-desktop: another instance is already running, exiting"));
  }
  EXPECT_EQ(out.next(), "window shown");
  EXPECT_EQ(out.next(), "add_friend_input=@pine");
  {
    // Without a link, a later start asks the running instance to show its (hidden) window.
    Child bare({TALVEX_ENTRY_PROBE});
    Output bare_out{bare};
    bare_out.drain();
    EXPECT_EQ(bare.wait(), 0);
    EXPECT_FALSE(bare_out.logged("forward"));
    EXPECT_TRUE(bare_out.logged("talvex-desktop: asked the running instance to show its window"));
    EXPECT_TRUE(bare_out.logged("talvex-desktop: another instance is already running, exiting"));
  }
  EXPECT_EQ(out.next(), "window shown");

  first.signal(SIGTERM);
  EXPECT_EQ(out.next(), "loop ended");
  EXPECT_EQ(first.wait(), 0);
  EXPECT_TRUE(out.logged("layout-independent keyboard shortcuts enabled"));
  EXPECT_TRUE(out.logged("tray icon disabled: build tray icon: "));  // no tray offscreen
  // Registered with the desktop: a thread of the lowest priority writes the entry, and the
  // program waits for it before it ends.
  std::ifstream entry(desktop_entry_path(*xdg_dirs()));
  std::stringstream entry_text;
  entry_text << entry.rdbuf();
  EXPECT_NE(entry_text.str().find(std::string("Exec=\"") + TALVEX_ENTRY_PROBE + "\" %u"), std::string::npos);

  // The lock went with it: the next start is a first instance again.
  auto lock = acquire_instance_lock(data_);
  ASSERT_TRUE(lock.has_value());
  EXPECT_TRUE(lock->has_value());
}

TEST_F(Entry, AFailedRunEndsWithStatusOne) {
  ::setenv("PROBE_RUN_FAILS", "1", 1);
  Child child({TALVEX_ENTRY_PROBE}, /*merge_stderr=*/true);
  Output out{child};
  EXPECT_EQ(out.next(), "Error: open db: disk full");
  EXPECT_EQ(child.wait(), 1);
}

TEST_F(Entry, ADataDirectoryThatCannotBeUsedOnlyCostsTheLock) {
  fs::create_directories(home_.path());
  std::ofstream(home_.path() / "file") << "x";
  ::setenv("TALVEX_DATA_DIR", (home_.path() / "file" / "data").c_str(), 1);
  Child child({TALVEX_ENTRY_PROBE});
  Output out{child};
  EXPECT_EQ(out.next(), "ready");
  child.signal(SIGINT);
  EXPECT_EQ(out.next(), "loop ended");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(out.logged("single-instance check failed, continuing anyway: create single-instance lock: "));
  EXPECT_TRUE(out.logged("invite IPC listener disabled: write invite-ipc.port: "));
}

// Where the listener cannot start before the store is open (on a full disk its port file cannot be
// written), a later instance's link waits for it, and it starts once the store is open.
TEST_F(Entry, ALinkHandedBeforeTheStoreOpensWaitsForTheListener) {
  fs::create_directories(data_);
  talvex::testing::DiskHere disk(data_, "tmpfs", "size=" + std::to_string(1 << 20));
  if (!disk.mounted()) GTEST_SKIP() << "no mount namespace for a small disk here";
  talvex::testing::fill_up(data_ / "filler");
  const fs::path store_opens = home_.path() / "store-opens";
  ::setenv("PROBE_STORE_OPENS_WITH", store_opens.c_str(), 1);
  Child first({TALVEX_ENTRY_PROBE});
  Output out{first};
  EXPECT_EQ(out.next(), "ready");
  EXPECT_TRUE(out.logged("invite IPC listener not started yet: write invite-ipc.port: "));
  EXPECT_TRUE(out.logged("No space left on device; tried again once the store is open"));

  Child second({TALVEX_ENTRY_PROBE, "talvex://add/@early"});
  // Once it has found no port file, it waits for one.
  ASSERT_TRUE(comes_to_sleep(second.pid()));
  fs::remove(data_ / "filler");
  std::ofstream(store_opens) << "";
  EXPECT_EQ(out.next(), "store open");
  Output second_out{second};
  second_out.drain();
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(second_out.logged("talvex-desktop: forwarded invite link to running instance"));
  EXPECT_EQ(out.next(), "window shown");
  EXPECT_EQ(out.next(), "add_friend_input=@early");
  EXPECT_TRUE(out.logged("invite IPC listener started once the store was open"));

  first.signal(SIGTERM);
  EXPECT_EQ(out.next(), "loop ended");
  EXPECT_EQ(first.wait(), 0);
}

}  // namespace
}  // namespace talvex::desktop
