// While the store's writes fail, the user's changes and a friend's delete are kept beside the
// store, or under a full btrfs quota group in the runtime folder: a program killed or quit
// meanwhile, or a user who signs out, finds each of them taken effect once writes work, at the
// next start before any friend's message is read; a friend removed meanwhile stays removed,
// though it sends all its texts again. A change written whose record outlives its commit undoes
// no later one.
#include <fcntl.h>
#include <linux/fs.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sqlite3.h>
#include <sys/ioctl.h>

#include <map>

#include "../program_on_disk.hpp"
#include "commit_gate.hpp"
#include "probe.hpp"
#include "raw_friend.hpp"
#include "talvex/testing/scoped_env.hpp"
#include "talvex/app/events/disk_notice.hpp"
#include "talvex/app/events/settings_view.hpp"
#include "talvex/log.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/pending_changes.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/testing/btrfs_quota.hpp"
#include "talvex/testing/files.hpp"

namespace talvex::app::kept_changes {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::CommitGate;
using testing::Probe;
using testing::ProgramOnDisk;
using testing::RawFriend;
using talvex::testing::ScopedEnv;
using testing::frame_of;
using testing::run_ui_until;

std::string hex(const EndpointId& id) { return records::endpoint_id_hex(id); }

// A file no write reaches, root's neither, while it is set.
class Immutable {
 public:
  explicit Immutable(const fs::path& file) : file_(file) {}
  ~Immutable() { unset(); }
  bool set() { return flag(true); }
  void unset() {
    if (set_) flag(false);
  }

 private:
  bool flag(bool on) {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) ::close(fd);
    set_ = on && done;
    return done;
  }
  fs::path file_;
  bool set_ = false;
};

class KeptChanges : public ::testing::Test {
 protected:
  KeptChanges() : runtime_env("XDG_RUNTIME_DIR", runtime.path()) {
    testing::gui_app();
    fs::permissions(runtime.path(), fs::perms::owner_all);
  }

  // Where the store lives.
  fs::path data() const { return data_ ? *data_ : dir.path(); }
  // An account with the passphrase "pw" and `friends` as its friends.
  storage::AtRestKey make_account(const std::vector<std::pair<testing::TestPeer, std::string>>& friends) {
    auto db = storage::open_db_at(data() / storage::kDbFileName);
    EXPECT_TRUE(db);
    auto created = storage::create_identity(*db, "pw", testing::kProgramKdf);
    EXPECT_TRUE(created);
    for (const auto& [peer, name] : friends) EXPECT_TRUE(storage::accept_request(*db, peer.id, name));
    return created->at_rest_key;
  }
  std::int64_t count(ProgramOnDisk& program, const std::string& sql) {
    return program.shared.db->with([&](storage::Connection& db) -> std::int64_t {
      auto st = db.prepare(sql);
      if (!st) return -1;
      auto row = st->step();
      return row && *row ? st->column_int(0) : -1;
    });
  }
  std::int64_t messages_of(ProgramOnDisk& program, const EndpointId& peer) {
    return count(program, "SELECT COUNT(*) FROM messages WHERE channel_id = '" + hex(peer) + "'");
  }
  // The user's own message in the chat with `with`, delivered: its row id.
  std::int64_t own_message(const storage::AtRestKey& key, const EndpointId& with, std::uint64_t msg_id) {
    auto db = storage::open_db_at(data() / storage::kDbFileName);
    EXPECT_TRUE(db);
    auto own = storage::unlock_with_key(*db, key);
    EXPECT_TRUE(own);
    const std::string body = "to be deleted";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    const auto now = storage::unix_millis();
    auto row = storage::insert_message(*db, key, with, own->identity_key.public_key(), true, bytes, now, now, msg_id, true);
    EXPECT_TRUE(row);
    return row ? *row : -1;
  }
  // The friend greets a program with room that has `deleted` no more, and sends a text once its
  // hello is answered: the deletes it was asked before that text's acknowledgement.
  std::vector<std::uint64_t> asked_at_hello(Runtime& runtime, const testing::TestPeer& pal, std::uint64_t deleted) {
    ProgramOnDisk program(data());
    EXPECT_TRUE(program.unlock("pw"));
    EXPECT_EQ(count(program, "SELECT COUNT(*) FROM messages WHERE msg_id = " + std::to_string(deleted)), 0);
    RawFriend again(runtime, pal);
    again.greet(program.address());
    // Its hello's answer asked for before the text comes, whose acknowledgement follows it.
    EXPECT_TRUE(run_ui_until([&] {
      return program.shared.connected_peers->with([&](auto& peers) { return peers.count(pal.id) > 0; });
    }));
    EXPECT_TRUE(again.write(frame_of(net::msg::Chat{900, 1, "after the hello", false})));
    EXPECT_TRUE(run_ui_until([&] { return again.acked().count(900) > 0; }));
    // Asked, it is kept no more once the batch that asked is written.
    EXPECT_TRUE(run_ui_until([&] { return kept_records() == 0; }));
    return again.deletes();
  }
  // Beside the store and in the runtime folder.
  std::size_t kept_records() {
    auto db = storage::open_db_at(data() / storage::kDbFileName);
    EXPECT_TRUE(db);
    return db ? storage::PendingChanges::open(*db, data() / storage::kDbFileName, runtime.path()).records() : 0;
  }
  // Every byte the files of kept changes hold.
  std::vector<std::uint8_t> kept_bytes() {
    auto bytes = talvex::testing::read_file(data() / "talvex.sqlite-pending");
    for (const auto& entry : fs::directory_iterator(runtime.path())) {
      const auto more = talvex::testing::read_file(entry.path());
      bytes.insert(bytes.end(), more.begin(), more.end());
    }
    return bytes;
  }

