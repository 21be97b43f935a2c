// While the store's writes fail, the user's rename, removal and opening of a chat show at once,
// as made (the new name in its place, the friend gone, the badge and the bell's count cleared),
// also when the lists are read again; once writes work the store has them. One the file beside the
// store cannot keep is kept in the runtime folder; one neither can keep is said not saved, is
// dropped, and the view goes back.
#include <sqlite3.h>

#include "../events/commit_gate.hpp"
#include "fixture.hpp"
#include "talvex/app/events/disk_notice.hpp"
#include "talvex/app/events/settings_view.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/messages.hpp"
#include "talvex/storage/pending_file.hpp"
#include "talvex/testing/scoped_env.hpp"

namespace talvex::app::testing {
namespace {

using talvex::testing::ScopedEnv;

enum class Change { rename, remove, mark_read };
// Kept beside the store, kept in the runtime folder once the file there is full, or dropped once
// both are out of reach.
enum class Outcome { kept, in_runtime, dropped };
struct Case {
  Change change;
  Outcome outcome;
};

// What the window shows of the friends.
struct Shown {
  std::vector<std::string> names;  // the sidebar's, in its order
  int neds_badge = -1;             // -1: no row
  std::vector<std::string> unread_chats;
  int unread_total = 0;
  int bell = 0;  // besides the sign that writes fail
  bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* os) {
  *os << "names [";
  for (const auto& n : s.names) *os << n << " ";
  *os << "] badge " << s.neds_badge << " unread chats [";
  for (const auto& n : s.unread_chats) *os << n << " ";
  *os << "] total " << s.unread_total << " bell " << s.bell;
}

const Shown kBefore{{"Amy", "Ned"}, 2, {"Ned"}, 2, 2};

Shown as_made(Change change) {
  switch (change) {
    case Change::rename:
      return {{"Abe", "Amy"}, 2, {"Abe"}, 2, 2};
    case Change::remove:
      return {{"Amy"}, -1, {}, 0, 0};
    case Change::mark_read:
      return {{"Amy", "Ned"}, 0, {}, 0, 0};
  }
  return {};
}

class ShownChangesTest : public ActionsTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
    // An earlier run's changes fill the file beside the store: nothing more fits.
    if (GetParam().outcome != Outcome::kept) {
      auto file = storage::PendingFile::open(dir.path() / "talvex.sqlite-pending");
      ASSERT_TRUE(file);
      for (const std::size_t bytes : {1000, 1}) {
        while (file->append(std::vector<std::uint8_t>(bytes, 1))) {
        }
      }
    }
    unlocked_without_network();
    const auto key = *shared.at_rest_key->get();
    shared.db->with([&](storage::Connection& db) {
      ASSERT_TRUE(storage::accept_request(db, ned, "Ned"));
      ASSERT_TRUE(storage::accept_request(db, amy, "Amy"));
      const std::string body = "unread";
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
      const auto at = storage::unix_millis() - 1000;
      for (std::uint64_t id : {1, 2}) ASSERT_TRUE(storage::insert_message(db, key, ned, ned, false, bytes, at, at, id, true));
    });
    show_list_changes(app, shared, ChangedLists::contacts_and_requests);
    frame();
    ASSERT_EQ(shown(), kBefore);
    gate.tried = 0;
    gate.refuse = true;
    ModelUpdates::of(app, shared).with_writer_connection(
        [](storage::Connection& db) { sqlite3_commit_hook(db.handle(), &CommitGate::hook, &gate); });
    for (auto* model : {static_cast<QAbstractItemModel*>(&app.contacts_model()),
                        static_cast<QAbstractItemModel*>(&app.unread_chats_model())}) {
      // An empty list takes a whole list read at once; one that shows rows changes them in place.
      QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, [this, model] {
        if (model->rowCount() > 0) ++resets;
      });
    }
  }
  void TearDown() override {
    ModelUpdates::of(app, shared).with_writer_connection(
        [](storage::Connection& db) { sqlite3_commit_hook(db.handle(), nullptr, nullptr); });
  }

  Shown shown() {
    Shown s;
    for (const auto& row : app.contacts_model().rows()) {
      s.names.push_back(row.name.toStdString());
      if (row.endpoint_id == text(ned)) s.neds_badge = row.unread;
    }
    for (const auto& row : app.unread_chats_model().rows()) s.unread_chats.push_back(row.name.toStdString());
    s.unread_total = app.unread_total();
    s.bell = app.notification_count() - (app.writes_failing() ? 1 : 0);
    return s;
  }

  // The change as the user makes it.
  void make(Change change) {
    switch (change) {
      case Change::rename:
        shared.open_chat->set(ned);
        app.set_rename_input(QStringLiteral(" Abe "));
        app.save_friend_name();
        return;
      case Change::remove:
        shared.open_chat->set(ned);
        app.remove_friend();
        return;
      case Change::mark_read:
        app.select_chat(text(ned));
        return;
    }
  }

  // What the store holds of the change: true once it is in.
  bool stored(Change change) {
    return shared.db->with([&](storage::Connection& db) {
      storage::ListReadsAllowedHere checking;
      auto f = storage::get_friend(db, ned);
      switch (change) {
        case Change::rename:
          return f && *f && (*f)->name == "Abe";
        case Change::remove:
          return f && !*f;
        case Change::mark_read: {
          auto unread = storage::unread_count(db, ned);
          return unread && *unread == 0;
        }
      }
      return false;
    });
  }

  std::int64_t messages_of(const EndpointId& peer) {
    return shared.db->with([&](storage::Connection& db) -> std::int64_t {
      auto st = db.prepare("SELECT COUNT(*) FROM messages WHERE channel_id = ?1");
      if (!st) return -1;
      st->bind(1, storage::endpoint_id_text(peer));
      auto row = st->step();
      return row && *row ? st->column_int(0) : -1;
    });
  }

  static QString text(const EndpointId& id) { return QString::fromStdString(storage::endpoint_id_text(id)); }

  static inline CommitGate gate;
  talvex::testing::TempDir runtime;
  ScopedEnv runtime_env{"XDG_RUNTIME_DIR", GetParam().outcome == Outcome::in_runtime
                                               ? std::optional(runtime.path())
                                               : std::nullopt};
  int resets = 0;  // of the friends' lists while they showed rows
  const EndpointId ned = peer_id(4);
  const EndpointId amy = peer_id(5);
};

