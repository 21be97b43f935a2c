// The store on a small disk of its own: a friend's flood stops at the disk's floor and waits at
// its sender, the user's own message still goes, the user is told why, and once room comes back
// the flood arrives whole.
#include <fcntl.h>
#include <unistd.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <sqlite3.h>

#include <algorithm>
#include <sstream>

#include <QWindow>

#include "raw_friend.hpp"
#include "talvex/app/events/disk_floor.hpp"
#include "talvex/app/events/disk_notice.hpp"
#include "talvex/log.hpp"
#include "talvex/net/session_credit.hpp"
#include "talvex/testing/small_disk.hpp"
#include "talvex/testing/temp_dir.hpp"
#include "toast_log.hpp"

namespace talvex::app {
namespace {

using namespace std::chrono_literals;
using testing::RawFriend;
using testing::frame_of;
using testing::run_ui_until;
namespace fs = std::filesystem;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kDiskBytes = 48 * kMiB;
// A floor of a third of the disk, read again quickly: the test waits for room to come back.
const DiskFloorSettings kFloor{16 * kMiB, 0.0, 10 * kMiB, 50ms};

fs::path made(const fs::path& folder) {
  fs::create_directory(folder);
  return folder;
}

// Made before the store is opened on it.
struct OnSmallDisk {
  talvex::testing::TempDir disk_dir;
  talvex::testing::DiskHere disk{made(disk_dir.path() / "disk"), "tmpfs", "size=" + std::to_string(kDiskBytes)};
};

class DiskFloorTest : public OnSmallDisk, public testing::FloodFixture {
 protected:
  DiskFloorTest() : FloodFixture(disk.path() / "talvex.sqlite") {}
  void SetUp() override {
    if (disk.mounted()) return;
    if (::geteuid() == 0) FAIL() << "root, and yet no small tmpfs could be mounted";
    GTEST_SKIP() << "no mount namespace for a small tmpfs here: not root";
  }
  std::uint64_t free_bytes() { return disk_space_of(disk.path())->free; }
  std::uint64_t log_bytes() { return fs::file_size(disk.path() / "talvex.sqlite-wal"); }
  // Takes all but about `left` of the free space; with 0, every page of it.
  void fill_leaving(std::uint64_t left) {
    const auto free = free_bytes();
    ASSERT_GT(free, left);
    const int fd = ::open((disk.path() / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string page(4096, 'x');
    std::uint64_t written = 0;
    while (written + page.size() <= free - left && ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
      written += page.size();
    }
    ::close(fd);
  }
};

TEST_F(DiskFloorTest, AFloodStopsAtTheFloorAndArrivesOnceThereIsRoom) {
  const auto flood_peer = testing::peer(2);
  const auto other_peer = testing::peer(3);
  add_friend(flood_peer, "Flood");
  add_friend(other_peer, "Other");
  // The window is hidden: the word comes as a desktop notification too.
  QWindow hidden;
  window.window = &hidden;
  Runtime runtime;
  auto network = start_network(runtime, {flood_peer, other_peer});
  auto& updates = ModelUpdates::of(*state, shared);
  const testing::RecordedToasts recorded;
  // The flood's own toasts (one each 10 s) go to the same log.
  const auto notices = [&] {
    auto shown = recorded.log->now();
    std::erase_if(shown, [](const ToastRequest& toast) { return toast.kind != ToastKind::notice; });
    return shown;
  };
  const auto room = updates.writer()->store_room();
  // The program's own floor keeps back a tenth of this small disk, which has more free.
  updates.settle();
  EXPECT_TRUE(room->is_open());
  EXPECT_FALSE(state->room_low());
  updates.writer()->use_floor(kFloor);
  RawFriend flood(runtime, flood_peer);
  RawFriend other(runtime, other_peer);
  other.greet(network->address);
  flood.greet(network->address);
  fill_leaving(kFloor.least + 6 * kMiB);

  flood.start_flood();
  const std::string flooded = "SELECT COUNT(*) FROM messages WHERE " + from(flood);
  ASSERT_TRUE(run_ui_until([&] { return state->toast_text() == room_low_text(); }))
      << count(flooded) << " stored, " << free_bytes() << " bytes free";
  EXPECT_FALSE(room->is_open());
  // The panel's notice, counted by the bell, stays while the floor holds; the status line goes.
  EXPECT_TRUE(state->room_low());
  EXPECT_GE(state->notification_count(), 1);
  state->set_toast_text({});
  ASSERT_TRUE(run_ui_until([&] { return !notices().empty(); }));
  const auto shown = notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Talvex");
  EXPECT_EQ(shown[0].body, room_low_text().toStdString());
  // What the sessions had passed on when the room closed is still stored, and no more: at most
  // a session's credits of messages on their way, some of which may come in later still.
  updates.settle();
  const auto stopped_at = count(flooded);
  const auto on_their_way = stopped_at + static_cast<std::int64_t>(net::kSessionCredits);
  EXPECT_GT(stopped_at, 0);
  // The space is looked at after each batch, but the log is copied into the file on a thread of
  // its own: a copy that lands after the last look goes past the floor unseen, by at most the
  // log's length, which the floor cuts back while below it. Past that, only what was on its way
  // when the room closed: a session's credits of messages at most, each well under 4 KiB stored.
  EXPECT_GE(free_bytes() + log_bytes() + net::kSessionCredits * 4096, kFloor.least) << "far past the floor";
  EXPECT_EQ(acked_not_stored_once(flood), 0u);

  // The user's own message still has the room below the floor.
  const std::string own = "sent below the floor";
  updates.write(store_job::Own{other.id(), net::msg::Chat{501, 1, own, false}});
  ASSERT_TRUE(run_ui_until([&] {
    const auto chats = other.chats();
    return std::find(chats.begin(), chats.end(), own) != chats.end();
  }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE is_self = 1 AND msg_id = 501"), 1);
  updates.settle();
  EXPECT_LE(count(flooded), on_their_way) << "the flood waited at its sender";
  EXPECT_EQ(state->toast_text(), QString()) << "told once";
  EXPECT_TRUE(state->room_low());
  EXPECT_EQ(notices().size(), 1u);

  // Room comes back: the flood is read on, and what it wrote arrives, each message once. It is
  // stopped at the first sign, before it fills the disk to the floor again.
  fs::remove(disk.path() / "filler");
  ASSERT_TRUE(run_ui_until([&] { return !state->room_low(); }));
  ASSERT_TRUE(run_ui_until([&] { return count(flooded) > stopped_at; }));
  ASSERT_TRUE(flood.stop_flood());
  const auto written = static_cast<std::int64_t>(flood.written());
  ASSERT_TRUE(run_ui_until([&] { return count(flooded) == written; })) << [&] {
    const auto ids = stored_ids(flood);
    std::ostringstream o;
    o << count(flooded) << " of " << written << " stored, last " << (ids.empty() ? 0 : ids.rbegin()->first)
      << ", " << flood.acked().size() << " acked, " << (free_bytes() >> 10) << " KiB free, log "
      << (log_bytes() >> 10) << " KiB, room " << (room->is_open() ? "open" : "closed") << ", "
      << room->waiting() << " readers wait, " << updates.writer()->share_waiting() << " bytes of shares wait, backlog "
      << updates.writer()->backlog() << ", room_low " << state->room_low() << "; missing:";
    std::uint64_t shown = 0;
    for (std::uint64_t id = 1; id <= flood.written() && shown < 20; ++id) {
      if (!ids.count(id)) {
        o << ' ' << id;
        ++shown;
      }
    }
    return o.str();
  }();
  const auto stored = stored_ids(flood);
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(written));
  EXPECT_EQ(stored.rbegin()->first, flood.written());
  EXPECT_EQ(acked_not_stored_once(flood), 0u);
}

// A reader of its own on the store, with a snapshot held until it goes: no checkpoint copies
// past that snapshot and the log cannot start again, as when checkpoints fall behind a flood.
class HeldSnapshot {
 public:
  explicit HeldSnapshot(const fs::path& store) {
    EXPECT_EQ(sqlite3_open_v2(store.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN; SELECT COUNT(*) FROM messages;", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~HeldSnapshot() { sqlite3_close_v2(db_); }
  HeldSnapshot(const HeldSnapshot&) = delete;
  HeldSnapshot& operator=(const HeldSnapshot&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

// SQLite keeps the log's longest length on the disk when the log starts again. A floor crossed
// by a log that its checkpoints let grow opens again once the log is copied, and the texts that
// waited meanwhile arrive, each once.
TEST_F(DiskFloorTest, AFloorCrossedByTheStoresOwnLogOpensOnceTheLogIsCopied) {
  const auto early_peer = testing::peer(2);
  const auto waiting_peer = testing::peer(3);
  add_friend(early_peer, "Early");
  add_friend(waiting_peer, "Waiting");
  Runtime runtime;
  auto network = start_network(runtime, {early_peer, waiting_peer});
  auto& updates = ModelUpdates::of(*state, shared);
  const auto room = updates.writer()->store_room();
  updates.writer()->use_floor(kFloor);
  ASSERT_TRUE(run_ui_until([&] { return room->is_open(); }));
  RawFriend waiting(runtime, waiting_peer);
  waiting.greet(network->address);
  // Room enough for the texts themselves many times over, after the floor and its margin.
  fill_leaving(kFloor.least + kFloor.resume_above + 4 * kMiB);

  std::uint64_t id = 0;
  {
    const HeldSnapshot snapshot(disk.path() / "talvex.sqlite");
    // Each text a commit of its own, each adding its pages to the log.
    while (room->is_open() && id < 100000) {
      updates.write(store_job::Incoming{early_peer.id, 1, "text " + std::to_string(++id), id});
      updates.settle();
    }
    ASSERT_FALSE(room->is_open()) << log_bytes() << " bytes of log, " << free_bytes() << " free";
    ASSERT_TRUE(run_ui_until([&] { return state->room_low(); }));
    for (std::uint64_t n = 1; n <= 20; ++n) {
      ASSERT_TRUE(waiting.write(frame_of(net::msg::Chat{n, 1, "waits", false})));
    }
    ASSERT_TRUE(run_ui_until([&] { return updates.writer()->share_waiting() > 0; }));
  }
  const std::string from_waiting = "SELECT COUNT(*) FROM messages WHERE " + from(waiting);
  EXPECT_EQ(count(from_waiting), 0);

  ASSERT_TRUE(run_ui_until([&] { return room->is_open(); }))
      << log_bytes() << " bytes of log, " << free_bytes() << " free";
  ASSERT_TRUE(run_ui_until([&] { return count(from_waiting) == 20; }));
  ASSERT_TRUE(run_ui_until([&] { return waiting.acked().size() == 20; }));
  updates.settle();
  EXPECT_FALSE(state->room_low());
  const auto stored = stored_ids(waiting);
  EXPECT_EQ(stored.size(), 20u);
  EXPECT_TRUE(std::all_of(stored.begin(), stored.end(), [](const auto& s) { return s.second == 1; }));
  EXPECT_EQ(acked_not_stored_once(waiting), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE channel_id = '" + storage::endpoint_id_text(early_peer.id) +
                  "' AND is_self = 0"),
            static_cast<std::int64_t>(id));
}

// Under the floor a friend's acknowledgements are still read, also behind its texts that wait:
// a friend that was online before the crossing and wrote since, and one that comes online after
// it with its address record first, both mark the user's messages delivered. Their texts arrive
// once room comes back, each once; one the friend deleted meanwhile never does.
TEST_F(DiskFloorTest, UnderTheFloorFriendsStillMarkTheUsersMessagesDelivered) {
  const auto early_peer = testing::peer(2);
  const auto late_peer = testing::peer(3);
  add_friend(early_peer, "Early");
  add_friend(late_peer, "Late");
  Runtime runtime;
  auto network = start_network(runtime, {early_peer, late_peer});
  auto& updates = ModelUpdates::of(*state, shared);
  const auto room = updates.writer()->store_room();
  updates.writer()->use_floor(kFloor);
  ASSERT_TRUE(run_ui_until([&] { return room->is_open(); }));
  RawFriend early(runtime, early_peer);
  early.greet(network->address);
  // Written to the friend who is away: they wait in the outbox.
  for (std::uint64_t id : {601, 602, 603}) {
    updates.write(store_job::Own{late_peer.id, net::msg::Chat{id, 1, "for late", false}});
  }
  updates.settle();
  const auto delivered = [&](const std::string& ids) {
    return count("SELECT COUNT(*) FROM messages WHERE is_self = 1 AND delivered = 1 AND msg_id IN (" + ids + ")");
  };

  // A text of the early friend's is stored, and the store finds its disk under the floor.
  fill_leaving(kFloor.least - 4 * kMiB);
  ASSERT_TRUE(early.write(frame_of(net::msg::Chat{1, 1, "before the crossing", false})));
  ASSERT_TRUE(run_ui_until([&] { return !room->is_open(); }));
  for (std::uint64_t id : {701, 702}) {
    updates.write(store_job::Own{early_peer.id, net::msg::Chat{id, 1, "below the floor", false}});
  }
  ASSERT_TRUE(run_ui_until([&] { return early.chats().size() == 2; }));
  for (const auto& m : {net::PeerMessage(net::msg::Chat{2, 1, "waits", false}),
                        net::PeerMessage(net::msg::Chat{3, 1, "waits too", false}),
                        net::PeerMessage(net::msg::Chat{4, 1, "deleted while it waits", false}),
                        net::PeerMessage(net::msg::DeleteMessage{4}), net::PeerMessage(net::msg::Ack{701}),
                        net::PeerMessage(net::msg::Ack{702})}) {
    ASSERT_TRUE(early.write(frame_of(m)));
  }
  ASSERT_TRUE(run_ui_until([&] { return delivered("701, 702") == 2; }));

  RawFriend late(runtime, late_peer);
  late.greet(network->address);
  ASSERT_TRUE(late.write(frame_of(net::msg::AddrRecord{{1, 2, 3}, {4}, std::nullopt})));
  ASSERT_TRUE(late.write(frame_of(net::msg::Chat{11, 1, "queued while away", false})));
  ASSERT_TRUE(late.write(frame_of(net::msg::Chat{12, 1, "queued too", false})));
  ASSERT_TRUE(run_ui_until([&] { return late.chats().size() == 3; })) << "the outbox sent again";
  for (std::uint64_t id : {601, 602, 603}) ASSERT_TRUE(late.write(frame_of(net::msg::Ack{id})));
  ASSERT_TRUE(run_ui_until([&] { return delivered("601, 602, 603") == 3; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), 0);

  // Their texts wait in memory meanwhile; nothing of them is stored under the floor.
  EXPECT_FALSE(room->is_open());
  EXPECT_GT(updates.writer()->share_waiting(), 0u);
  const std::string from_early = "SELECT COUNT(*) FROM messages WHERE " + from(early);
  const std::string from_late = "SELECT COUNT(*) FROM messages WHERE " + from(late);
  EXPECT_EQ(count(from_early), 1);
  EXPECT_EQ(count(from_late), 0);

  fs::remove(disk.path() / "filler");
  ASSERT_TRUE(run_ui_until([&] { return count(from_early) == 3 && count(from_late) == 2; }));
  const auto acked_all = [](RawFriend& f, std::set<std::uint64_t> ids) {
    const auto acked = f.acked();
    return std::includes(acked.begin(), acked.end(), ids.begin(), ids.end());
  };
  ASSERT_TRUE(run_ui_until([&] { return acked_all(early, {1, 2, 3}) && acked_all(late, {11, 12}); }));
  updates.settle();
  EXPECT_EQ(stored_ids(early), (std::map<std::uint64_t, int>{{1, 1}, {2, 1}, {3, 1}}));
  EXPECT_EQ(stored_ids(late), (std::map<std::uint64_t, int>{{11, 1}, {12, 1}}));
  EXPECT_FALSE(early.acked().count(4)) << "deleted before it was stored";
}

// Under the floor a friend's flood waits in memory only up to the friend's share, then at its
// sender; another friend's acknowledgement still comes through, and once room is back the
// flood arrives whole, each message once.
TEST_F(DiskFloorTest, UnderTheFloorAFloodWaitsInMemoryOnlyUpToItsShare) {
  const auto flood_peer = testing::peer(2);
  const auto other_peer = testing::peer(3);
  add_friend(flood_peer, "Flood");
  add_friend(other_peer, "Other");
  net::EndpointTaskSettings settings;
  settings.budget.held_bytes = 64 * 1024;
  Runtime runtime;
  auto network = start_network(runtime, {flood_peer, other_peer}, settings);
  auto& updates = ModelUpdates::of(*state, shared);
  const auto room = updates.writer()->store_room();
  updates.writer()->use_floor(kFloor);
  ASSERT_TRUE(run_ui_until([&] { return room->is_open(); }));
  RawFriend flood(runtime, flood_peer);
  RawFriend other(runtime, other_peer);
  flood.greet(network->address);
  other.greet(network->address);
  fill_leaving(kFloor.least - 4 * kMiB);
  ASSERT_TRUE(other.write(frame_of(net::msg::Chat{1, 1, "before the crossing", false})));
  ASSERT_TRUE(run_ui_until([&] { return !room->is_open(); }));
  updates.write(store_job::Own{other.id(), net::msg::Chat{801, 1, "below the floor", false}});
  ASSERT_TRUE(run_ui_until([&] { return other.chats().size() == 1; }));

  flood.start_flood();
  // The share as it counts itself (frames and kHeldFrameCost each, on their way or waiting), and
  // what of it the writer holds.
  const auto share = network->budgets->kept_of(flood.id());
  ASSERT_TRUE(share);
  std::size_t most_held = 0;
  std::size_t most_waiting = 0;
  const auto watch = [&] {
    most_held = std::max(most_held, share->held()->held());
    most_waiting = std::max(most_waiting, updates.writer()->share_waiting(flood.id()));
    return true;
  };
  // The flood's reader stops at the share, with the rest at the sender.
  ASSERT_TRUE(run_ui_until([&] { return watch() && room->waiting() > 0; }));
  ASSERT_TRUE(other.write(frame_of(net::msg::Ack{801})));
  ASSERT_TRUE(run_ui_until([&] {
    return watch() && count("SELECT COUNT(*) FROM messages WHERE is_self = 1 AND delivered = 1 AND msg_id = 801") == 1;
  }));
  // The held texts may have reached the writer with the acknowledgement, after the last look.
  ASSERT_TRUE(run_ui_until([&] { return watch() && updates.writer()->share_waiting(flood.id()) == share->held()->held(); }));
  // Filled to within a frame, and not past it.
  const std::size_t frame = frame_of(net::msg::Chat{1, 1, std::string(1024, 'f'), false}).size() + net::kHeldFrameCost;
  EXPECT_GT(most_held + frame, settings.budget.held_bytes);
  EXPECT_LE(most_held, settings.budget.held_bytes);
  EXPECT_LE(most_waiting, settings.budget.held_bytes);
  const std::string flooded = "SELECT COUNT(*) FROM messages WHERE " + from(flood);
  EXPECT_EQ(count(flooded), 0);

  fs::remove(disk.path() / "filler");
  ASSERT_TRUE(run_ui_until([&] { return count(flooded) > 0; }));
  ASSERT_TRUE(flood.stop_flood());
  const auto written = static_cast<std::int64_t>(flood.written());
  ASSERT_TRUE(run_ui_until([&] { return count(flooded) == written; }));
  const auto stored = stored_ids(flood);
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(written));
  EXPECT_EQ(acked_not_stored_once(flood), 0u);
}

// The disk is full to the last byte: the batches of a friend's messages fail to commit, the log
// says so a few times, however many fail, and once there is room they are all stored.
TEST_F(DiskFloorTest, OnAFullDiskTheFailedCommitsAreLoggedAFewTimes) {
  const auto flood_peer = testing::peer(2);
  add_friend(flood_peer, "Flood");
  auto& updates = ModelUpdates::of(*state, shared);
  updates.settle();
  auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000);
  const auto core = log::get("talvex_core");
  core->sinks().push_back(lines);
  fill_leaving(0);
  // Each batch larger than the store's log so far, which a batch may use again.
  constexpr int kBatches = 40;
  constexpr int kEach = 32;
  for (int i = 1; i <= kBatches; ++i) {
    for (int j = 0; j < kEach; ++j) {
      updates.write(store_job::Incoming{flood_peer.id, 1, std::string(8000, 'f'), static_cast<std::uint64_t>(i * 100 + j)});
    }
    updates.settle();
  }
  core->sinks().pop_back();
  const auto written = lines->last_formatted();
  const auto commits = std::count_if(written.begin(), written.end(), [](const std::string& line) {
    return line.find("the commit failed") != std::string::npos;
  });
  EXPECT_GE(commits, 1);
  EXPECT_LE(commits, 5);
  EXPECT_LT(written.size(), static_cast<std::size_t>(kBatches)) << "a line or more for each batch";
  const auto stored = count("SELECT COUNT(*) FROM messages WHERE is_self = 0");
  EXPECT_LT(stored, kBatches * kEach / 2) << "the disk was not full";
  EXPECT_EQ(testing::sends(sent()).size(), static_cast<std::size_t>(stored)) << "only what is stored is acknowledged";

  // Room again: what the store could not take is tried again, and every message is stored once
  // and only then acknowledged.
  fs::remove(disk.path() / "filler");
  updates.write(store_job::Incoming{flood_peer.id, 1, "room again", 7});
  const std::int64_t all = kBatches * kEach + 1;
  ASSERT_TRUE(run_ui_until([&] { return count("SELECT COUNT(*) FROM messages WHERE is_self = 0") == all; }));
  updates.settle();
  EXPECT_EQ(count("SELECT COUNT(DISTINCT msg_id) FROM messages WHERE is_self = 0"), all);
  EXPECT_EQ(testing::sends(sent()).size(), static_cast<std::size_t>(all - stored));
}

}  // namespace
}  // namespace talvex::app