  talvex::testing::TempDir dir;
  talvex::testing::TempDir runtime;
  ScopedEnv runtime_env;
  std::optional<fs::path> data_;
};

enum class Ending { kill, quit };
// How the store's writes fail: its commits refused, or a btrfs quota group full, which refuses
// the file beside the store too (the runtime folder's takes the changes then).
enum class Refusal { commits, quota };

class ChangesWhileWritesFail : public KeptChanges, public ::testing::WithParamInterface<std::tuple<Ending, Refusal>> {
 protected:
  void SetUp() override {
    if (std::get<Refusal>(GetParam()) != Refusal::quota) return;
    const auto folder = dir.path() / "btrfs";
    fs::create_directory(folder);
    quota_.emplace(folder, 64 << 20);
    if (!quota_->made()) GTEST_SKIP() << "no btrfs quota group here: " << quota_->why_not();
    data_ = quota_->path();
  }
  // Writes fail from now on.
  void refuse(Probe& probe) {
    if (quota_) {
      ASSERT_TRUE(quota_->fill());
    } else {
      ASSERT_EQ(probe.ask("fail"), "failing");
    }
  }
  // Writes work again for the next start.
  void accept() {
    if (quota_) {
      ASSERT_TRUE(quota_->lift());
    }
  }

  std::optional<talvex::testing::BtrfsQuota> quota_;
};

// The user marks a chat read, deletes a message, renames a friend and removes another whose
// texts wait meanwhile; the program is killed (SIGKILL), or quits; at the next start, with
// writes that work, each change has taken effect, and the removed friend, which sends all its
// texts again, has none of them stored.
TEST_P(ChangesWhileWritesFail, TakeEffectAtTheNextStart) {
  const auto removed = testing::peer(2);
  const auto unread = testing::peer(3);
  const auto renamed = testing::peer(4);
  const auto key = make_account({{removed, "Rex"}, {unread, "Uma"}, {renamed, "Ned"}});
  std::int64_t row = 0;
  {
    auto db = storage::open_db_at(data() / storage::kDbFileName);
    ASSERT_TRUE(db);
    const std::string body = "text";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    const auto now = storage::unix_millis();
    for (std::uint64_t id : {1, 2}) {
      ASSERT_TRUE(storage::insert_message(*db, key, unread.id, unread.id, false, bytes, now - 1000, now - 1000, id, true));
    }
    auto own = storage::unlock_with_key(*db, key);
    ASSERT_TRUE(own);
    auto inserted = storage::insert_message(*db, key, renamed.id, own->identity_key.public_key(), true, bytes, now - 500,
                                            now - 500, 4242, true);
    ASSERT_TRUE(inserted);
    row = *inserted;
  }
  constexpr std::uint64_t kTexts = 8000;
  Runtime runtime;
  {
    Probe probe(data());
    RawFriend gone(runtime, removed);
    gone.greet(probe.address());
    refuse(probe);
    gone.start_flood(1024, kTexts);
    ASSERT_EQ(probe.ask("texts " + hex(removed.id) + " 100"), "waiting");
    ASSERT_EQ(probe.ask("changes " + hex(unread.id) + " " + hex(renamed.id) + " " + hex(removed.id) + " " +
                        std::to_string(row) + " 4242"),
              "waiting");
    if (std::get<Ending>(GetParam()) == Ending::kill) {
      probe.kill();
    } else {
      EXPECT_EQ(probe.quit(), 0);
    }
    accept();
    EXPECT_GE(kept_records(), 4u) << "the read mark, the delete, the rename and the removal";
  }
  // Sealed: neither the new name nor whose it is lies in the files in clear.
  const auto kept = kept_bytes();
  const auto holds = [&](std::span<const std::uint8_t> bytes) {
    return std::search(kept.begin(), kept.end(), bytes.begin(), bytes.end()) != kept.end();
  };
  const std::string name = "Nora";
  EXPECT_FALSE(holds({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}));
  EXPECT_FALSE(holds(renamed.id));

  ProgramOnDisk program(data());
  ASSERT_TRUE(program.unlock("pw"));
  {
    storage::ListReadsAllowedHere checking;
    program.shared.db->with([&](storage::Connection& db) {
      auto left = storage::unread_count(db, unread.id);
      ASSERT_TRUE(left);
      EXPECT_EQ(*left, 0) << "read";
      auto friend_row = storage::get_friend(db, renamed.id);
      ASSERT_TRUE(friend_row && *friend_row);
      EXPECT_EQ((*friend_row)->name, "Nora") << "renamed";
      auto gone_row = storage::get_friend(db, removed.id);
      EXPECT_TRUE(gone_row && !*gone_row) << "removed";
    });
  }
  EXPECT_EQ(count(program, "SELECT COUNT(*) FROM messages WHERE msg_id = 4242"), 0) << "deleted";

  // It sends all its texts again, to a device that removed it: none is stored, and it asks anew.
  RawFriend again(runtime, removed);
  again.greet(program.address());
  again.start_flood(1024, kTexts);
  ASSERT_TRUE(again.flood_written());
  ASSERT_TRUE(run_ui_until([&] {
    return count(program, "SELECT COUNT(*) FROM pending_requests WHERE endpoint_id = '" + hex(removed.id) + "'") == 1;
  }));
  ModelUpdates::of(program.app, program.shared).settle();
  EXPECT_EQ(messages_of(program, removed.id), 0);
  EXPECT_TRUE(again.acked().empty());
  EXPECT_EQ(kept_records(), 0u) << "what was kept is written";
}

