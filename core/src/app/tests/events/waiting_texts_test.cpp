// A friend's texts that wait in the store writer (read while the disk is short of room, or left
// by a failed write) against what the user and the friends do meanwhile: each kind of job
// leaves them to be stored later, or drops them; a removed friend's never come back; the
// user's jobs in a failed batch are all tried again; and a friend that reconnects under the
// floor holds no more than its one share.
#include <sqlite3.h>

#include "commit_gate.hpp"
#include "floor_fixture.hpp"
#include "talvex/app/events/settings_view.hpp"
#include "talvex/app/events/waiting_jobs.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/settings.hpp"

// Named: its tests share a unit with the other floor tests.
namespace talvex::app::waiting_texts {
namespace {

using namespace std::chrono_literals;
using testing::CommitGate;
using testing::RawFriend;
using testing::frame_of;
using testing::run_ui_until;

// A controller on a disk short of room, or not.
class WaitingTexts : public testing::FloorFixture {
 protected:
  void settle() { ModelUpdates::of(*state, shared).settle(); }
  void write(StoreJob job) { ModelUpdates::of(*state, shared).write(std::move(job)); }

  // A friend's text as its session passes it on while the store has no room.
  store_job::Incoming held_text(const EndpointId& from, std::uint64_t id) {
    return store_job::Incoming{from, 1, "text " + std::to_string(id), id, false, credits_.take_held(share_, 300)};
  }
  std::set<std::uint64_t> stored_of(const EndpointId& peer) {
    std::set<std::uint64_t> out;
    shared.db->with([&](storage::Connection& db) {
      auto st = db.prepare("SELECT msg_id FROM messages WHERE is_self = 0 AND channel_id = ?1");
      ASSERT_TRUE(st);
      st->bind(1, storage::endpoint_id_text(peer));
      for (auto row = st->step(); row && *row; row = st->step()) out.insert(static_cast<std::uint64_t>(st->column_int(0)));
    });
    return out;
  }
  std::optional<storage::StoredFriend> friend_row(const EndpointId& peer) {
    return shared.db->with([&](storage::Connection& db) {
      auto f = storage::get_friend(db, peer);
      return f ? *f : std::nullopt;
    });
  }
  std::int64_t unread(const EndpointId& peer) {
    storage::ListReadsAllowedHere checking;
    return shared.db->with([&](storage::Connection& db) -> std::int64_t {
      auto n = storage::unread_count(db, peer);
      return n ? *n : -1;
    });
  }
  void hook_commits(CommitGate& gate) {
    ModelUpdates::of(*state, shared).with_writer_connection(
        [&](storage::Connection& db) { sqlite3_commit_hook(db.handle(), &CommitGate::hook, &gate); });
  }
  void unhook_commits() {
    ModelUpdates::of(*state, shared).with_writer_connection(
        [](storage::Connection& db) { sqlite3_commit_hook(db.handle(), nullptr, nullptr); });
  }

