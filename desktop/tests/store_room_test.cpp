// The program started while the disk or the quota that holds its store is full. Where the store
// cannot open (a first start on a full disk, which must write the store's tables; a store under
// a full quota, whose log cannot be made) the window says which is full and how much to free,
// and once there is room the store opens with no restart, on the screen a start with room opens
// on, and the unlock writes what an earlier run kept in the file of pending changes. A quit and a
// kill while it waits leave the store and that file as they were, for the next start. A store
// already on a full disk opens (its log index is in memory, its empty log takes no room): the
// unlock's writes wait in that file as any failed write, and are made once room returns. A store
// another program holds waits for it as for room. Nothing goes online before the store is open,
// and the link hand-off listens once it is.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "child_process.hpp"
#include "talvex/app/events/kept_jobs.hpp"
#include "talvex/app/events/update_tasks.hpp"
#include "talvex/app/run/store_wait.hpp"
#include "talvex/desktop/single_instance.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/update_client/client.hpp"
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

  explicit Probe(bool hold, const std::vector<std::string>& args = {}) : child(start(hold, args)) {}
  static Child start(bool hold, const std::vector<std::string>& args) {
    if (hold) {
      ::setenv("PROBE_HOLD", "1", 1);
    } else {
      ::unsetenv("PROBE_HOLD");
    }
    std::vector<std::string> argv{TALVEX_RUN_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    return Child(argv, /*merge_stderr=*/true);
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
  // Reads until a line holds `text`; false when the output ends or stalls first.
  bool said(const std::string& text) {
    while (auto line = child.read_line(std::chrono::seconds(60))) {
      seen += *line + "\n";
      if (line->find(text) != std::string::npos) return true;
    }
    return false;
  }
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
    for (const char* var :
         {"PROBE_HOLD", "PROBE_PASSPHRASE", "TALVEX_RELAY", "TALVEX_DATA_DIR", "TALVEX_RELEASE_PEER", "TALVEX_LOG"}) {
      ::unsetenv(var);
    }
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

  // A 4 MiB disk of its own holding the data folder, with a store that kept a rename; none where
  // no disk can be made here.
  std::unique_ptr<talvex::testing::DiskHere> disk_with_a_store() {
    fs::create_directories(disk_folder_);
    auto disk = std::make_unique<talvex::testing::DiskHere>(disk_folder_, "tmpfs", "size=" + std::to_string(4 << 20));
    if (!disk->mounted()) return nullptr;
    ::setenv("TALVEX_DATA_DIR", (disk_folder_ / "data").c_str(), 1);
    store_with_a_kept_rename(disk_store_);
    return disk;
  }

  TempDir home_;
  fs::path runtime_ = home_.path() / "runtime";
  const fs::path disk_folder_ = home_.path() / "disk";
  const fs::path disk_store_ = disk_folder_ / "data" / storage::kDbFileName;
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
  const auto disk = disk_with_a_store();
  if (!disk) GTEST_SKIP() << "no mount namespace for a small disk here";
  const fs::path& folder = disk_folder_;
  const fs::path& store = disk_store_;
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

// A relay on loopback that only counts who came: TCP connections and UDP datagrams on its port.
// The release peer and the directory are reached through the relay.
class CountingRelay {
 public:
  CountingRelay() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t len = sizeof addr;
    if (::bind(tcp_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(tcp_, 16) != 0 ||
        ::getsockname(tcp_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (::bind(udp_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::pipe(stop_) != 0) return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CountingRelay() {
    if (thread_.joinable()) {
      [[maybe_unused]] const auto n = ::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {tcp_, udp_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  CountingRelay(const CountingRelay&) = delete;
  CountingRelay& operator=(const CountingRelay&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int comers() {
    std::lock_guard lock(mutex_);
    return comers_;
  }
  // True once someone has come; false when nobody does within a minute.
  bool someone_came() {
    std::unique_lock lock(mutex_);
    return came_.wait_for(lock, std::chrono::seconds(60), [this] { return comers_ > 0; });
  }

 private:
  void serve() {
    for (;;) {
      std::array<pollfd, 3> fds{pollfd{tcp_, POLLIN, 0}, pollfd{udp_, POLLIN, 0}, pollfd{stop_[0], POLLIN, 0}};
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[2].revents != 0) return;
      if (fds[0].revents != 0) {
        const int conn = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn >= 0) ::close(conn);
      }
      if (fds[1].revents != 0) {
        char buf[2048];
        [[maybe_unused]] const auto n = ::recv(udp_, buf, sizeof buf, 0);
      }
      std::lock_guard lock(mutex_);
      ++comers_;
      came_.notify_all();
    }
  }

  int tcp_ = -1;
  int udp_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable came_;
  int comers_ = 0;
  std::thread thread_;
};

// The tries of the store's open a test waits for, so that the first update check would have
// gone online meanwhile if it did not wait for the store: it asks after the loop's first delay
// and a random pause of up to half a minute.
int tries_past_the_first_update_check() {
  return static_cast<int>((UpdateLoopTiming{}.first_delay + update_client::kGossipJitterMax) / kStoreRetry) + 2;
}

// Another program with a read on the store (a database browser, say): a plain SQLite connection
// in a read transaction. Its lock is this process's, the program's a process of its own.
struct ReadHolder {
  sqlite3* db = nullptr;
  explicit ReadHolder(const fs::path& store) {
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN; SELECT count(*) FROM me;", nullptr, nullptr, nullptr) != SQLITE_OK) {
      close();
    }
  }
  ~ReadHolder() { close(); }
  bool holds() const { return db != nullptr; }
  void close() {
    sqlite3_close_v2(db);
    db = nullptr;
  }
};

TEST_F(StoreRoomTest, AStoreAnotherProgramHoldsOpensOnceItClosesAndNothingGoesOnlineBefore) {
  const fs::path data = home_.path() / "data";
  const fs::path store = data / storage::kDbFileName;
  ::setenv("TALVEX_DATA_DIR", data.c_str(), 1);
  store_with_a_kept_rename(store);
  CountingRelay relay;
  ::setenv("TALVEX_RELAY", relay.url().c_str(), 1);
  // The update check would ask the release peer as soon as it runs.
  ::setenv("TALVEX_RELEASE_PEER", records::endpoint_id_hex(ned_).c_str(), 1);
  // Each try of the open is a trace line.
  ::setenv("TALVEX_LOG", "info,talvex_core=trace", 1);
  ReadHolder holder(store);
  ASSERT_TRUE(holder.holds());

  Probe probe(/*hold=*/true);
  ASSERT_TRUE(probe.until("shown_problem")) << probe.seen;
  EXPECT_EQ(probe.values["screen"], "6");
  EXPECT_EQ(probe.values["store_problem"], "The store " + store.string() +
                                               " cannot be used: another program has the store open: close it; "
                                               "opening is tried again every few seconds.\\nNothing was changed.");
  EXPECT_EQ(probe.values["shown_problem"], probe.values["store_problem"]) << "the screen shows another text";
  const int tries = tries_past_the_first_update_check();
  ASSERT_TRUE(probe.said("still waits for the other program to close it (try " + std::to_string(tries) + ")"))
      << probe.seen;
  EXPECT_EQ(relay.comers(), 0) << "online before the store is open";
  EXPECT_EQ(probe.seen.find("no such table"), std::string::npos) << probe.seen;

  holder.close();
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(probe.until("screen", "4")) << "the store never opened\n" << probe.seen;
  const auto opened = std::chrono::steady_clock::now();
  std::cout << "opened " << std::chrono::duration_cast<std::chrono::milliseconds>(opened - closed).count()
            << " ms after the other program closed the store (tries every " << kStoreRetry.count() << " ms)\n";
  ASSERT_TRUE(probe.is("screen", "5")) << "no unlock\n" << probe.seen;
  EXPECT_TRUE(relay.someone_came()) << "the unlock does not go online either: nothing was shown";
  probe.child.signal(SIGTERM);
  EXPECT_EQ(probe.end(), 0) << probe.seen;
  EXPECT_EQ(neds_name(store), "Nora") << "the kept rename was not written";
}

// What a later start with `link` says; it ends at once (or after its wait for the listener).
std::string second_instance(const char* link) {
  Child later({TALVEX_RUN_PROBE, link}, /*merge_stderr=*/true);
  std::string said;
  while (auto line = later.read_line()) said += *line + "\n";
  EXPECT_EQ(later.wait(), 0) << said;
  return said;
}

// A store that must be written to open: one of an earlier version, in the journal mode it had.
void in_an_earlier_journal_mode(const fs::path& store) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(db);
}

TEST_F(StoreRoomTest, ALinkHandedWhileTheStoreWaitsForRoomIsRefusedAndOneAfterReachesTheWindow) {
  const auto disk = disk_with_a_store();
  if (!disk) GTEST_SKIP() << "no mount namespace for a small disk here";
  const fs::path& folder = disk_folder_;
  const fs::path& store = disk_store_;
  in_an_earlier_journal_mode(store);
  CountingRelay relay;
  ::setenv("TALVEX_RELAY", relay.url().c_str(), 1);
  ::setenv("TALVEX_RELEASE_PEER", records::endpoint_id_hex(ned_).c_str(), 1);
  // Each try of the open is a trace line.
  ::setenv("TALVEX_LOG", "info,talvex_core=trace", 1);
  talvex::testing::fill_up(folder / "filler");

  Probe probe(/*hold=*/true);
  ASSERT_TRUE(probe.until("shown_problem")) << probe.seen;
  EXPECT_NE(probe.values["store_problem"].find("cannot be used: the disk is full."), std::string::npos)
      << probe.values["store_problem"];
  const std::string early = second_instance("talvex://add/@early");
  EXPECT_NE(early.find("could not forward invite to running instance: the running instance takes no links until "
                       "its store can be used (its window says why not); the link was not opened: open it again "
                       "once Talvex can use its store"),
            std::string::npos)
      << early;
  const int tries = tries_past_the_first_update_check();
  ASSERT_TRUE(probe.said("still waits for room (try " + std::to_string(tries) + ")")) << probe.seen;
  EXPECT_EQ(relay.comers(), 0) << "online before the store is open";
  EXPECT_EQ(probe.seen.find("no such table"), std::string::npos) << probe.seen;

  give_room_back(folder);
  ASSERT_TRUE(probe.until("screen", "4")) << "the store never opened\n" << probe.seen;
  ASSERT_TRUE(probe.is("screen", "5")) << "no unlock\n" << probe.seen;
  EXPECT_NE(probe.seen.find("invite IPC listener started once the store was open"), std::string::npos)
      << probe.seen;
  const std::string late = second_instance("talvex://add/@late");
  EXPECT_NE(late.find("forwarded invite link to running instance"), std::string::npos) << late;
  ASSERT_TRUE(probe.until("add_friend_input", "@late")) << probe.seen;
  probe.child.signal(SIGTERM);
  EXPECT_EQ(probe.end(), 0) << probe.seen;
  EXPECT_EQ(neds_name(store), "Nora") << "the kept rename was not written";
}

// A quit or a kill while the start waits: for another program to let go of the store, or for
// room while a later start waits to hand its link over. The store opens at the next start with
// what an earlier run kept, no port of an ended run is left for a later start to send its link
// to, and the waiting link is opened: the later start goes on in the ended one's place.
enum class Awaits { the_holder, room_with_a_link_waiting };
struct EndCase {
  Awaits awaits;
  int signal;
  const char* name;
};
class EndWhileWaiting : public StoreRoomTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndWhileWaiting, LeavesNothingBehindAndLosesNoLink) {
  const EndCase c = GetParam();
  const bool held = c.awaits == Awaits::the_holder;
  std::unique_ptr<talvex::testing::DiskHere> disk;
  std::optional<ReadHolder> holder;
  fs::path store;
  if (held) {
    const fs::path data = home_.path() / "data";
    ::setenv("TALVEX_DATA_DIR", data.c_str(), 1);
    store = data / storage::kDbFileName;
    store_with_a_kept_rename(store);
    holder.emplace(store);
    ASSERT_TRUE(holder->holds());
  } else {
    disk = disk_with_a_store();
    if (!disk) GTEST_SKIP() << "no mount namespace for a small disk here";
    store = disk_store_;
    in_an_earlier_journal_mode(store);
    talvex::testing::fill_up(disk_folder_ / "filler");
  }
  const fs::path port_file = desktop::invite_port_path(store.parent_path());

  Probe first(/*hold=*/true);
  ASSERT_TRUE(first.until("shown_problem")) << first.seen;
  EXPECT_NE(first.values["store_problem"].find(held ? "another program has the store open" : "the disk is full"),
            std::string::npos)
      << first.values["store_problem"];
  std::optional<Probe> later;
  if (!held) {
    later.emplace(/*hold=*/true, std::vector<std::string>{"talvex://add/@waiting"});
    // Once it has found no port file, it waits for one.
    ASSERT_TRUE(talvex::testing::comes_to_sleep(later->child.pid())) << later->end() << later->seen;
  }
  first.child.signal(c.signal);
  EXPECT_EQ(first.end(), c.signal == SIGTERM ? 0 : -SIGKILL) << first.seen;
  if (c.signal == SIGTERM) {
    EXPECT_NE(first.seen.find("run ended\nsentinel=0"), std::string::npos) << first.seen;
    EXPECT_FALSE(fs::exists(port_file)) << "the ended run's port is left";
  }
  if (held) {
    holder->close();
  } else {
    give_room_back(disk_folder_);
  }

  std::optional<Probe> fresh;
  if (!later) fresh.emplace(/*hold=*/true);
  Probe& next = later ? *later : *fresh;
  ASSERT_TRUE(next.until("screen", "4")) << "the store does not open at the next start\n" << next.seen;
  ASSERT_TRUE(next.is("screen", "5")) << "no unlock\n" << next.seen;
  if (later) {
    EXPECT_NE(next.seen.find("the running instance ended before it took this start's request; going on in its place"),
              std::string::npos)
        << next.seen;
    EXPECT_TRUE(next.is("add_friend_input", "@waiting")) << "the waiting link was lost\n" << next.seen;
  } else {
    const std::string handed = second_instance("talvex://add/@handed");
    EXPECT_NE(handed.find("forwarded invite link to running instance"), std::string::npos) << handed;
    EXPECT_TRUE(next.is("add_friend_input", "@handed")) << next.seen;
  }
  next.child.signal(SIGTERM);
  EXPECT_EQ(next.end(), 0) << next.seen;
  EXPECT_FALSE(fs::exists(port_file)) << "the ended run's port is left";
  EXPECT_EQ(neds_name(store), "Nora") << "the kept rename was not written";
}

INSTANTIATE_TEST_SUITE_P(
    HeldOrLinkWaiting, EndWhileWaiting,
    ::testing::Values(EndCase{Awaits::the_holder, SIGTERM, "HeldQuit"}, EndCase{Awaits::the_holder, SIGKILL, "HeldKill"},
                      EndCase{Awaits::room_with_a_link_waiting, SIGTERM, "LinkWaitingQuit"},
                      EndCase{Awaits::room_with_a_link_waiting, SIGKILL, "LinkWaitingKill"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    FullDiskOrQuota, StoreRoom,
    ::testing::Values(Case{Full::disk, Wait::room_returns, "DiskRoomReturns"}, Case{Full::disk, Wait::quit, "DiskQuit"},
                      Case{Full::disk, Wait::kill, "DiskKill"},
                      Case{Full::quota, Wait::room_returns, "QuotaRoomReturns"},
                      Case{Full::quota, Wait::quit, "QuotaQuit"}, Case{Full::quota, Wait::kill, "QuotaKill"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvex::app