const auto kEndingName = [](const auto& info) {
  return std::string(std::get<Ending>(info.param) == Ending::kill ? "Killed" : "Quit");
};
INSTANTIATE_TEST_SUITE_P(KilledOrQuit, ChangesWhileWritesFail,
                         ::testing::Combine(::testing::Values(Ending::kill, Ending::quit),
                                            ::testing::Values(Refusal::commits)),
                         kEndingName);
// btrfs charges the quota for a write into a mapped page too: with the log's index in a mapped
// "-shm" file, the program ended with SIGBUS here.
INSTANTIATE_TEST_SUITE_P(UnderAFullQuotaGroup, ChangesWhileWritesFail,
                         ::testing::Combine(::testing::Values(Ending::kill, Ending::quit),
                                            ::testing::Values(Refusal::quota)),
                         kEndingName);

enum class Leaving { sign_out, quit };

class AFriendsDelete : public KeptChanges, public ::testing::WithParamInterface<Leaving> {};

// A friend deletes a message while writes fail; the user signs out, or quits; once writes work
// the message is gone.
TEST_P(AFriendsDelete, WaitsAcrossSignOutAndQuitUntilWritesWork) {
  static CommitGate gate;
  const auto sender = testing::peer(2);
  make_account({{sender, "Sam"}});
  Runtime runtime;
  auto program = std::make_unique<ProgramOnDisk>(data());
  ASSERT_TRUE(program->unlock("pw"));
  RawFriend friend_(runtime, sender);
  friend_.greet(program->address());
  ASSERT_TRUE(friend_.write(frame_of(net::msg::Chat{77, 1, "to be deleted", false})));
  ASSERT_TRUE(run_ui_until([&] { return friend_.acked().count(77) > 0; }));
  EXPECT_EQ(messages_of(*program, sender.id), 1);

  gate.tried = 0;
  gate.refuse = true;
  ModelUpdates::of(program->app, program->shared).with_writer_connection(
      [](storage::Connection& db) { sqlite3_commit_hook(db.handle(), &CommitGate::hook, &gate); });
  ASSERT_TRUE(friend_.write(frame_of(net::msg::DeleteMessage{77})));
  ASSERT_TRUE(run_ui_until([&] { return program->writer()->waiting_of(sender.id) >= 1; }));

  if (GetParam() == Leaving::sign_out) {
    program->app.sign_out();
    ASSERT_EQ(program->app.screen(), ui::AppScreen::Unlock);
    gate.refuse = false;
  } else {
    program.reset();
    EXPECT_EQ(kept_records(), 1u);
    program = std::make_unique<ProgramOnDisk>(data());
    ASSERT_TRUE(program->unlock("pw"));
  }
  ASSERT_TRUE(run_ui_until([&] { return messages_of(*program, sender.id) == 0; }));
  ASSERT_TRUE(run_ui_until([&] { return kept_records() == 0; }));
  if (GetParam() == Leaving::sign_out) {
    ModelUpdates::of(program->app, program->shared).with_writer_connection(
        [](storage::Connection& db) { sqlite3_commit_hook(db.handle(), nullptr, nullptr); });
  }
}

