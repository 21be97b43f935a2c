// Every kind of store job, held while the disk is under its floor or left by a failed write,
// against what can meet it while it waits: nothing, a sign-out, a quit (the next start writes
// what the file of pending changes kept), the removal of its peer, a friend's delete of the
// text it is. Once writes work each change has taken effect, or not, as its row says; and the
// file of pending changes is empty again.
#include <sqlite3.h>

#include "commit_gate.hpp"
#include "disk_figures.hpp"
#include "raw_friend.hpp"
#include "talvex/app/events/settings_view.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/pending_file.hpp"
#include "talvex/storage/settings.hpp"

// Named: its tests share a unit with the other floor tests.
namespace talvex::app::job_kinds {
namespace {

using namespace std::chrono_literals;
using testing::CommitGate;
using testing::run_ui_until;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = kMiB << 10;

// The order is relied on: it gives the columns of each Row's two arrays and the names below.
// kEvents is no event but their number, the size of those arrays and the end of the test's loop.
enum Event { nothing, sign_out, quit, removal, friend_delete, kEvents };
const char* const kEventNames[kEvents] = {"nothing", "sign-out", "quit", "removal", "friend's delete"};
// What holds the jobs back: `room` is a disk under its floor, `failed_write` is commits refused by
// the hook that refuse_commits installs.
enum class Reason { room, failed_write };

// A friend and a stranger of their own for each row and run.
struct Peers {
  EndpointId a{};
  // Not added as a friend by the test, so that accept, request, reject and add start from a peer
  // the friends' list does not have.
  EndpointId s{};
};

// Row's functions take the fixture, and the fixture's table() returns rows, so one of the two has
// to be declared ahead.
class JobKinds;

// One kind's part in a round: `before` prepares the store, `job` builds what is written while
// writes are held back, and `took_effect` looks for its result. That result can be an absence: for
// a delete, true means the message is gone.
struct Row {
  const char* kind;
  // Made before the job, while writes work.
  std::function<void(JobKinds&, const Peers&)> before;
  // Told the reason because an incoming text is built differently for each: with held credits for
  // room, without them after a failed write.
  std::function<StoreJob(JobKinds&, const Peers&, Reason)> job;
  std::function<bool(JobKinds&, const Peers&)> took_effect;
  // Once writes work, after each event: waiting for room, and after a failed write.
  std::array<bool, kEvents> for_room;
  // Indexed by Event, as for_room is: for an ack it is true for `nothing` and the friend's delete,
  // false for the sign-out, the quit and the removal.
  std::array<bool, kEvents> failed_write;
  // Written at once under the floor.
  bool written_under_the_floor = true;
};

class JobKinds : public testing::FloodFixture {
 protected:
  void SetUp() override {
    // Kept short because room_back only changes the figure and waits for the writer to look again
    // by itself.
    floor_.recheck = 20ms;
    floor_.stat = testing::figures(100 * kGiB, free_);
    writer()->use_floor(floor_);
    ASSERT_TRUE(run_ui_until([&] { return room()->is_open(); }));
  }
  // SQLite keeps the bare address of gate_, which is destroyed before the base's store. A test
  // that stops at a failed assertion may still have the hook in place.
  ~JobKinds() override { unhook_commits(); }

  std::shared_ptr<StoreWriter> writer() { return ModelUpdates::of(*state, shared).writer(); }
  std::shared_ptr<net::StoreRoom> room() { return writer()->store_room(); }
  void settle() { ModelUpdates::of(*state, shared).settle(); }
  void write(StoreJob job) { ModelUpdates::of(*state, shared).write(std::move(job)); }

