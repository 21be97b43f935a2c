// Conversation history and the outbox.
#include <set>

#include "fixture.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/messages.hpp"

namespace talvex::storage {
namespace {

using testing::bytes_of;

// Messages and outbox entries are written through the storage calls with random keys and ids, and
// then read back to check order, limits, counts and failures. The fixture holds one conversation
// between me and peer; incoming and own add rows to it and page reads the bodies back. A
// conversation is ordered by effective time, which is the time of receipt when that is above zero
// and the sender's time otherwise, with the row id settling ties. Bodies are sealed under key, so
// rows written under another random key stand for damaged data.
struct MessagesTest : ::testing::Test {
  testing::TempDir dir;
  Connection db = testing::open_store(dir);
  AtRestKey key = testing::random_key();
  EndpointId me = testing::random_id();
  EndpointId peer = testing::random_id();

  // In a one-to-one channel the peer is both channel and sender. A received of 0 makes the row
  // count by ts. The row id comes back, or -1 after a recorded test failure.
  std::int64_t incoming(const char* body, std::int64_t ts, std::int64_t received,
                        std::uint64_t msg_id = 0) {
    auto id = insert_message(db, key, peer, peer, false, bytes_of(body), ts, received, msg_id, true);
    EXPECT_TRUE(id) << id.error().full();
    return id ? *id : -1;
  }
  // Passes ts as the time of receipt too, so both agree, and starts undelivered, unlike an
  // incoming row.
  std::int64_t own(const char* body, std::int64_t ts, std::uint64_t msg_id = 0) {
    auto id = insert_message(db, key, peer, me, true, bytes_of(body), ts, ts, msg_id, false);
    EXPECT_TRUE(id);
    return id ? *id : -1;
  }
  // A failed load is recorded as a test failure and gives an empty list, so a caller expecting an
  // empty page still doesn't pass unnoticed.
  std::vector<std::string> page(std::int64_t limit) {
    std::vector<std::string> out;
    auto list = load_messages(db, key, peer, limit);
    EXPECT_TRUE(list) << list.error().full();
    if (list) {
      for (const auto& m : *list) out.push_back(m.body);
    }
    return out;
  }
};

TEST_F(MessagesTest, OrderByEffectiveTime) {
  // Sent first but received at 20000, this row sorts after the next one, received at 10000.
  // Ordering by the sender's time would swap them.
  incoming("sent 5000", 5000, 20000);
  incoming("sent 9000", 9000, 10000);
  EXPECT_EQ(page(10), (std::vector<std::string>{"sent 9000", "sent 5000"}));
}

TEST_F(MessagesTest, EqualTimesInRowOrderAndLimit) {
  for (const char* body : {"a", "b", "c"}) incoming(body, 100, 0);
  own("d", 200);
  own("e", 300);
  EXPECT_EQ(page(10), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  // The limit keeps the newest rows, yet the result still runs from old to new.
  EXPECT_EQ(page(2), (std::vector<std::string>{"d", "e"}));
  auto list = *load_messages(db, key, peer, 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].sender, me);
  EXPECT_EQ(list[0].channel_id, peer);
  EXPECT_TRUE(list[0].is_self);
  EXPECT_FALSE(list[0].delivered);
  EXPECT_EQ(*last_message(db, key, peer), (std::optional<LastMessage>(LastMessage{"e", 300, true})));
  // A conversation without messages is an empty answer, not an error.
  EXPECT_EQ(*last_message(db, key, testing::random_id()), std::nullopt);
}

TEST_F(MessagesTest, PageBeforeARowContinuesTheOrder) {
  const auto a = incoming("a", 100, 0);
  incoming("b", 100, 0);
  const auto c = incoming("c", 100, 0);
  // Inserted after the three rows at 100 but with an earlier time, so row order and time order
  // differ and the cursor has to respect time first.
  own("d", 50);
  const auto e = own("e", 300);
  // The cursor is the pair of effective time and row id, and the page holds rows strictly below
  // it. Time alone would lose or repeat rows where several share a time, as a, b and c do.
  auto before = [&](std::int64_t effective, std::int64_t id, std::int64_t limit) {
    std::vector<std::string> out;
    auto list = load_messages_before(db, key, peer, effective, id, limit);
    EXPECT_TRUE(list) << list.error().full();
    for (const auto& m : *list) out.push_back(m.body);
    return out;
  };
  EXPECT_EQ(before(300, e, 10), (std::vector<std::string>{"d", "a", "b", "c"}));
  // Below (100, c) lie d, a and b. A limit of two keeps the nearest ones, a and b, and drops d.
  EXPECT_EQ(before(100, c, 2), (std::vector<std::string>{"a", "b"})) << "the same time: by row id";
  EXPECT_EQ(before(100, a, 10), (std::vector<std::string>{"d"}));
  // d has exactly time 50, but its row id is above 0, so nothing lies below this cursor.
  EXPECT_TRUE(before(50, 0, 10).empty());
}

TEST_F(MessagesTest, UnreadCount) {
  ASSERT_TRUE(accept_request(db, peer, "p"));
  // The comparison is strict: "old" at 10000 is read, "new" counts through its receipt at 10001
  // despite a sender's time of 1, and "mine" is left out as an own message, though it is the
  // latest.
  ASSERT_TRUE(db.exec("UPDATE friends SET last_read_ts = 10000"));
  incoming("old", 10000, 0);
  incoming("new", 1, 10001);
  own("mine", 20000);
  EXPECT_EQ(*unread_count(db, peer), 1);
  // A stranger's channel has no last-read time: everything incoming counts.
  const auto stranger = testing::random_id();
  ASSERT_TRUE(insert_message(db, key, stranger, stranger, false, bytes_of("x"), 1, 0, 0, true));
  EXPECT_EQ(*unread_count(db, stranger), 1);
}

TEST_F(MessagesTest, UnreadCountStopsWhereEveryViewShowsNinetyNinePlus) {
  ASSERT_TRUE(accept_request(db, peer, "p"));
  // One transaction around the inserts spares a commit for each row.
  ASSERT_TRUE(db.exec("BEGIN"));
  for (std::int64_t i = 0; i < kUnreadCounted + 5; ++i) incoming("m", 100 + i, 0);
  ASSERT_TRUE(db.exec("COMMIT"));
  EXPECT_EQ(*unread_count(db, peer), kUnreadCounted);
  // The rows have the times 100, 101 and so on, kUnreadCounted + 5 in all. Reading up to 103 takes
  // away four and leaves kUnreadCounted + 1, still above the cap.
  ASSERT_TRUE(db.exec("UPDATE friends SET last_read_ts = 103"));
  EXPECT_EQ(*unread_count(db, peer), kUnreadCounted) << "one past the limit";
  // Unread are now the times from 100 + kUnreadCounted - 1 to 100 + kUnreadCounted + 4, six rows,
  // so below the cap the count is exact.
  ASSERT_TRUE(db.exec("UPDATE friends SET last_read_ts = " + std::to_string(100 + kUnreadCounted - 2)));
  EXPECT_EQ(*unread_count(db, peer), 6);
}

TEST_F(MessagesTest, FriendReadsThatNeverFailLogTheirFailure) {
  ASSERT_TRUE(accept_request(db, peer, "p"));
  // Muted and last-read are set to values unlike the fallbacks, so the answers after the rename
  // can't come from the table: muted turns false, and the count rises from 1 to 2 because "old" is
  // no longer read.
  ASSERT_TRUE(set_muted(db, peer, true));
  ASSERT_TRUE(db.exec("UPDATE friends SET last_read_ts = 10000"));
  incoming("old", 10000, 0);
  incoming("new", 10001, 0);
  ASSERT_TRUE(db.exec("ALTER TABLE friends RENAME TO friends_elsewhere"));
  testing::LogCapture log;
  // The reads answer as for a stranger, and say why.
  EXPECT_FALSE(is_muted(db, peer));
  EXPECT_EQ(get_last_read(db, peer), 0);
  EXPECT_EQ(*unread_count(db, peer), 2);
  const std::string hex = endpoint_id_text(peer);
  const std::string text = log.text();
  EXPECT_NE(text.find("warning talvex_core::storage read the muted flag of " + hex + ": "), std::string::npos) << text;
  EXPECT_NE(text.find("warning talvex_core::storage read the last-read time of " + hex + ": "), std::string::npos)
      << text;
  EXPECT_NE(text.find("no such table: friends"), std::string::npos) << text;
}

TEST_F(MessagesTest, FullWidthMessageIds) {
  // SQLite integers are signed 64-bit, so the largest unsigned id is stored as the same bits, -1,
  // and has to be turned back when read.
  const std::uint64_t max = 18446744073709551615ull;
  own("mine", 1, max);
  incoming("theirs", 2, 2, max);
  auto st = db.prepare("SELECT msg_id FROM messages WHERE is_self = 1");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->column_int(0), -1);
  // The incoming row carries the same id, but the acknowledgement concerns the own one, which was
  // stored undelivered.
  ASSERT_TRUE(mark_delivered(db, max));
  EXPECT_TRUE(load_messages(db, key, peer, 10)->at(0).delivered);
  EXPECT_EQ(load_messages(db, key, peer, 10)->at(0).msg_id, max);
  EXPECT_TRUE(*has_incoming_message(db, peer, max));
  EXPECT_FALSE(*has_incoming_message(db, peer, 5));
  ASSERT_TRUE(enqueue_outbox(db, key, max, peer, bytes_of("q"), 1));
  EXPECT_EQ(*take_outbox_entry(db, max), std::optional<EndpointId>(peer));
  // Taking an entry also removes it, so a repeated acknowledgement finds nothing, and that isn't
  // an error.
  EXPECT_EQ(*take_outbox_entry(db, max), std::nullopt);
}

TEST_F(MessagesTest, Deletion) {
  // Both sides use id 77 in one conversation, so an id alone doesn't say whose message is meant.
  own("mine", 1, 77);
  incoming("theirs", 2, 2, 77);
  const auto row = incoming("other", 3, 3, 78);
  // A peer's request removes only what came from that peer.
  EXPECT_EQ(*delete_incoming_message_by_msg_id(db, peer, 77), 1);
  EXPECT_EQ(page(10), (std::vector<std::string>{"mine", "other"}));
  EXPECT_EQ(*delete_message_by_msg_id(db, peer, 77), 1);
  // The row id exists, but under another channel. The call succeeds and removes nothing.
  ASSERT_TRUE(delete_message_row(db, testing::random_id(), row));
  EXPECT_EQ(page(10), (std::vector<std::string>{"other"})) << "a row of another conversation stays";
  ASSERT_TRUE(delete_message_row(db, peer, row));
  EXPECT_TRUE(page(10).empty());
}

TEST_F(MessagesTest, Outbox) {
  ASSERT_TRUE(enqueue_outbox(db, key, 5, peer, bytes_of("first body"), 200));
  // Queuing the same id again replaces body and time rather than adding a second entry.
  ASSERT_TRUE(enqueue_outbox(db, key, 5, peer, bytes_of("second body"), 300));
  ASSERT_TRUE(enqueue_outbox(db, key, 6, peer, bytes_of("earlier"), 100));
  const auto elsewhere = testing::random_id();
  ASSERT_TRUE(enqueue_outbox(db, key, 7, elsewhere, bytes_of("elsewhere"), 1));
  auto ids = list_outbox_ids(db);
  ASSERT_TRUE(ids);
  std::set<std::pair<EndpointId, std::uint64_t>> listed;
  // A set makes the check independent of the listing order. It would also swallow duplicates,
  // which is why the size is compared separately.
  for (const auto& i : *ids) listed.insert({i.to_peer, i.msg_id});
  EXPECT_EQ(listed, (std::set<std::pair<EndpointId, std::uint64_t>>{{peer, 5}, {peer, 6}, {elsewhere, 7}}));
  EXPECT_EQ(ids->size(), 3u);
  auto list = load_outbox(db, key, peer);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // Entries come by time, so id 6 at 100 precedes id 5, whose replaced time is 300.
  EXPECT_EQ((*list)[0], (OutboxEntry{6, peer, "earlier", 100}));
  EXPECT_EQ((*list)[1], (OutboxEntry{5, peer, "second body", 300}));
  EXPECT_EQ(*take_outbox_entry(db, 12345), std::nullopt);
}

TEST_F(MessagesTest, AcknowledgementCountsOnlyForThePeerThatWasSentTo) {
  const auto other = testing::random_id();
  own("to peer", 1, 9);
  // Two conversations hold an own message with id 9, so an acknowledgement must be matched by peer
  // and id together.
  ASSERT_TRUE(insert_message(db, key, other, me, true, bytes_of("to other"), 1, 1, 9, false));
  ASSERT_TRUE(enqueue_outbox(db, key, 9, peer, bytes_of("to peer"), 1));

  ASSERT_TRUE(mark_delivered_to(db, other, 9));
  EXPECT_FALSE(load_messages(db, key, peer, 10)->at(0).delivered);
  EXPECT_TRUE(load_messages(db, key, other, 10)->at(0).delivered);
  // False means that nothing was queued for that peer under this id, and the entry for the real
  // addressee stays in the outbox.
  EXPECT_FALSE(*take_outbox_entry_to(db, other, 9));
  EXPECT_EQ(load_outbox(db, key, peer)->size(), 1u);
  EXPECT_TRUE(*take_outbox_entry_to(db, peer, 9));
  EXPECT_TRUE(load_outbox(db, key, peer)->empty());
}

TEST_F(MessagesTest, ResendSkipsOnlyTheRowsThatDoNotOpen) {
  ASSERT_TRUE(enqueue_outbox(db, key, 1, peer, bytes_of("first"), 10));
  ASSERT_TRUE(enqueue_outbox(db, testing::random_key(), 2, peer, bytes_of("foreign key"), 20));
  // 0xc3 opens a two-byte UTF-8 sequence and 0x28 can't continue it. This row decrypts properly
  // and fails one step later than the row with the foreign key.
  ASSERT_TRUE(enqueue_outbox(db, key, 3, peer, std::vector<std::uint8_t>{0xc3, 0x28}, 30));
  ASSERT_TRUE(enqueue_outbox(db, key, 4, peer, bytes_of("last"), 40));
  // Unlike load_outbox, which fails as a whole on a bad row, this returns the readable entries in
  // order and lists the others by id with their errors, so one damaged row doesn't hold back the
  // rest.
  auto resend = load_outbox_for_resend(db, key, peer);
  ASSERT_TRUE(resend) << resend.error().full();
  EXPECT_EQ(resend->entries, (std::vector<OutboxEntry>{{1, peer, "first", 10}, {4, peer, "last", 40}}));
  ASSERT_EQ(resend->unreadable.size(), 2u);
  EXPECT_EQ(resend->unreadable[0].first, 2u);
  EXPECT_EQ(resend->unreadable[0].second.message(), "decrypt outbox body");
  EXPECT_EQ(resend->unreadable[1].first, 3u);
  EXPECT_EQ(resend->unreadable[1].second.message(), "outbox body utf8");
}

TEST_F(MessagesTest, BodiesThatDoNotOpen) {
  incoming("fine", 1, 1);
  // Given the latest time, so that last_message meets this row as well and not the readable one
  // before it.
  ASSERT_TRUE(insert_message(db, testing::random_key(), peer, peer, false, bytes_of("x"), 2, 2, 0, true));
  auto list = load_messages(db, key, peer, 10);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().full(), "decrypt message body: decrypt: authentication failed");
  auto last = last_message(db, key, peer);
  ASSERT_FALSE(last);
  // last_message passes the decryption error on as it is, without the context that load_messages
  // puts in front.
  EXPECT_EQ(last.error().full(), "decrypt: authentication failed");