INSTANTIATE_TEST_SUITE_P(SignOutOrQuit, AFriendsDelete, ::testing::Values(Leaving::sign_out, Leaving::quit),
                         [](const auto& info) { return info.param == Leaving::sign_out ? "SignOut" : "Quit"; });

// What came between the run that kept the delete and the one the friend greets: nothing; a run
// killed before the friend's hello; or a run whose clearing was refused once it wrote the delete,
// its record outliving the commit that notes it taken, as a kill between the two leaves it.
enum class Between { nothing, killed_run, uncleared_run };

// Where the friend was when the user deleted a message for everyone while writes failed, how
// the program ended before they worked, and what ran before the friend's hello.
struct DeleteCase {
  const char* name;
  bool online;
  Ending ending;
  Between between = Between::nothing;
};

class ADeleteForEveryone : public KeptChanges, public ::testing::WithParamInterface<DeleteCase> {};

// Online, the friend is asked at the delete though the store refuses it; offline, at its next
// hello after the program was killed or quit and started again. Either way the message is gone
// on both sides, and the friend was asked once: a second request would have come before the
// acknowledgement of a text it sends once its hello is answered.
TEST_P(ADeleteForEveryone, ReachesTheFriendOnceWhateverTheDisk) {
  const auto pal = testing::peer(2);
  const auto key = make_account({{pal, "Pam"}});
  constexpr std::uint64_t kMessage = 4242;
  const auto row = own_message(key, pal.id, kMessage);
  Runtime runtime;
  std::vector<std::uint64_t> asked;
  {
    Probe probe(data());
    std::optional<RawFriend> there;
    if (GetParam().online) {
      there.emplace(runtime, pal);
      there->greet(probe.address());
      ASSERT_EQ(probe.ask("online " + hex(pal.id)), "online");
    }
    ASSERT_EQ(probe.ask("fail"), "failing");
    ASSERT_EQ(probe.ask("delete " + hex(pal.id) + " " + std::to_string(row) + " " + std::to_string(kMessage)), "waiting");
    if (there) {
      ASSERT_TRUE(run_ui_until([&] { return !there->deletes().empty(); }));
      asked = there->deletes();
    }
    if (GetParam().ending == Ending::kill) {
      probe.kill();
    } else {
      EXPECT_EQ(probe.quit(), 0);
    }
    EXPECT_GE(kept_records(), 1u) << "the delete";
  }
  if (GetParam().between == Between::killed_run) {
    Probe probe(data());
    probe.kill();
    EXPECT_EQ(kept_records(), 0u) << "the ask is the store's once the delete was written";
  }
  if (GetParam().between == Between::uncleared_run) {
    const auto kept = kept_records();
    ProgramOnDisk uncleared(data());
    // The writer has the file open before it is made immutable, as before a kill.
    ModelUpdates::of(uncleared.app, uncleared.shared).with_writer_connection([](storage::Connection&) {});
    Immutable refused(data() / "talvex.sqlite-pending");
    if (!refused.set()) GTEST_SKIP() << "no immutable files on this file system";
    ASSERT_TRUE(uncleared.unlock("pw"));
    EXPECT_EQ(count(uncleared, "SELECT COUNT(*) FROM messages WHERE msg_id = " + std::to_string(kMessage)), 0);
    ModelUpdates::of(uncleared.app, uncleared.shared).settle();
    refused.unset();
    EXPECT_EQ(kept_records(), kept) << "the delete's record outlived its commit";
  }

  for (const auto id : asked_at_hello(runtime, pal, kMessage)) asked.push_back(id);
  EXPECT_EQ(asked, std::vector<std::uint64_t>{kMessage});
}

INSTANTIATE_TEST_SUITE_P(
    WhileWritesFail, ADeleteForEveryone,
    ::testing::Values(DeleteCase{"OnlineThenKilled", true, Ending::kill}, DeleteCase{"OfflineThenKilled", false, Ending::kill},
                      DeleteCase{"OfflineThenQuit", false, Ending::quit},
                      DeleteCase{"OfflineThenKilledTwice", false, Ending::kill, Between::killed_run},
                      DeleteCase{"OfflineThenKilledThenUncleared", false, Ending::kill, Between::uncleared_run}),
    [](const auto& info) { return std::string(info.param.name); });

// How a run killed after the one that kept the delete began: every commit refused before the
// unlock tries what was kept, and refused again on its next try; or commits that work and a file
// beside the store that refuses every write, as a full quota group refuses it even where a commit
// of the store's gets through: the delete is written and the files' clearing refused.
enum class Restart { failing, store_takes_it };

struct KillsCase {
  const char* name;
  // The first run's file beside the store refuses its writes too: the delete is kept in the
  // runtime folder's file, which the clearing removes.
  bool kept_in_runtime_folder;
  std::vector<Restart> restarts;
};