  void short_of_room() {
    free_->store(64 * kMiB);
    // Giving the settings again makes the writer look now. It also hands them to the writer of a
    // state made since by quit_and_start_again, which has not been given them.
    writer()->use_floor(floor_);
    ASSERT_TRUE(run_ui_until([&] { return room()->closed_for(net::StoreRoom::disk_floor); }));
  }
  void room_back() {
    free_->store(50 * kGiB);
    ASSERT_TRUE(run_ui_until([&] { return !room()->closed_for(net::StoreRoom::disk_floor); }));
  }
  // A commit hook belongs to one connection, so it is set on the writer's own. The gate is told to
  // refuse before the hook goes in, so no commit passes between the two steps.
  void refuse_commits() {
    gate_.tried = 0;
    gate_.refuse = true;
    ModelUpdates::of(*state, shared).with_writer_connection(
        [&](storage::Connection& db) { sqlite3_commit_hook(db.handle(), &CommitGate::hook, &gate_); });
    hooked_ = true;
  }
  void unhook_commits() {
    // Does nothing unless a hook is in place, so the destructor may call it after the test did,
    // and the test after a quit.
    if (!std::exchange(hooked_, false)) return;
    // The gate opens first: a commit tried before the hook is taken out goes through.
    gate_.refuse = false;
    ModelUpdates::of(*state, shared).with_writer_connection(
        [](storage::Connection& db) { sqlite3_commit_hook(db.handle(), nullptr, nullptr); });
  }
  // The program ends while its writes fail and starts again with writes that work: the next
  // unlock writes what the file kept.
  void quit_and_start_again() {
    // Only the note is cleared. The hook itself stays, so that writes still fail while the old
    // state ends, and a later unhook_commits leaves the new state's connection alone.
    hooked_ = false;
    // Destroyed before the next is made: the assignment below alone would build the new state
    // while the old one still lived.
    state.reset();
    state = std::make_unique<ui::AppState>(nullptr);
    window = WindowRef::here(state.get(), nullptr);
    ModelUpdates::of(*state, shared).apply_kept_changes();
  }
  // A friend's text as its session passes it on while the store has no room.
  store_job::Incoming held_text(const EndpointId& from, std::uint64_t id) {
    return store_job::Incoming{from, 1, "text " + std::to_string(id), id, false, credits_.take_held(share_, 300)};
  }
  // Every command the controller sent so far.
  const std::vector<net::NetCommand>& all_sent() {
    // Collected in sent_ because the commands are moved out of what sent() gives, and the resend
    // row may ask twice in a round: under the floor and at the end.
    for (auto& c : sent()) sent_.push_back(std::move(c));
    return sent_;
  }
  std::size_t kept_records() {
    auto file = storage::PendingFile::open(dir.path().string() + "/talvex.sqlite-pending");
    return file ? file->records() : 0;
  }

  // The first column of the first row, or -1 if the statement fails or finds no row, which callers
  // comparing with 1 or with more than 0 read as "not there". Both parameters are bound each time,
  // so the SQL has to name ?1 and ?2.
  std::int64_t rows(const std::string& sql, const EndpointId& peer, std::int64_t msg_id = 0) {
    return shared.db->with([&](storage::Connection& db) -> std::int64_t {
      auto st = db.prepare(sql);
      if (!st) return -1;
      st->bind(1, storage::endpoint_id_text(peer)).bind(2, msg_id);
      auto row = st->step();
      return row && *row ? st->column_int(0) : -1;
    });
  }
  bool stored(const EndpointId& peer, std::uint64_t msg_id) {
    return rows("SELECT COUNT(*) FROM messages WHERE channel_id = ?1 AND msg_id = ?2", peer,
                static_cast<std::int64_t>(msg_id)) > 0;
  }
  std::optional<storage::StoredFriend> friend_row(const EndpointId& peer) {
    return shared.db->with([&](storage::Connection& db) {
      // A failed read and a friend not listed both come out as nullopt.
      auto f = storage::get_friend(db, peer);
      return f ? *f : std::nullopt;
    });
  }
  bool asks(const EndpointId& peer) {
    // The table needs no message id; "?2 = 0" only uses up the second parameter, which is 0 by
    // default, so the condition holds.
    return rows("SELECT COUNT(*) FROM pending_requests WHERE endpoint_id = ?1 AND ?2 = 0", peer) > 0;
  }
  void insert_incoming(const EndpointId& from, std::uint64_t msg_id, std::int64_t received) {
    // Put straight into the store and not through the writer, so it is there before the job that
    // deletes it or marks it read.
    shared.db->with([&](storage::Connection& db) {
      const std::string body = "theirs";
      ASSERT_TRUE(storage::insert_message(db, key, from, from, false,
                                          {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}, 1,
                                          received, msg_id, true));
    });
  }
  std::int64_t unread(const EndpointId& peer) {
    storage::ListReadsAllowedHere checking;
    return shared.db->with([&](storage::Connection& db) -> std::int64_t {
      auto n = storage::unread_count(db, peer);
      // -1 for a failed read, so that it cannot pass for "none unread".
      return n ? *n : -1;
    });
  }

