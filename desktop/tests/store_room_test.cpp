// The program started while the disk or the quota that holds its store is full. Where the store
// cannot open (a first start on a full disk, which must write the store's tables; a store under
// a full quota, whose log cannot be made) the window says which is full and how much to free,
// and once there is room the store opens with no restart, on the screen a start with room opens
// on, and the unlock writes what an earlier run kept in the file of pending changes. A quit and a
// kill while it waits leave the store and that file as they were, for the next start. A store
// already on a full disk opens (its log index is in memory, its empty log takes no room): the
// unlock's writes wait in that file as any failed write, and are made once room returns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <array>
#include <map>
#include <optional>

#include "child_process.hpp"
#include "talvex/app/events/kept_jobs.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/pending_file.hpp"
#include "talvex/testing/btrfs_quota.hpp"
#include "talvex/testing/small_disk.hpp"
#include "talvex/testing/temp_dir.hpp"

namespace talvex::app {
namespace {

namespace fs = std::filesystem;
using talvex::testing::Child;
using talvex::testing::TempDir;

// The probe's key=value lines as they come, the latest value of each key.
struct Probe {
  Child child;
  std::map<std::string, std::string> values;
  std::string seen;

  explicit Probe(bool hold) : child(start(hold)) {}
  static Child start(bool hold) {
    if (hold) {
      ::setenv("PROBE_HOLD", "1", 1);
    } else {
      ::unsetenv("PROBE_HOLD");
    }
    return Child({TALVEX_RUN_PROBE}, /*merge_stderr=*/true);
  }
  // Reads until `key` has been said as `value` (any value when empty); false when the output
  // ends or stalls first.
  bool until(const std::string& key, const std::string& value = "") {
    while (auto line = child.read_line(std::chrono::seconds(60))) {
      seen += *line + "\n";
      const auto eq = line->find('=');
      if (eq == std::string::npos || line->find(' ') < eq) continue;
      const std::string k = line->substr(0, eq);
      values[k] = line->substr(eq + 1);
      if (k == key && (value.empty() || values[k] == value)) return true;
    }
    return false;
  }
  // `key` is `value` now, or is said so before the output ends or stalls.
  bool is(const std::string& key, const std::string& value) { return values[key] == value || until(key, value); }
  // To its end: the status it ended with.
  int end() {
    while (auto line = child.read_line(std::chrono::seconds(60))) seen += *line + "\n";
    return child.wait();
  }
};

// A first start on a full disk, or a store there already under a full quota.
enum class Full { disk, quota };
enum class Wait { room_returns, quit, kill };

struct Case {
  Full full;
  Wait end;
  const char* name;
};

class StoreRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing leaves the machine: the relay is a closed port on loopback.
    ::setenv("TALVEX_RELAY", "http://127.0.0.1:9", 1);
    ::setenv("PROBE_PASSPHRASE", "pass phrase", 1);
    ::setenv("XDG_DATA_HOME", (home_.path() / "share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    for (const char* var : {"TALVEX_LOG", "TALVEX_UI_DEBUG", "TALVEX_FORCE_MOBILE", "TALVEX_RELEASE_PEER",
                            "TALVEX_ZERO_PEER", "TALVEX_NAME_PEER", "PROBE_SCREENSHOT", "PROBE_EXIT_STATUS"}) {
      ::unsetenv(var);
    }
  }
  void TearDown() override {
    for (const char* var : {"PROBE_HOLD", "PROBE_PASSPHRASE", "TALVEX_RELAY", "TALVEX_DATA_DIR"}) ::unsetenv(var);
  }

  // A store with a rename an earlier run kept while writes failed, in the file beside it.
  void store_with_a_kept_rename(const fs::path& store) {
    fs::create_directories(store.parent_path());
    auto db = storage::open_db_at(store);
    ASSERT_TRUE(db.has_value()) << db.error().full();
    auto created = storage::create_identity(*db, "pass phrase");
    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE(storage::accept_request(*db, ned_, "Ned"));
    auto pending = storage::PendingFile::open(store.string() + "-pending");
    ASSERT_TRUE(pending.has_value());
    const auto record = seal_kept_job(created->at_rest_key, store_job::Rename{ned_, "Nora"});
    ASSERT_TRUE(record.has_value());
    ASSERT_TRUE(pending->append(*record) && pending->sync());
  }
  // Ned's name in the store, or what kept it from being read.
  std::string neds_name(const fs::path& store) {
    auto db = storage::open_db_at(store);
    if (!db) return db.error().full();
    auto row = storage::get_friend(*db, ned_);
    return row && *row ? (*row)->name : "no Ned";
  }

  TempDir home_;
  fs::path runtime_ = home_.path() / "runtime";
  const EndpointId ned_ = storage::IdentityKey::from_seed(std::array<std::uint8_t, 32>{4}).public_key();
};

// The room a test's filler takes, given back.
void give_room_back(const fs::path& folder) {
  fs::remove(folder / "filler");
  // btrfs gives a quota's room back as its transaction commits.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::syncfs(fd);
  ::close(fd);
}

class StoreRoom : public StoreRoomTest, public ::testing::WithParamInterface<Case> {};