class KilledDeletes : public KeptChanges {
 protected:
  // A held probe whose file beside the store refuses every write from its unlock on.
  void refuse_beside(Probe& probe, Immutable& beside) {
    ASSERT_EQ(probe.ask("opened"), "opened");
    if (!beside.set()) GTEST_SKIP() << "no immutable files on this file system";
  }
  static constexpr std::uint64_t kMessage = 4242;
};

class ADeleteForEveryoneKilled : public KilledDeletes, public ::testing::WithParamInterface<KillsCase> {};

// The friend is offline; the user deletes a message for everyone while writes fail; the program
// is killed, and each run after it is killed too; then one with room: the friend's hello asks
// it once.
TEST_P(ADeleteForEveryoneKilled, IsAskedOnceAtTheHelloAfterRoom) {
  const auto pal = testing::peer(2);
  const auto key = make_account({{pal, "Pam"}});
  const auto row = own_message(key, pal.id, kMessage);
  const auto beside = data() / "talvex.sqlite-pending";
  {
    Probe probe(data(), Probe::Start::held);
    Immutable refused(beside);
    if (GetParam().kept_in_runtime_folder) refuse_beside(probe, refused);
    if (IsSkipped()) return;
    probe.unlock();
    ASSERT_EQ(probe.ask("fail"), "failing");
    ASSERT_EQ(probe.ask("delete " + hex(pal.id) + " " + std::to_string(row) + " " + std::to_string(kMessage)), "waiting");
    probe.kill();
    refused.unset();
    EXPECT_GE(kept_records(), 1u) << "the delete";
  }
  bool written = false;
  for (const auto restart : GetParam().restarts) {
    Probe probe(data(), Probe::Start::held);
    Immutable refused(beside);
    if (restart == Restart::failing) {
      ASSERT_EQ(probe.ask("fail"), "failing");
      probe.unlock();
      // The try at the unlock, and the next one; none once the delete is written.
      ASSERT_EQ(probe.ask(written ? "settled" : "refused 2"), written ? "settled" : "refused");
    } else {
      written = true;
      refuse_beside(probe, refused);
      if (IsSkipped()) return;
      probe.unlock();
      ASSERT_EQ(probe.ask("settled"), "settled");
    }
    probe.kill();
  }
  Runtime runtime;
  EXPECT_EQ(asked_at_hello(runtime, pal, kMessage), std::vector<std::uint64_t>{kMessage});
}

INSTANTIATE_TEST_SUITE_P(
    WhileWritesFail, ADeleteForEveryoneKilled,
    ::testing::Values(KillsCase{"OneKill", false, {}}, KillsCase{"TwoKills", false, {Restart::failing}},
                      KillsCase{"ThreeKills", false, {Restart::failing, Restart::failing}},
                      KillsCase{"TwoKillsTheStoreTakingItInBetween", true, {Restart::store_takes_it}},
                      KillsCase{"ThreeKillsTheStoreTakingItLast", true, {Restart::failing, Restart::store_takes_it}},
                      KillsCase{"ThreeKillsTheStoreTakingItFirst", true, {Restart::store_takes_it, Restart::failing}}),
    [](const auto& info) { return std::string(info.param.name); });

// An ask made at the friend's hello is not made again after a kill: the store holds it no more,
// and the delete's record, left when the clearing after it is refused, is the store's.
class AnAskMade : public KilledDeletes, public ::testing::WithParamInterface<bool> {};

TEST_P(AnAskMade, IsNotMadeAgainAfterAKill) {
  const bool clearing_refused = GetParam();
  const auto pal = testing::peer(2);
  const auto key = make_account({{pal, "Pam"}});
  const auto row = own_message(key, pal.id, kMessage);
  {
    Probe probe(data());
    ASSERT_EQ(probe.ask("fail"), "failing");
    ASSERT_EQ(probe.ask("delete " + hex(pal.id) + " " + std::to_string(row) + " " + std::to_string(kMessage)), "waiting");
    probe.kill();
  }
  Runtime runtime;
  {
    Probe probe(data(), Probe::Start::held);
    Immutable refused(data() / "talvex.sqlite-pending");
    if (clearing_refused) refuse_beside(probe, refused);
    if (IsSkipped()) return;
    probe.unlock();
    RawFriend pam(runtime, pal);
    pam.greet(probe.address());
    ASSERT_EQ(probe.ask("online " + hex(pal.id)), "online");
    ASSERT_TRUE(run_ui_until([&] { return !pam.deletes().empty(); }));
    EXPECT_EQ(pam.deletes(), std::vector<std::uint64_t>{kMessage});
    ASSERT_EQ(probe.ask("settled"), "settled");
    probe.kill();
    refused.unset();
    if (clearing_refused) {
      EXPECT_GE(kept_records(), 1u) << "the delete's record outlived the ask";
    }
  }
  EXPECT_TRUE(asked_at_hello(runtime, pal, kMessage).empty());
}

