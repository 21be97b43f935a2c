// The lists change in place: whatever mix of sends, acknowledgements, incoming messages,
// deletions and requests came, they show what a rebuild from the store shows, and one
// acknowledgement is one changed row.
#include <cstdio>
#include <random>

#include "fixture.hpp"
#include "talvex/app/events/models.hpp"
#include "talvex/app/events/net_events.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/read_guard.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/messages.hpp"

namespace talvex::app::testing {
namespace {

// Drives the conversation, contact and request lists through network events and user actions, then
// compares what the models show with what the store holds. Events go through handle_net_events and
// user actions through the AppState; finish_writes() waits for the store writer, and frame()
// brings the collected changes into the models. The tests therefore call finish_writes() before
// they look at outgoing commands and frame() before they look at rows. sent() hands out each
// command once, so a test that reads it also clears the way for the next count.
QString text_of(const EndpointId& id) { return QString::fromStdString(records::endpoint_id_hex(id)); }

// Rows as readable lines, so that a difference shows where it is.
std::vector<std::string> lines(const std::vector<ui::MessageItem>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    out.push_back((r.id + " " + r.msg_id + " " + r.sender + ": " + r.text + " [" + r.time_label + "|" +
                   r.received_label + "]" + (r.late ? " late" : "") + (r.delivered ? " delivered" : "") +
                   (r.is_self ? " self" : "") + (r.first_unread ? " first-unread" : ""))
                      .toStdString());
  }
  return out;
}

class LiveListsTest : public ActionsTest {
 protected:
  void SetUp() override {
    unlocked_without_network();
    // Both are friends before the lists are first shown; ann's conversation is then opened, while
    // bob's stays closed and can gather unread messages.
    for (const auto& f : {std::pair{ann, "Ann"}, std::pair{bob, "Bob"}}) {
      shared.db->with([&](storage::Connection& db) { ASSERT_TRUE(storage::accept_request(db, f.first, f.second)); });
    }
    app.set_own_nickname(QStringLiteral("Me"));
    show_list_changes(app, shared, ChangedLists::contacts_and_requests);
    app.select_chat(text_of(ann));
    frame();  // the conversation's page read and shown
  }

  void events(std::vector<net::NetEvent> batch) { handle_net_events(window, app, std::move(batch), shared); }
  void from(const EndpointId& peer, net::PeerMessage msg) {
    std::vector<net::NetEvent> batch;
    batch.push_back(net::ev::Incoming{std::move(msg), peer});
    events(std::move(batch));
  }

  // Sends one message to the open conversation; its id as the queue saw it.
  std::uint64_t send(const std::string& text) {
    app.set_draft_text(QString::fromStdString(text));
    app.send_message(false);
    // Written and sent by the store writer; waited for here, so each goes out now.
    ModelUpdates::of(app, shared).finish_writes();
    // Acknowledgements of incoming messages may stand in the same queue, so only a Send that
    // carries a Chat counts. Earlier sends are gone already, because each call empties the queue.
    for (const auto& c : sent()) {
      if (const auto* s = std::get_if<net::cmd::Send>(&c)) {
        if (const auto* chat = std::get_if<net::msg::Chat>(&s->msg)) return chat->msg_id;
      }
    }
    // A fatal assertion cannot be used in a function that returns a value, hence the recorded
    // failure and a 0.
    ADD_FAILURE() << "nothing sent";
    return 0;
  }

  // The conversation as opening it anew shows it.
  std::vector<ui::MessageItem> rebuilt_messages() {
    storage::ListReadsAllowedHere checking;
    auto key = *shared.at_rest_key->get();
    // The limit has to equal the number of rows the open conversation keeps, 500, or the
    // comparison with the model fails by length alone.
    auto messages = shared.db->with([&](storage::Connection& db) { return storage::load_messages(db, key, ann, 500); });
    EXPECT_TRUE(messages.has_value());
    std::vector<ui::MessageItem> rows;
    for (const auto& m : *messages) rows.push_back(message_row(m, QStringLiteral("Me"), QStringLiteral("Ann"), false));
    return rows;
  }