  const auto other = testing::random_id();
  const std::vector<std::uint8_t> not_text = {0xc3, 0x28};
  ASSERT_TRUE(insert_message(db, key, other, other, false, not_text, 1, 1, 0, true));
  EXPECT_EQ(load_messages(db, key, other, 10).error().message(), "body utf8");
  ASSERT_TRUE(enqueue_outbox(db, key, 1, other, not_text, 1));
  EXPECT_EQ(load_outbox(db, key, other).error().message(), "outbox body utf8");
  ASSERT_TRUE(enqueue_outbox(db, testing::random_key(), 2, peer, bytes_of("x"), 1));
  EXPECT_EQ(load_outbox(db, key, peer).error().message(), "decrypt outbox body");
}

TEST_F(MessagesTest, BodiesNeverReachTheFileInClear) {
  const std::string body = "the eagle lands at midnight 7f3a";
  own(body.c_str(), 1, 1);
  ASSERT_TRUE(enqueue_outbox(db, key, 1, peer, bytes_of(body), 1));
  incoming(body.c_str(), 2, 2);
  EXPECT_EQ(page(10).size(), 2u);
  const auto wal = dir.path() / "talvex.sqlite-wal";
  ASSERT_TRUE(std::filesystem::exists(wal));
  for (const auto& file : {testing::store_file(dir), wal}) {
    SCOPED_TRACE(file.string());
    const std::string bytes = testing::read_text(file);
    // In WAL mode recent pages may still be in the log alone, so an empty main file is acceptable
    // here but an empty log would make the search meaningless.
    EXPECT_FALSE(bytes.empty() && file == wal);
    EXPECT_EQ(bytes.find("eagle lands"), std::string::npos);
  }
  // Moves the log's pages into the main file and empties the log, so the second search covers the
  // same content in its final place.
  ASSERT_TRUE(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  EXPECT_EQ(testing::read_text(testing::store_file(dir)).find("eagle lands"), std::string::npos);
}

}  // namespace
}  // namespace talvex::storage