TEST_P(StoreRoom, TheWindowSaysWhyAndTheStoreOpensOnceThereIsRoom) {
  const Case c = GetParam();
  const fs::path mount = home_.path() / "disk";
  fs::create_directories(mount);
  std::optional<talvex::testing::DiskHere> disk;
  std::optional<talvex::testing::BtrfsQuota> quota;
  fs::path folder;
  if (c.full == Full::disk) {
    disk.emplace(mount, "tmpfs", "size=" + std::to_string(4 << 20));
    if (!disk->mounted()) GTEST_SKIP() << "no mount namespace for a small disk here";
    folder = mount;
  } else {
    quota.emplace(mount, 4 << 20);
    if (!quota->made()) GTEST_SKIP() << "no btrfs quota group: " << quota->why_not();
    folder = quota->path();
  }
  const fs::path data = folder / "data";
  const fs::path store = data / storage::kDbFileName;
  ::setenv("TALVEX_DATA_DIR", data.c_str(), 1);
  if (c.full == Full::quota) {
    store_with_a_kept_rename(store);
  } else {
    fs::create_directories(data);
  }
  talvex::testing::fill_up(folder / "filler");
  const auto room_back = [&] { give_room_back(folder); };
  // A first start opens on the welcome, a store with an account on its unlock and then the rest.
  const std::string first_screen = c.full == Full::disk ? "0" : "4";
  const auto unlocked = [&](Probe& p) { return c.full == Full::disk || p.until("screen", "5"); };

  Probe probe(/*hold=*/true);
  ASSERT_TRUE(probe.until("shown_problem")) << probe.seen;
  EXPECT_EQ(probe.values["screen"], "6");
  // At a first start the file of pending changes is not there yet and its room is missing too;
  // under the quota it holds its room already, and the store's files are what is missing.
  const std::string why = c.full == Full::disk ? "the disk is full.\\nFree at least 1.4 MB on it."
                                               : "the disk quota is full.\\nFree at least 0.3 MB within the quota.";
  EXPECT_EQ(probe.values["store_problem"], "The store " + store.string() + " cannot be used: " + why +
                                               " Opening it is tried again every few seconds.\\nNothing was changed.");
  EXPECT_EQ(probe.values["shown_problem"], probe.values["store_problem"]) << "the screen shows another text";

  switch (c.end) {
    case Wait::room_returns:
      room_back();
      ASSERT_TRUE(probe.until("screen", first_screen)) << "the store never opened\n" << probe.seen;
      ASSERT_TRUE(unlocked(probe)) << "no unlock\n" << probe.seen;
      probe.child.signal(SIGTERM);
      EXPECT_EQ(probe.end(), 0) << probe.seen;
      break;
    case Wait::quit:
      probe.child.signal(SIGTERM);
      EXPECT_EQ(probe.end(), 0) << probe.seen;
      EXPECT_NE(probe.seen.find("run ended\nsentinel=0"), std::string::npos) << probe.seen;
      room_back();
      break;
    case Wait::kill:
      probe.child.signal(SIGKILL);
      EXPECT_EQ(probe.end(), -SIGKILL);
      room_back();
      break;
  }
  if (c.end != Wait::room_returns) {
    Probe next(/*hold=*/true);
    ASSERT_TRUE(next.until("screen")) << next.seen;
    EXPECT_EQ(next.values["screen"], first_screen) << "the next start does not open the store\n" << next.seen;
    ASSERT_TRUE(unlocked(next)) << "no unlock\n" << next.seen;
    next.child.signal(SIGTERM);
    EXPECT_EQ(next.end(), 0) << next.seen;
  }
  if (c.full == Full::quota) {
    EXPECT_EQ(neds_name(store), "Nora") << "the kept rename was not written";
  }
}

TEST_F(StoreRoomTest, AStoreOnAFullDiskOpensAndWhatItCannotWriteWaitsForRoom) {
  const fs::path folder = home_.path() / "disk";
  fs::create_directories(folder);
  talvex::testing::DiskHere disk(folder, "tmpfs", "size=" + std::to_string(4 << 20));
  if (!disk.mounted()) GTEST_SKIP() << "no mount namespace for a small disk here";
  const fs::path data = folder / "data";
  const fs::path store = data / storage::kDbFileName;
  ::setenv("TALVEX_DATA_DIR", data.c_str(), 1);
  store_with_a_kept_rename(store);
  talvex::testing::fill_up(folder / "filler");

  Probe probe(/*hold=*/true);
  ASSERT_TRUE(probe.until("screen")) << probe.seen;
  EXPECT_EQ(probe.values["screen"], "4") << probe.seen;
  ASSERT_TRUE(probe.is("screen", "5")) << "no unlock\n" << probe.seen;
  // The floor's word tells the failed writes: the disk is almost full.
  ASSERT_TRUE(probe.is("room_low", "1")) << probe.seen;
  ASSERT_TRUE(probe.is("writes_failing", "1")) << "the kept rename was written\n" << probe.seen;
  EXPECT_EQ(probe.values["store_problem"], "");
  give_room_back(folder);
  ASSERT_TRUE(probe.is("writes_failing", "0")) << probe.seen;
  EXPECT_EQ(probe.values["screen"], "5") << probe.seen;
  probe.child.signal(SIGTERM);
  EXPECT_EQ(probe.end(), 0) << probe.seen;
  EXPECT_EQ(neds_name(store), "Nora") << "the kept rename was not written";
}

INSTANTIATE_TEST_SUITE_P(
    FullDiskOrQuota, StoreRoom,
    ::testing::Values(Case{Full::disk, Wait::room_returns, "DiskRoomReturns"}, Case{Full::disk, Wait::quit, "DiskQuit"},
                      Case{Full::disk, Wait::kill, "DiskKill"},
                      Case{Full::quota, Wait::room_returns, "QuotaRoomReturns"},
                      Case{Full::quota, Wait::quit, "QuotaQuit"}, Case{Full::quota, Wait::kill, "QuotaKill"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvex::app