 private:
  net::SessionCredits credits_;
  std::shared_ptr<net::HeldBytes> share_ = std::make_shared<net::HeldBytes>();
};

// Each kind of store job, in the order of StoreJob, against texts 1 and 2 of friends A and B that
// wait for room: which of them are stored once room is back.
TEST_F(WaitingTexts, EachKindOfJobLeavesWaitingTextsToBeStoredOrDropsThem) {
  using Ids = std::set<std::uint64_t>;
  struct Row {
    const char* kind;
    std::function<StoreJob(const EndpointId& a, const EndpointId& stranger)> job;
    Ids a_stored;
    Ids b_stored = {1, 2};
  };
  const Ids both{1, 2};
  const std::vector<Row> rows{
      {"own", [](auto& a, auto&) { return store_job::Own{a, net::msg::Chat{900, 1, "mine", false}}; }, both},
      {"incoming", [&](auto& a, auto&) { return held_text(a, 3); }, {1, 2, 3}},
      {"ack", [](auto& a, auto&) { return store_job::Ack{a, 900, nullptr}; }, both},
      {"peer delete", [](auto& a, auto&) { return store_job::PeerDelete{a, 1, nullptr}; }, {2}},
      {"resend", [](auto& a, auto&) { return store_job::Resend{a, 1}; }, both},
      {"rename", [](auto& a, auto&) { return store_job::Rename{a, "Renamed"}; }, both},
      {"accept", [](auto& a, auto&) { return store_job::Accept{a, "Accepted"}; }, both},
      {"request", [](auto&, auto& s) { return store_job::Request{s, "Stranger"}; }, both},
      {"reject", [](auto&, auto& s) { return store_job::Reject{s}; }, both},
      {"remove", [](auto& a, auto&) { return store_job::Remove{a}; }, {}},
      {"draft", [](auto& a, auto&) { return store_job::Draft{a, ""}; }, both},
      {"add", [](auto& a, auto&) { return store_job::Add{a, "Added", std::nullopt}; }, both},
      {"delete", [](auto& a, auto&) { return store_job::Delete{a, -1, 1, true}; }, both},
      {"mark read", [](auto& a, auto&) { return store_job::MarkRead{a}; }, both},
      {"sign out", [](auto&, auto&) { return store_job::SignOut{}; }, {}, {}},
  };
  ASSERT_EQ(rows.size(), std::variant_size_v<StoreJob>) << "a kind of store job without its row";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.kind);
    const auto a = testing::peer(static_cast<std::uint8_t>(10 + i));
    const auto b = testing::peer(static_cast<std::uint8_t>(40 + i));
    const auto stranger = testing::peer(static_cast<std::uint8_t>(70 + i));
    add_friend(a, "A");
    add_friend(b, "B");
    auto job = row.job(a.id, stranger.id);
    ASSERT_EQ(job.index(), i) << "rows in the order of StoreJob";
    short_of_room();
    for (std::uint64_t id : {1, 2}) {
      write(held_text(a.id, id));
      write(held_text(b.id, id));
    }
    write(std::move(job));
    settle();
    EXPECT_TRUE(stored_of(a.id).empty());
    EXPECT_TRUE(stored_of(b.id).empty());
    room_back();
    ASSERT_TRUE(run_ui_until([&] { return writer()->waiting_of(a.id) == 0 && writer()->waiting_of(b.id) == 0; }));
    settle();
    EXPECT_EQ(stored_of(a.id), row.a_stored);
    EXPECT_EQ(stored_of(b.id), row.b_stored);
  }
}

// A friend's texts wait (for room, or after a failed write); the user removes the friend. Once
// writes work, none of them is stored, nothing is counted unread, and the same person added
// again has an empty history; another friend's texts that waited arrive, each once.
class RemovedWhileWaiting : public WaitingTexts, public ::testing::WithParamInterface<bool> {};