INSTANTIATE_TEST_SUITE_P(AtTheHello, AnAskMade, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "ClearingRefused" : "Cleared"); });

// Refuses the commits that would write, as a full quota does; one that changed nothing goes.
struct WriteGate {
  sqlite3* db = nullptr;
  std::atomic<bool> refuse{true};
  std::int64_t seen = 0;  // the writer's thread only
  static int hook(void* self) {
    auto* gate = static_cast<WriteGate*>(self);
    const auto total = sqlite3_total_changes64(gate->db);
    const bool writes = total != std::exchange(gate->seen, total);
    return gate->refuse && writes ? 1 : 0;
  }
};

// A message deleted while writes fail stays in the outbox until the delete is written: a
// friend's hello meanwhile does not send it again, so a friend asked to delete it never gets it
// after the request.
TEST_F(KeptChanges, AMessageDeletedWhileWritesFailIsNotSentAgain) {
  static WriteGate gate;
  const auto pal = testing::peer(2);
  const auto key = make_account({{pal, "Pam"}});
  const std::string body = "withdrawn";
  std::map<std::uint64_t, std::int64_t> rows;
  {
    auto db = storage::open_db_at(data() / storage::kDbFileName);
    ASSERT_TRUE(db);
    auto own = storage::unlock_with_key(*db, key);
    ASSERT_TRUE(own);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    for (const std::uint64_t id : {51, 52}) {
      auto row = storage::insert_message(*db, key, pal.id, own->identity_key.public_key(), true, bytes, 10, 10, id, false);
      ASSERT_TRUE(row);
      rows[id] = *row;
    }
    ASSERT_TRUE(storage::enqueue_outbox(*db, key, 51, pal.id, bytes, 10));
  }
  Runtime runtime;
  ProgramOnDisk program(data());
  ASSERT_TRUE(program.unlock("pw"));
  auto& updates = ModelUpdates::of(program.app, program.shared);
  gate.refuse = true;
  updates.with_writer_connection([](storage::Connection& db) {
    gate.db = db.handle();
    gate.seen = sqlite3_total_changes64(gate.db);
    sqlite3_commit_hook(db.handle(), &WriteGate::hook, &gate);
  });
  program.app.select_chat(QString::fromStdString(hex(pal.id)));
  ASSERT_TRUE(run_ui_until([&] { return updates.shows_message(51) && updates.shows_message(52); }));
  // The friend is offline: it misses the request.
  program.app.delete_message(QString::number(rows[51]), "51", true);
  ASSERT_TRUE(run_ui_until([&] { return program.writer()->waiting_of(pal.id) >= 1; }));

  RawFriend pam(runtime, pal);
  pam.greet(program.address());
  ASSERT_TRUE(run_ui_until([&] {
    return program.shared.connected_peers->with([&](auto& peers) { return peers.count(pal.id) > 0; });
  }));
  // Its hello answered: what the resend sent is on its way ahead of the next request.
  updates.with_writer_connection([](storage::Connection&) {});
  program.app.delete_message(QString::number(rows[52]), "52", true);
  ASSERT_TRUE(run_ui_until([&] { return !pam.deletes().empty(); }));
  EXPECT_EQ(pam.deletes(), std::vector<std::uint64_t>{52});
  EXPECT_TRUE(pam.chats().empty()) << "the deleted message went again";
  gate.refuse = false;
  ASSERT_TRUE(run_ui_until([&] { return kept_records() == 0; }));
  updates.with_writer_connection([](storage::Connection& db) { sqlite3_commit_hook(db.handle(), nullptr, nullptr); });
}

// The file of pending changes is full (an earlier run's, not yet written): a change of the
// user's that waits, and that the window does not show as made, is said not saved as it happens,
// and is still tried while the program runs. (One shown as made is dropped: shown_changes_test.)
class UnkeptChanges : public testing::FloodFixture {};