TEST_P(ShownChangesTest, ShowAtOnceWhileWritesFailAndGoBackWhenDropped) {
  const Change change = GetParam().change;
  const Outcome outcome = GetParam().outcome;
  make(change);
  frame();
  ASSERT_TRUE(app.writes_failing());
  EXPECT_FALSE(stored(change)) << "refused";
  if (outcome == Outcome::dropped) {
    EXPECT_EQ(shown(), kBefore) << "dropped, the view went back";
    // Named as the store names the friend.
    const auto said = app.toast_text().toStdString();
    const auto what = change == Change::rename   ? std::string("renaming Ned")
                      : change == Change::remove ? std::string("removing Ned")
                                                 : std::string("the chat with Ned read");
    EXPECT_EQ(said, "Not saved: " + what + "; saving to the disk fails and no room is left to keep it meanwhile");
    EXPECT_EQ(ModelUpdates::of(app, shared).writer()->waiting_of(ned), 0u) << "nothing of it waits";
    EXPECT_TRUE(app.changes_kept()) << "nothing unkept waits";
    EXPECT_TRUE(app.changes_dropped()) << "the panel may not say all are kept";
  } else {
    EXPECT_EQ(shown(), as_made(change));
    EXPECT_GE(ModelUpdates::of(app, shared).writer()->waiting_of(ned), 1u);
    EXPECT_TRUE(app.changes_kept());
    EXPECT_FALSE(app.changes_dropped());
    EXPECT_EQ(std::filesystem::is_empty(runtime.path()), outcome == Outcome::kept) << "kept where there is room";
    if (change == Change::rename) {
      app.open_rename_friend();
      EXPECT_EQ(app.rename_input().toStdString(), "Abe") << "the dialog opens on the name shown";
      app.close_rename_friend();
    }
  }
  // Read whole again, the lists still show what is kept, and only that.
  show_list_changes(app, shared, ChangedLists::contacts_and_requests);
  frame();
  const Shown expected = outcome == Outcome::dropped ? kBefore : as_made(change);
  EXPECT_EQ(shown(), expected);

  gate.refuse = false;
  if (outcome != Outcome::dropped) {
    ASSERT_TRUE(pump_until([&] { return stored(change); }, std::chrono::seconds(20)));
  } else {
    // Nothing waits, so the writer's next try finds nothing to write; a change made after it is
    // written, and the dropped one stays undone.
    const auto room = ModelUpdates::of(app, shared).writer()->store_room();
    ASSERT_TRUE(pump_until([&] { return room->is_open(); }, std::chrono::seconds(20)));
    ModelUpdates::of(app, shared).write(store_job::Rename{amy, "Amy"});
  }
  ASSERT_TRUE(pump_until([&] { return !app.writes_failing(); }, std::chrono::seconds(20)));
  frame();
  EXPECT_EQ(shown(), expected);
  EXPECT_EQ(stored(change), outcome != Outcome::dropped);
  EXPECT_EQ(resets, 0) << "rows changed in place";
  EXPECT_FALSE(app.changes_dropped()) << "the spell is over";
  if (outcome == Outcome::dropped) {
    // A friend still: what it sends now is stored, after a spell of failed writes of its own,
    // which starts with nothing dropped.
    gate.refuse = true;
    ModelUpdates::of(app, shared).writer()->submit(store_job::Incoming{ned, storage::unix_millis(), "still here", 3});
    ASSERT_TRUE(pump_until([&] { return app.writes_failing(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(app.changes_dropped());
    gate.refuse = false;
    ASSERT_TRUE(pump_until([&] { return messages_of(ned) == 3; })) << messages_of(ned);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ShownChangesTest,
    ::testing::Values(Case{Change::rename, Outcome::kept}, Case{Change::remove, Outcome::kept},
                      Case{Change::mark_read, Outcome::kept}, Case{Change::rename, Outcome::in_runtime},
                      Case{Change::remove, Outcome::in_runtime}, Case{Change::mark_read, Outcome::in_runtime},
                      Case{Change::rename, Outcome::dropped}, Case{Change::remove, Outcome::dropped},
                      Case{Change::mark_read, Outcome::dropped}),
    [](const auto& info) {
      const char* change = info.param.change == Change::rename   ? "Rename"
                           : info.param.change == Change::remove ? "Removal"
                                                                 : "ReadMark";
      const char* outcome = info.param.outcome == Outcome::kept         ? "Kept"
                            : info.param.outcome == Outcome::in_runtime ? "KeptInRuntimeFolder"
                                                                        : "Dropped";
      return std::string(change) + outcome;
    });

// A draft left while writes fail waits to be written, kept by the file or, when it is full, in
// memory: after a sign-out forgot what the session knew, the conversation opens on it.
class WaitingDraftTest : public ShownChangesTest {};

TEST_P(WaitingDraftTest, OpensOnTheDraftThatWaits) {
  app.select_chat(text(ned));
  frame();
  app.set_draft_text(QStringLiteral("half a thought"));
  app.select_chat(text(amy));
  frame();
  ASSERT_TRUE(app.writes_failing());
  EXPECT_EQ(app.changes_kept(), GetParam().outcome != Outcome::dropped) << "the notice says what is kept";
  ModelUpdates::of(app, shared).clear_all();
  app.select_chat(text(ned));
  frame();
  EXPECT_EQ(app.draft_text().toStdString(), "half a thought");

  gate.refuse = false;
  ASSERT_TRUE(pump_until([&] { return read_draft(shared, ned) == std::optional<std::string>("half a thought"); },
                         std::chrono::seconds(20)));
}

INSTANTIATE_TEST_SUITE_P(KeptOrNot, WaitingDraftTest,
                         ::testing::Values(Case{Change::rename, Outcome::kept}, Case{Change::rename, Outcome::dropped}),
                         [](const auto& info) { return info.param.outcome == Outcome::kept ? "Kept" : "InMemory"; });

}  // namespace
}  // namespace talvex::app::testing