TEST_P(RemovedWhileWaiting, ARemovedFriendsWaitingTextsAreNeverStored) {
  const bool failed_write = GetParam();
  static CommitGate gate;
  const auto removed = testing::peer(2);
  const auto other = testing::peer(3);
  add_friend(removed, "Removed");
  add_friend(other, "Other");
  Runtime runtime;
  auto network = start_network(runtime, {removed, other});
  RawFriend gone(runtime, removed);
  RawFriend stays(runtime, other);
  gone.greet(network->address);
  stays.greet(network->address);
  ASSERT_TRUE(run_ui_until([&] { return shared.connected_peers->get().size() == 2; }));
  settle();
  if (failed_write) {
    gate.tried = 0;
    gate.refuse = true;
    hook_commits(gate);
  } else {
    short_of_room();
  }
  constexpr std::uint64_t kTexts = 300;
  for (std::uint64_t id = 1; id <= kTexts; ++id) {
    ASSERT_TRUE(gone.write(frame_of(net::msg::Chat{id, 1, "from before the removal", false})));
  }
  for (std::uint64_t id = 1; id <= 20; ++id) ASSERT_TRUE(stays.write(frame_of(net::msg::Chat{id, 1, "stays", false})));
  ASSERT_TRUE(run_ui_until(
      [&] { return writer()->waiting_of(removed.id) == kTexts && writer()->waiting_of(other.id) == 20; }))
      << writer()->waiting_of(removed.id) << " and " << writer()->waiting_of(other.id) << " wait";

  write(store_job::Remove{removed.id});
  ASSERT_TRUE(run_ui_until([&] { return writer()->waiting_of(removed.id) <= 1; })) << "only the removal waits";
  if (failed_write) {
    gate.refuse = false;
  } else {
    room_back();
  }
  ASSERT_TRUE(run_ui_until([&] { return stays.acked().size() == 20; }));
  ASSERT_TRUE(run_ui_until([&] { return !friend_row(removed.id); }));
  settle();
  EXPECT_EQ(stored_of(other.id).size(), 20u);
  EXPECT_EQ(acked_not_stored_once(stays), 0u);
  EXPECT_TRUE(stored_of(removed.id).empty());
  EXPECT_TRUE(gone.acked().empty());
  EXPECT_EQ(unread(removed.id), 0);

  write(store_job::Add{removed.id, "Removed", std::nullopt});
  settle();
  ASSERT_TRUE(friend_row(removed.id));
  EXPECT_TRUE(history(removed.id).empty());
  // Its texts are its own again.
  write(store_job::Incoming{removed.id, 1, "after adding again", 1000});
  settle();
  EXPECT_EQ(stored_of(removed.id), std::set<std::uint64_t>{1000});
  if (failed_write) unhook_commits();
}