  const EndpointId ann = peer_id(7);
  const EndpointId bob = peer_id(8);
  WindowRef window = WindowRef::here(&app, nullptr);
};

TEST_F(LiveListsTest, AfterAnyMixOfChangesTheListsEqualARebuild) {
  // The fixed seed gives the same series of steps in each run, so a difference can be reproduced.
  std::mt19937 rng(20261215);
  std::vector<std::uint64_t> own;
  std::vector<std::uint64_t> theirs;
  std::uint64_t next_incoming = 1;
  for (int step = 0; step < 1600; ++step) {
    switch (rng() % 9) {
      case 0:
      case 1:
      case 2:
        own.push_back(send("mine " + std::to_string(step)));
        break;
      case 3: {
        // Several messages in one batch, one of them a repeat the store already has.
        std::vector<net::NetEvent> batch;
        // The bound is drawn again on every turn: i = 0 always passes, i = 3 passes only on a draw
        // of 3, and i = 4 never does. A batch thus has one to four new messages.
        for (unsigned i = 0; i <= rng() % 4; ++i) {
          const auto id = next_incoming++;
          theirs.push_back(id);
          batch.push_back(net::ev::Incoming{net::msg::Chat{id, storage::unix_millis() - 1000, "theirs", false}, ann});
        }
        // The repeat has a known id but the time 1, so taking it for a new message would show as
        // an extra or changed row. In the first such batch it repeats a message of that very
        // batch.
        batch.push_back(net::ev::Incoming{net::msg::Chat{theirs.front(), 1, "theirs", false}, ann});
        events(std::move(batch));
        break;
      }
      case 4:
        // Ids are never taken out of own, so an acknowledgement may also come twice or for a
        // message that was deleted here.
        if (!own.empty()) from(ann, net::msg::Ack{own[rng() % own.size()]});
        break;
      case 5: {
        // Shows the pending changes first, so that the row to delete is picked from the current
        // list.
        frame();
        const auto& rows = app.chat_messages_model().rows();
        if (rows.empty()) break;
        const auto& row = rows[rng() % rows.size()];
        app.delete_message(row.id, row.msg_id, false);
        break;
      }
      case 6:
        if (!theirs.empty()) from(ann, net::msg::DeleteMessage{theirs[rng() % theirs.size()]});
        break;
      case 7:
        // Ids come from the counter that ann's messages use, so none is shared between the two.
        // They are not added to theirs, which keeps ann's deletions to her own messages.
        from(bob, net::msg::Chat{next_incoming++, storage::unix_millis(), "elsewhere", false});
        break;
      default: {
        std::vector<net::NetEvent> batch;
        // Only the keys 20, 21 and 22 can ask, so repeats are frequent and exactly three requests
        // remain at the end.
        batch.push_back(net::ev::ContactRequest{peer_id(static_cast<std::uint8_t>(20 + rng() % 3)), "stranger"});
        batch.push_back(net::ev::PeerHello{rng() % 2 ? ann : bob, ""});
        batch.push_back(net::ev::PeerGone{rng() % 2 ? ann : bob});
        events(std::move(batch));
        break;
      }
    }
    // About three steps in four go by without a frame, so changes of several steps pile up and are
    // applied together.
    if (rng() % 4 == 0) frame();
  }
  frame();

  EXPECT_EQ(lines(app.chat_messages_model().rows()), lines(rebuilt_messages()));
  // Of 1600 steps about 533 send and about 178 bring batches, some 395 messages more; about 356
  // steps delete at most one each. Well over 500 stay, so the window's upper end is tested too.
  EXPECT_EQ(app.chat_messages_model().rowCount(), 500) << "the history is longer than the window";

  // A second state over the same store builds its lists from nothing, and so serves as the rebuild
  // for everything but the messages.
  ui::AppState fresh(nullptr);
  show_list_changes(fresh, shared, ChangedLists::contacts_and_requests);
  ModelUpdates::of(fresh, shared).settle();
  EXPECT_EQ(app.contacts_model().rows(), fresh.contacts_model().rows());
  EXPECT_EQ(app.unread_chats_model().rows(), fresh.unread_chats_model().rows());
  EXPECT_EQ(app.unread_total(), fresh.unread_total());
  // Without unread messages the equality above would hold trivially, as zero against zero.
  EXPECT_GT(app.unread_total(), 0);
  EXPECT_EQ(app.contact_requests_model().rows(), fresh.contact_requests_model().rows());
  EXPECT_EQ(app.contact_requests_model().rowCount(), 3);
}

// What a model told its views since the watch began.
struct ModelSignals {
  // The handlers write through this, so the object must stay at one address while the model can
  // still signal.
  explicit ModelSignals(QAbstractItemModel& model) {
    QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this] { ++insertions; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this] { ++removals; });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, [this] { ++moves; });
    // Both ends are inclusive: a change of row 490 alone is recorded as {490, 490}.
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [this](const QModelIndex& a, const QModelIndex& b) {
      changes.emplace_back(a.row(), b.row());
    });
  }
  int resets = 0, insertions = 0, removals = 0, moves = 0;
  std::vector<std::pair<int, int>> changes;
};