TEST_F(UnkeptChanges, AChangeTheFileCannotKeepIsSaidAsItHappens) {
  // No runtime folder takes what the file cannot.
  ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  {
    auto file = storage::PendingFile::open(dir.path() / "talvex.sqlite-pending");
    ASSERT_TRUE(file);
    for (const std::size_t bytes : {1000, 1}) {
      while (file->append(std::vector<std::uint8_t>(bytes, 1))) {
      }
    }
  }
  static CommitGate gate;
  const auto drafted = testing::peer(4);
  add_friend(drafted, "Ned");
  refresh_contacts();
  gate.refuse = true;
  ModelUpdates::of(*state, shared).with_writer_connection(
      [](storage::Connection& db) { sqlite3_commit_hook(db.handle(), &CommitGate::hook, &gate); });
  const std::string key = draft_key(drafted.id);
  const store_job::Draft draft{drafted.id, "sealed draft"};
  ModelUpdates::of(*state, shared).write(draft);
  ASSERT_TRUE(run_ui_until([&] { return state->toast_text() == not_kept_text(draft, "Ned"); }))
      << state->toast_text().toStdString();
  EXPECT_EQ(state->toast_text().toStdString(), "Not saved: the draft to Ned; lost if Talvex closes before the disk takes it");
  EXPECT_FALSE(state->changes_kept()) << "a change that waits is not kept";

  gate.refuse = false;
  ASSERT_TRUE(run_ui_until([&] {
    return shared.db->with([&](storage::Connection& db) {
      auto value = storage::get_setting(db, key);
      return value && *value == std::optional<std::string>("sealed draft");
    });
  }));
  ASSERT_TRUE(run_ui_until([&] { return state->changes_kept(); })) << "none waits any more";
  ModelUpdates::of(*state, shared).with_writer_connection(
      [](storage::Connection& db) { sqlite3_commit_hook(db.handle(), nullptr, nullptr); });
}

// The records of a change outlive the commit that stores it (a kill before the clearing, or a
// clearing refused, as here); the friend removed then is added again: the next start leaves it.
class WrittenChanges : public testing::FloodFixture {
 protected:
  void hook(bool on) {
    ModelUpdates::of(*state, shared).with_writer_connection([on](storage::Connection& db) {
      sqlite3_commit_hook(db.handle(), on ? &CommitGate::hook : nullptr, on ? &gate : nullptr);
    });
  }
  // The program ends and starts again, and writes what was kept.
  void restart() {
    state.reset();
    state = std::make_unique<ui::AppState>(nullptr);
    window = WindowRef::here(state.get(), nullptr);
    ModelUpdates::of(*state, shared).apply_kept_changes();
    ModelUpdates::of(*state, shared).settle();
  }
  bool listed(const EndpointId& peer) {
    return shared.db->with([&](storage::Connection& db) {
      auto f = storage::get_friend(db, peer);
      return f && f->has_value();
    });
  }
  static inline CommitGate gate;
};

TEST_F(WrittenChanges, TheirRecordsUndoNoLaterChangeAtTheNextStart) {
  const auto pending = dir.path() / "talvex.sqlite-pending";
  const auto ned = testing::peer(4);
  add_friend(ned, "Ned");
  gate.refuse = true;
  hook(true);
  ModelUpdates::of(*state, shared).write(store_job::Remove{ned.id});
  ASSERT_TRUE(run_ui_until([&] { return ModelUpdates::of(*state, shared).writer()->waiting_of(ned.id) == 1; }));
  {
    auto kept = storage::PendingFile::open(pending);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->records(), 1u);
  }
  // Not even root writes an immutable file: its clearing is refused.
  Immutable refused(pending);
  if (!refused.set()) GTEST_SKIP() << "no immutable files on this file system";
  gate.refuse = false;
  ASSERT_TRUE(run_ui_until([&] { return !listed(ned.id); })) << "removed";
  ModelUpdates::of(*state, shared).write(store_job::Add{ned.id, "Ned", std::nullopt});
  ASSERT_TRUE(run_ui_until([&] { return listed(ned.id); })) << "added again";
  ModelUpdates::of(*state, shared).settle();
  hook(false);
  refused.unset();
  {
    auto kept = storage::PendingFile::open(pending);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->records(), 1u) << "the removal's record outlived its commit";
  }
  restart();
  EXPECT_TRUE(listed(ned.id)) << "the removal undid the later addition";
}