INSTANTIATE_TEST_SUITE_P(ForRoomAndAfterAFailedWrite, RemovedWhileWaiting, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AfterAFailedWrite" : "ForRoom"; });

// While every commit fails the user removes one friend, renames another, keeps a draft, adds a
// third, deletes a message, reads a chat and sends a message: once commits work each change has taken effect, but the message,
// shown as not sent, and the removed friend's texts are not stored.
TEST_F(WaitingTexts, TheUsersChangesInFailedBatchesAreTriedAgainUntilTheyAreStored) {
  static CommitGate gate;
  const auto removed = testing::peer(2);
  const auto renamed = testing::peer(3);
  const auto added = testing::peer(4);
  const auto unread_peer = testing::peer(5);
  add_friend(removed, "Removed");
  add_friend(renamed, "Renamed");
  add_friend(unread_peer, "Unread");
  write(store_job::Incoming{unread_peer.id, 1, "unread", 555});
  Runtime runtime;
  auto network = start_network(runtime, {removed});
  RawFriend gone(runtime, removed);
  gone.greet(network->address);
  ASSERT_TRUE(run_ui_until([&] { return shared.connected_peers->get().count(removed.id) > 0; }));
  send_own(renamed.id, 777, "to be deleted", 1);
  settle();
  ASSERT_EQ(unread(unread_peer.id), 1);
  gate.tried = 0;
  gate.refuse = true;
  hook_commits(gate);
  for (std::uint64_t id = 1; id <= 50; ++id) ASSERT_TRUE(gone.write(frame_of(net::msg::Chat{id, 1, "waits", false})));
  ASSERT_TRUE(run_ui_until([&] { return gate.tried > 0; }));

  struct Change {
    const char* what;
    StoreJob job;
    std::function<bool()> took_effect;
  };
  const std::string draft = "sealed draft";
  std::vector<Change> changes;
  changes.push_back({"remove", store_job::Remove{removed.id}, [&] { return !friend_row(removed.id); }});
  changes.push_back({"rename", store_job::Rename{renamed.id, "Carol"}, [&] {
                       auto f = friend_row(renamed.id);
                       return f && f->name == "Carol";
                     }});
  changes.push_back({"draft", store_job::Draft{renamed.id, draft}, [&] {
                       return shared.db->with([&](storage::Connection& db) {
                         auto kept = storage::get_setting(db, draft_key(renamed.id));
                         return kept && *kept == draft;
                       });
                     }});
  changes.push_back({"add", store_job::Add{added.id, "Dave", std::nullopt}, [&] { return friend_row(added.id).has_value(); }});
  changes.push_back({"delete", store_job::Delete{renamed.id, -1, 777, false},
                     [&] { return count("SELECT COUNT(*) FROM messages WHERE msg_id = 777") == 0; }});
  changes.push_back({"mark read", store_job::MarkRead{unread_peer.id, storage::unix_millis()}, [&] { return unread(unread_peer.id) == 0; }});
  for (auto& change : changes) write(std::move(change.job));
  write(store_job::Own{renamed.id, net::msg::Chat{901, 1, "not sent", false}});
  // Tried in a batch that fails again.
  const int tried = gate.tried;
  ASSERT_TRUE(run_ui_until([&] { return gate.tried > tried + 1; }));
  for (const auto& change : changes) EXPECT_FALSE(change.took_effect()) << change.what << " while commits fail";

  gate.refuse = false;
  for (const auto& change : changes) EXPECT_TRUE(run_ui_until([&] { return change.took_effect(); })) << change.what;
  settle();
  EXPECT_TRUE(stored_of(removed.id).empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE msg_id = 901"), 0) << "an own message fails where it is seen";
  unhook_commits();
}

// Under the floor a friend floods, its connection ends and it connects again, 20 times: the
// readers of its ended sessions let go, what it holds in memory stays within its one share,
// and once room is back every text it sent is stored once.
TEST_F(WaitingTexts, AFriendThatReconnectsUnderTheFloorHoldsNoMoreThanItsShare) {
  const auto flood_peer = testing::peer(2);
  add_friend(flood_peer, "Flood");
  net::EndpointTaskSettings settings;
  settings.redial_after_end = 3600s;  // it dials us; we do not dial back meanwhile
  Runtime runtime;
  auto network = start_network(runtime, {flood_peer}, settings);
  short_of_room();
  constexpr std::uint64_t kSent = 2000;
  const auto share_limit = settings.budget.held_bytes;
  std::size_t most_held = 0;
  std::size_t most_waiting = 0;
  std::size_t most_readers = 0;
  std::shared_ptr<net::PeerBudget> share;
  const auto watch = [&] {
    if (!share) share = network->budgets->kept_of(flood_peer.id);
    if (share) {
      most_held = std::max(most_held, share->held()->held());
      most_readers = std::max(most_readers, share->readers());
    }
    most_waiting = std::max(most_waiting, writer()->share_waiting(flood_peer.id));
    return true;
  };
  constexpr int kRounds = 20;
  std::unique_ptr<RawFriend> sender;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    sender = std::make_unique<RawFriend>(runtime, flood_peer);
    sender->greet(network->address);
    // What it queued, from the start, as a sender whose messages were never acknowledged does.
    sender->start_flood(1024, kSent);
    // Its reader stops at the share, the rest waits at the sender.
    ASSERT_TRUE(run_ui_until([&] { return watch() && room()->waiting() == 1; }));
    if (round == kRounds) break;
    sender.reset();
    ASSERT_TRUE(run_ui_until([&] { return watch() && share && share->readers() == 0; }))
        << share->readers() << " readers of ended sessions";
    EXPECT_EQ(room()->waiting(), 0u);
  }
  EXPECT_LE(most_readers, 1u);
  EXPECT_LE(most_held, share_limit);
  EXPECT_LE(most_waiting, share_limit);

  room_back();
  ASSERT_TRUE(sender->flood_written());
  ASSERT_TRUE(run_ui_until([&] { return sender->acked().size() == kSent; })) << sender->acked().size() << " acknowledged";
  settle();
  const auto stored = stored_ids(*sender);
  EXPECT_EQ(stored.size(), kSent);
  EXPECT_EQ(acked_not_stored_once(*sender), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE " + from(*sender)), static_cast<std::int64_t>(kSent)) << "each once";
}

}  // namespace
}  // namespace talvex::app::waiting_texts