TEST_F(LiveListsTest, AnAcknowledgementChangesOneRow) {
  std::vector<std::uint64_t> own;
  // Twenty more than the window holds: rows 0 to 499 show m20 to m519, so own[510] stands in row
  // 510 - 20 = 490.
  for (int i = 0; i < 520; ++i) own.push_back(send("m" + std::to_string(i)));
  frame();
  ASSERT_EQ(app.chat_messages_model().rowCount(), 500);
  ModelSignals messages(app.chat_messages_model());
  ModelSignals contacts(app.contacts_model());
  from(ann, net::msg::Ack{own[510]});
  frame();
  EXPECT_EQ(messages.resets + messages.insertions + messages.removals + messages.moves, 0);
  ASSERT_EQ(messages.changes.size(), 1u);
  EXPECT_EQ(messages.changes[0], (std::pair{490, 490}));
  EXPECT_TRUE(app.chat_messages_model().rows()[490].delivered);
  // The next row was sent but not acknowledged, which shows that the mark did not spread.
  EXPECT_FALSE(app.chat_messages_model().rows()[491].delivered);
  EXPECT_EQ(contacts.resets + contacts.insertions + contacts.removals + contacts.changes.size(), 0u);
}

TEST_F(LiveListsTest, ChangesOfAFrameAreAppliedTogether) {
  ModelSignals messages(app.chat_messages_model());
  std::vector<net::NetEvent> batch;
  for (std::uint64_t id = 1; id <= 40; ++id) {
    batch.push_back(net::ev::Incoming{net::msg::Chat{id, storage::unix_millis(), "burst", false}, ann});
  }
  events(std::move(batch));
  // Acknowledgements go out after the commit, so the writer has to be done before they are
  // counted.
  ModelUpdates::of(app, shared).finish_writes();
  std::size_t acks = 0;
  for (const auto& c : sent()) {
    const auto* s = std::get_if<net::cmd::Send>(&c);
    acks += s && std::holds_alternative<net::msg::Ack>(s->msg);
  }
  EXPECT_EQ(acks, 40u) << "each stored message is acknowledged once the batch is committed";
  for (int i = 0; i < 10; ++i) send("reply " + std::to_string(i));
  EXPECT_EQ(app.chat_messages_model().rowCount(), 0) << "nothing shown before the frame";
  const int tick = app.scroll_to_end_tick();
  frame();
  // The 40 incoming messages and the 10 replies.
  EXPECT_EQ(app.chat_messages_model().rowCount(), 50);
  EXPECT_EQ(messages.insertions, 1) << "one insertion range for the frame";
  EXPECT_EQ(messages.resets, 0);
  EXPECT_EQ(app.scroll_to_end_tick(), tick + 1) << "one scroll for the frame";
}

TEST_F(LiveListsTest, ARequestFloodLeavesOneRow) {
  std::vector<net::NetEvent> batch;
  // One key asks 5000 times; its single row takes the name given last.
  for (int i = 0; i < 5000; ++i) batch.push_back(net::ev::ContactRequest{peer_id(30), "again " + std::to_string(i)});
  events(std::move(batch));
  frame();
  ASSERT_EQ(app.contact_requests_model().rowCount(), 1);
  EXPECT_EQ(app.contact_requests_model().rows()[0].claimed_name, QStringLiteral("again 4999"));
}