// A spell of failed writes kept in G1 is written; the friend removed then is added again and
// the one renamed named back; a second spell (G2) renames a third, and is written too. A copy of
// the G1 file put back (a restored backup, a synced folder) undoes nothing at the next start,
// and one line says why: in either place, the file beside the store or the runtime folder's.
class OlderSpells : public WrittenChanges, public ::testing::WithParamInterface<storage::PendingPlace> {
 protected:
  // The writer opens its files in the runtime folder above.
  OlderSpells() : runtime_env("XDG_RUNTIME_DIR", runtime.path()) {
    fs::permissions(runtime.path(), fs::perms::owner_all);
    restart();
  }
  std::string name_of(const EndpointId& peer) {
    return shared.db->with([&](storage::Connection& db) {
      auto f = storage::get_friend(db, peer);
      return f && *f ? (*f)->name : std::string();
    });
  }
  std::vector<fs::path> runtime_files() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(runtime.path())) out.push_back(entry.path());
    return out;
  }
  // The file that keeps this place's records now.
  fs::path kept_file() const {
    if (GetParam() == storage::PendingPlace::store) return dir.path() / "talvex.sqlite-pending";
    const auto files = runtime_files();
    return files.size() == 1 ? files[0] : fs::path();
  }
  std::size_t records_in(const fs::path& file) {
    auto opened = storage::PendingFile::open(file);
    return opened ? opened->records() : 0;
  }
  // A spell of failed writes in which `changes` (to `whose`) come to wait, kept; then writes
  // work again and each takes effect (`done`), and the file is cleared. With `copy`, the file
  // that kept them is copied there, and its place said in `kept_at`.
  void spell(const std::vector<StoreJob>& changes, const std::vector<EndpointId>& whose,
             const std::function<bool()>& done, const fs::path& copy = {}, fs::path* kept_at = nullptr) {
    gate.refuse = true;
    hook(true);
    auto& updates = ModelUpdates::of(*state, shared);
    for (const auto& job : changes) updates.write(job);
    // Kept before it waits.
    ASSERT_TRUE(run_ui_until([&] {
      return std::all_of(whose.begin(), whose.end(),
                         [&](const auto& peer) { return updates.writer()->waiting_of(peer) == 1; });
    }));
    if (kept_at) {
      *kept_at = kept_file();
      fs::copy_file(*kept_at, copy, fs::copy_options::overwrite_existing);
    }
    gate.refuse = false;
    ASSERT_TRUE(run_ui_until(done));
    // The clearing comes before the writer is idle.
    updates.settle();
    hook(false);
    if (GetParam() == storage::PendingPlace::store) {
      ASSERT_EQ(records_in(kept_file()), 0u) << "cleared";
    } else {
      ASSERT_TRUE(runtime_files().empty()) << "cleared";
    }
  }
  talvex::testing::TempDir runtime;
  ScopedEnv runtime_env;
};

TEST_P(OlderSpells, ACopyOfAnEarlierOnePutBackUndoesNothing) {
  const auto ned = testing::peer(4);
  const auto pam = testing::peer(5);
  const auto ola = testing::peer(6);
  add_friend(ned, "Ned");
  add_friend(pam, "Pam");
  add_friend(ola, "Ola");
  // Not even root writes an immutable file: what waits goes to the runtime folder.
  const auto beside = dir.path() / "talvex.sqlite-pending";
  Immutable refused(beside);
  if (GetParam() == storage::PendingPlace::runtime && !refused.set()) {
    GTEST_SKIP() << "no immutable files on this file system";
  }
  const auto copy = dir.path() / "g1-copy";
  fs::path g1;
  spell({store_job::Remove{ned.id}, store_job::Rename{pam.id, "Pamela"}}, {ned.id, pam.id},
        [&] { return !listed(ned.id) && name_of(pam.id) == "Pamela"; }, copy, &g1);
  if (HasFatalFailure()) return;
  auto& updates = ModelUpdates::of(*state, shared);
  updates.write(store_job::Add{ned.id, "Ned", std::nullopt});
  updates.write(store_job::Rename{pam.id, "Pam"});
  ASSERT_TRUE(run_ui_until([&] { return listed(ned.id) && name_of(pam.id) == "Pam"; }));
  spell({store_job::Rename{ola.id, "Olga"}}, {ola.id}, [&] { return name_of(ola.id) == "Olga"; });
  if (HasFatalFailure()) return;

  state.reset();
  EXPECT_TRUE(runtime_files().empty()) << "no runtime folder's file after a quit";
  refused.unset();
  fs::copy_file(copy, g1, fs::copy_options::overwrite_existing);
  if (GetParam() == storage::PendingPlace::runtime) refused.set();
  auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100);
  const auto logger = log::get("talvex_core::storage");
  logger->sinks().push_back(lines);
  restart();
  logger->sinks().pop_back();
  EXPECT_TRUE(listed(ned.id)) << "the removal undid the later addition";
  EXPECT_EQ(name_of(pam.id), "Pam");
  EXPECT_EQ(name_of(ola.id), "Olga");
  const auto said = lines->last_formatted();
  EXPECT_EQ(std::count_if(said.begin(), said.end(),
                          [&](const std::string& line) {
                            return line.find(g1.string() + " holds 2 kept change(s) of a spell of failed writes the "
                                                           "store has written since") != std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(said);
  EXPECT_TRUE(runtime_files().empty()) << "the copy put back in the runtime folder goes too";
}

INSTANTIATE_TEST_SUITE_P(InEitherPlace, OlderSpells,
                         ::testing::Values(storage::PendingPlace::store, storage::PendingPlace::runtime),
                         [](const auto& info) {
                           return std::string(info.param == storage::PendingPlace::store ? "BesideTheStore"
                                                                                         : "InTheRuntimeFolder");
                         });

}  // namespace
}  // namespace talvex::app::kept_changes