 private:
  // Shared with floor_.stat: a value stored here is what the writer's next look at the disk finds.
  std::shared_ptr<std::atomic<std::uint64_t>> free_ = testing::bytes(50 * kGiB);
  DiskFloorSettings floor_;
  net::SessionCredits credits_;
  std::shared_ptr<net::HeldBytes> share_ = std::make_shared<net::HeldBytes>();
  CommitGate gate_;
  bool hooked_ = false;
  std::vector<net::NetCommand> sent_;

 protected:
  // Each kind's row, in the order of StoreJob.
  std::vector<Row> table();
};


// Each row uses message ids of its own, except text 3, shared by "incoming" and "sign out": 3 is
// the id the friend's delete names. The rows' functions capture nothing and reach the store
// through the fixture they are given.
std::vector<Row> JobKinds::table() {
  const auto none = [](JobKinds&, const Peers&) {};
  using A = std::array<bool, kEvents>;
  //                 nothing sign-out quit  removal friend's delete
  const A always{{true, true, true, true, true}};
  // For a change that leaves something to find, such as a name or a draft: the removal written
  // after it takes that away again. Kinds whose result is an absence use `always`, since a removal
  // leaves nothing to find either.
  const A until_removal{{true, true, true, false, true}};
  // Not even with nothing meeting it: a user's own text and a resend that meet a failed write are
  // not tried again.
  const A never{{false, false, false, false, false}};
  return {
      {"own", none,
       [](auto&, const Peers& p, Reason) { return store_job::Own{p.a, net::msg::Chat{900, 1, "mine", false}}; },
       [](JobKinds& t, const Peers& p) { return t.stored(p.a, 900); }, until_removal, never},
      {"incoming", none,
       [](JobKinds& t, const Peers& p, Reason r) -> StoreJob {
         // The one kind that is not written under the floor, hence the `false` that ends its row.
         // It lasts only if nothing meets it: each of the four other events leaves it unstored.
         if (r == Reason::room) return t.held_text(p.a, 3);
         return store_job::Incoming{p.a, 1, "text 3", 3};
       },
       [](JobKinds& t, const Peers& p) { return t.stored(p.a, 3); }, {{true, false, false, false, false}},
       {{true, false, false, false, false}}, false},
      {"ack", [](JobKinds& t, const Peers& p) { t.send_own(p.a, 800, "to be delivered", 1); },
       [](auto&, const Peers& p, Reason) { return store_job::Ack{p.a, 800, nullptr}; },
       [](JobKinds& t, const Peers& p) {
         // If the removal took the message away there is no row, rows() gives -1, and the ack
         // counts as without effect.
         return t.rows("SELECT delivered FROM messages WHERE channel_id = ?1 AND msg_id = ?2", p.a, 800) == 1;
       },
       until_removal, {{true, false, false, false, true}}},
      {"peer delete", [](JobKinds& t, const Peers& p) { t.insert_incoming(p.a, 700, 5); },
       [](auto&, const Peers& p, Reason) { return store_job::PeerDelete{p.a, 700, nullptr}; },
       [](JobKinds& t, const Peers& p) { return !t.stored(p.a, 700); }, always, always},
      {"resend", [](JobKinds& t, const Peers& p) { t.send_own(p.a, 810, "queued", 1); },
       [](auto&, const Peers& p, Reason) { return store_job::Resend{p.a, 1}; },
       [](JobKinds& t, const Peers& p) {
         // A resend is looked for among the commands sent, not in the store: a Chat with id 810 to
         // this row's friend. That none is expected after a failed write also shows that queueing
         // the text in `before` does not send it.
         for (const auto& c : t.all_sent()) {
           const auto* send = std::get_if<net::cmd::Send>(&c);
           const auto* chat = send ? std::get_if<net::msg::Chat>(&send->msg) : nullptr;
           if (chat && send->to == p.a && chat->msg_id == 810) return true;
         }
         return false;
       },
       always, never},
      {"rename", none, [](auto&, const Peers& p, Reason) { return store_job::Rename{p.a, "Renamed"}; },
       [](JobKinds& t, const Peers& p) {
         auto f = t.friend_row(p.a);
         return f && f->name == "Renamed";
       },
       until_removal, until_removal},
      {"accept",
       [](JobKinds& t, const Peers& p) {
         // An accept and a reject both need a request to act on; for the reject, its later absence
         // then comes from the job.
         t.shared.db->with([&](storage::Connection& db) { ASSERT_TRUE(storage::upsert_pending_request(db, p.s, "S")); });
       },
       [](auto&, const Peers& p, Reason) { return store_job::Accept{p.s, "Accepted"}; },
       [](JobKinds& t, const Peers& p) { return t.friend_row(p.s).has_value(); }, until_removal, until_removal},
      {"request", none, [](auto&, const Peers& p, Reason) { return store_job::Request{p.s, "Stranger"}; },
       [](JobKinds& t, const Peers& p) { return t.asks(p.s); }, until_removal,
       {{true, false, false, false, true}}},
      {"reject",
       [](JobKinds& t, const Peers& p) {
         t.shared.db->with([&](storage::Connection& db) { ASSERT_TRUE(storage::upsert_pending_request(db, p.s, "S")); });
       },
       [](auto&, const Peers& p, Reason) { return store_job::Reject{p.s}; },
       [](JobKinds& t, const Peers& p) { return !t.asks(p.s); }, always, always},
      {"remove", none, [](auto&, const Peers& p, Reason) { return store_job::Remove{p.a}; },
       [](JobKinds& t, const Peers& p) { return !t.friend_row(p.a); }, always, always},
      {"draft", none, [](auto&, const Peers& p, Reason) { return store_job::Draft{p.a, "sealed draft"}; },
       [](JobKinds& t, const Peers& p) {
         return t.shared.db->with([&](storage::Connection& db) {
           auto kept = storage::get_setting(db, draft_key(p.a));
           // Compared as an optional, so that a setting that is missing differs from the text
           // instead of being read.
           return kept && *kept == std::optional<std::string>("sealed draft");
         });
       },
       until_removal, until_removal},
      {"add", none, [](auto&, const Peers& p, Reason) { return store_job::Add{p.s, "Added", std::nullopt}; },
       [](JobKinds& t, const Peers& p) { return t.friend_row(p.s).has_value(); }, until_removal, until_removal},
      {"delete", [](JobKinds& t, const Peers& p) { t.send_own(p.a, 600, "to be deleted", 1); },
       [](auto&, const Peers& p, Reason) { return store_job::Delete{p.a, -1, 600, false}; },
       [](JobKinds& t, const Peers& p) { return !t.stored(p.a, 600); }, always, always},
      {"mark read", [](JobKinds& t, const Peers& p) { t.insert_incoming(p.a, 555, 5); },
       [](auto&, const Peers& p, Reason) { return store_job::MarkRead{p.a, storage::unix_millis()}; },
       [](JobKinds& t, const Peers& p) { return t.unread(p.a) == 0; }, always, always},
      // Its text 3 waits before it.
      {"sign out",
       [](JobKinds&, const Peers&) {}, [](auto&, const Peers&, Reason) { return store_job::SignOut{}; },
       [](JobKinds& t, const Peers& p) { return !t.stored(p.a, 3); }, always, always},
  };
}

// The rounds share one store, so the ids carry row, reason and event to keep one round's rows out
// of another's answers. For the rename (row 5) after a failed write with a quit, the friend begins
// A0 05 01 02 and the stranger 5E 05 01 02.
Peers peers_of(std::size_t row, Reason reason, int event) {
  Peers p;
  p.a = {0xA0, static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(reason), static_cast<std::uint8_t>(event)};
  p.s = p.a;
  p.s[0] = 0x5E;
  return p;
}

// Ten rounds, two reasons times five events, on one store. Each prepares its rows while writes
// work, holds writes back, writes one job of each kind, lets the event happen, makes writes work,
// waits until nothing is left waiting and only then compares with the table.
TEST_F(JobKinds, EachKindWaitsThroughWhatMeetsItAsItsRowSays) {
  const auto rows = table();
  ASSERT_EQ(rows.size(), std::variant_size_v<StoreJob>) << "a kind of store job without its row";
  // The table ends with the sign-out; the check of job.index() below fails if a row is out of
  // place.
  const std::size_t sign_out_row = rows.size() - 1;
  for (const Reason reason : {Reason::room, Reason::failed_write}) {
    for (int event = 0; event < kEvents; ++event) {
      SCOPED_TRACE(std::string(reason == Reason::room ? "for room, " : "after a failed write, ") + kEventNames[event]);
      std::vector<Peers> peers;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        peers.push_back(peers_of(i, reason, event));
        add_friend(testing::TestPeer{{}, peers.back().a}, "A");
        rows[i].before(*this, peers.back());
      }
      settle();
      // The sign-out row's text waits before any job; after a failed write, writes fail from it on.
      if (reason == Reason::room) {
        short_of_room();
        write(held_text(peers[sign_out_row].a, 3));
      } else {
        refuse_commits();
        write(store_job::Incoming{peers[sign_out_row].a, 1, "text 3", 3});
        // Goes on only once the refused text is waiting, so the jobs that follow come after a
        // failed write and not beside it.
        ASSERT_TRUE(run_ui_until([&] { return writer()->waiting_of(peers[sign_out_row].a) == 1; }));
      }
      // The sign-out first: it meets its own row's text alone.
      for (std::size_t n = 0; n < rows.size(); ++n) {
        // Goes round from the last row: with 15 rows, n = 0 gives 14, n = 1 gives 0, and n = 14
        // gives 13. Later in the order, the sign-out would also meet the other rows' waiting jobs.
        const std::size_t i = (sign_out_row + n) % rows.size();
        auto job = rows[i].job(*this, peers[i], reason);
        ASSERT_EQ(job.index(), i) << "rows in the order of StoreJob";
        write(std::move(job));
      }
      settle();
      // Up to here the room rounds do the same whatever their event, so one of them is enough for
      // this check.
      if (reason == Reason::room && event == nothing) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
          EXPECT_EQ(rows[i].took_effect(*this, peers[i]), rows[i].written_under_the_floor) << rows[i].kind << " under the floor";
        }
      }
      const bool keys_gone = event == sign_out;
      switch (event) {
        case sign_out:
          write(store_job::SignOut{});
          // The sign-out is dealt with before the keys go; what still waits is then written
          // without them.
          settle();
          lock();
          shared.my_id->set(std::nullopt);
          break;
        case quit:
          quit_and_start_again();
          break;
        case removal:
          for (std::size_t i = 0; i < rows.size(); ++i) {
            // Both peers, because accept, request and add leave their result with the stranger.
            write(store_job::Remove{peers[i].a});
            write(store_job::Remove{peers[i].s});
          }
          break;
        case friend_delete:
          // Only "incoming" and "sign out" have a text 3; for the other rows the delete names a
          // message they do not have and should change nothing.
          for (const auto& p : peers) write(store_job::PeerDelete{p.a, 3, nullptr});
          break;
        default:
          break;
      }
      // Only after the event, which has to meet the jobs while they wait. After a quit the new
      // state's writer was not given floor_, so the figures set here do not hold it back.
      if (reason == Reason::room && event != quit) room_back();
      if (reason == Reason::failed_write) unhook_commits();
      ASSERT_TRUE(run_ui_until([&] {
        // Open room alone is not enough: jobs held back may still be waiting for either peer, and
        // the checks below would look too early.
        return room()->is_open() && std::all_of(peers.begin(), peers.end(), [&](const Peers& p) {
                 return writer()->waiting_of(p.a) == 0 && writer()->waiting_of(p.s) == 0;
               });
      }));
      settle();
      // Put back only after the waiting jobs are through, so that they meet a signed-out account,
      // and before the checks and the next round, which work with a signed-in one.
      if (keys_gone) {
        shared.at_rest_key->set(key);
        shared.my_id->set(me.id);
      }
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& expected = reason == Reason::room ? rows[i].for_room : rows[i].failed_write;
        EXPECT_EQ(rows[i].took_effect(*this, peers[i]), expected[static_cast<std::size_t>(event)]) << rows[i].kind;
      }
      // Checked in each round, so that a record left over is not written by a later round's quit
      // and start.
      EXPECT_EQ(kept_records(), 0u) << "what was kept is written";
    }
  }
}

}  // namespace
}  // namespace talvex::app::job_kinds