// More fresh requesters than are kept: the store and the list keep the newest, the log says
// so once, and a friend's message that came amid them shows with the same frame.
TEST_F(LiveListsTest, AFloodOfFreshRequestersKeepsTheNewest) {
  CoreLog log;
  constexpr int kRequesters = 150;
  // Should the bound grow past the flood, nothing would be dropped and the test would prove
  // nothing, so it then fails to compile.
  static_assert(kRequesters > static_cast<int>(storage::kPendingRequestsKept));
  // The keys run from 100 to 249, which fits the byte and stays clear of 99 and of the two
  // friends.
  const auto requester = [](int i) { return peer_id(static_cast<std::uint8_t>(100 + i)); };
  const auto shown_in = [&](std::vector<net::NetEvent> batch) {
    const auto started = std::chrono::steady_clock::now();
    events(std::move(batch));
    frame();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  };
  // The anchor: one request alone, from a key that is pushed out later.
  const double one = shown_in({net::ev::ContactRequest{peer_id(99), "the first"}});
  std::vector<net::NetEvent> batch;
  for (int i = 0; i < kRequesters; ++i) {
    batch.push_back(net::ev::ContactRequest{requester(i), "stranger " + std::to_string(i)});
    if (i == kRequesters / 2) {
      batch.push_back(net::ev::Incoming{net::msg::Chat{77, storage::unix_millis(), "amid the flood", false}, ann});
    }
  }
  const double all = shown_in(std::move(batch));

  const auto kept = static_cast<int>(storage::kPendingRequestsKept);
  const auto& rows = app.contact_requests_model().rows();
  ASSERT_EQ(static_cast<int>(rows.size()), kept) << "the panel has the bound's rows after one frame";
  // Rows go from the oldest kept request to the newest: with 100 kept of 150, row 0 is requester
  // 50 and row 99 is requester 149.
  for (int i = 0; i < kept; ++i) {
    ASSERT_EQ(rows[i].endpoint_id, text_of(requester(kRequesters - kept + i))) << "row " << i;
  }
  {
    storage::ListReadsAllowedHere checking;
    EXPECT_EQ(shared.db->with([](storage::Connection& db) { return storage::list_pending_requests(db)->size(); }),
              storage::kPendingRequestsKept);
  }
  ASSERT_EQ(app.chat_messages_model().rowCount(), 1);
  EXPECT_EQ(app.chat_messages_model().rows()[0].text, QStringLiteral("amid the flood"));
  // The request of key 99 was the oldest, so it is dropped when the 101st arrives. Requester 0
  // goes next, but without a log line of its own.
  EXPECT_TRUE(log.has("dropped the oldest friend request, from " + records::endpoint_id_hex(peer_id(99)) +
                      ", to keep 100 pending"));
  EXPECT_FALSE(log.has(records::endpoint_id_hex(requester(0)))) << "once a minute";

  // A rejected key stays rejected, however many ask after it.
  app.reject_friend_request(text_of(requester(kRequesters - 1)));
  // The rejection must be in the store before the same key asks again, or the second request could
  // meet a key not yet declined.
  ModelUpdates::of(app, shared).finish_writes();
  events({net::ev::ContactRequest{requester(kRequesters - 1), "again"}});
  ModelUpdates::of(app, shared).finish_writes();
  frame();
  EXPECT_EQ(static_cast<int>(app.contact_requests_model().rows().size()), kept - 1);
  std::vector<bool> closes;  // whether each close was for a key declined before
  for (const auto& c : sent()) {
    if (const auto* close = std::get_if<net::cmd::CloseSession>(&c)) closes.push_back(close->declined_before);
  }
  EXPECT_EQ(closes, (std::vector<bool>{false, true})) << "the rejection, then the key's program told to stop asking";
  // The times are only printed, not checked, since they depend on the machine.
  std::printf("one request: %.1f ms until shown; %d more and a chat: %.1f ms, %d rows in the list\n", one,
              kRequesters, all, kept);
}

}  // namespace
}  // namespace talvex::app::testing
