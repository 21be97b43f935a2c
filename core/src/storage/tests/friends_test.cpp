// Friends and friend requests.
#include <algorithm>

#include "fixture.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/messages.hpp"
#include "talvex/storage/settings.hpp"

namespace talvex::storage {
namespace {

using testing::random_id;

// Gives each test its own empty store. The directory is declared before the connection, so it is
// created first and removed only after the connection is closed.
struct FriendsTest : ::testing::Test {
  testing::TempDir dir;
  Connection db = testing::open_store(dir);

  // Returns the first column of the first row, so the query must yield at least one row, as an
  // aggregate does.
  std::int64_t count(const std::string& sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st && *st->step());
    return st->column_int(0);
  }
};

std::vector<std::string> names(const std::vector<StoredFriend>& friends) {
  std::vector<std::string> out;
  for (const auto& f : friends) out.push_back(f.name);
  return out;
}

// The accented name starts with byte 0xC3, which is above every ASCII letter, so it sorts after
// "zed"; case is folded for ASCII letters only, which puts "Banana" between "apple" and "cherry".
TEST_F(FriendsTest, ListOrderIgnoresAsciiCase) {
  for (const char* name : {"cherry", "\xc3\x89mile", "Banana", "apple", "zed"}) {
    ASSERT_TRUE(accept_request(db, random_id(), name));
  }
  auto list = list_friends(db);
  ASSERT_TRUE(list);
  EXPECT_EQ(names(*list),
            (std::vector<std::string>{"apple", "Banana", "cherry", "zed", "\xc3\x89mile"}));
}

TEST_F(FriendsTest, EqualNamesAreOrderedByIdAndOneFriendReadsAsInTheList) {
  std::vector<EndpointId> ids;
  for (int i = 0; i < 6; ++i) {
    ids.push_back(random_id());
    // The names alternate between "sam" and "Sam", which compare equal without case, so only the
    // id can decide the order.
    ASSERT_TRUE(accept_request(db, ids.back(), i % 2 ? "Sam" : "sam"));
  }
  // The expected order is that of the ids' text form, as the table stores them.
  std::sort(ids.begin(), ids.end(), [](const EndpointId& a, const EndpointId& b) {
    return endpoint_id_text(a) < endpoint_id_text(b);
  });
  auto list = *list_friends(db);
  ASSERT_EQ(list.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(list[i].endpoint_id, ids[i]);
    EXPECT_EQ(*get_friend(db, ids[i]), std::optional<StoredFriend>(list[i]));
  }
  EXPECT_EQ(*get_friend(db, random_id()), std::nullopt);
}

TEST_F(FriendsTest, UnreadableStoredIdFailsTheWholeList) {
  ASSERT_TRUE(accept_request(db, random_id(), "fine"));
  // Written with plain SQL, since the store's own functions take an EndpointId and could not
  // produce such a row.
  ASSERT_TRUE(db.exec("INSERT INTO friends(endpoint_id, name, added_at) VALUES('nonsense', 'x', 1)"));
  auto list = list_friends(db);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().message().starts_with("conversion error in column 0")) << list.error().full();
}

TEST_F(FriendsTest, AcceptingTwiceKeepsTheFirst) {
  const auto id = random_id();
  ASSERT_TRUE(upsert_pending_request(db, id, "Claimed"));
  ASSERT_TRUE(accept_request(db, id, "First"));
  // Sets a time that no clock would give, so a second accept that overwrote the row would show in
  // added_at as well as in the name.
  ASSERT_TRUE(db.exec("UPDATE friends SET added_at = 11"));
  ASSERT_TRUE(accept_request(db, id, "Second"));
  auto list = *list_friends(db);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "First");
  EXPECT_EQ(list[0].added_at, 11);
  EXPECT_EQ(list[0].endpoint_id, id);
  // Accepting also took away the pending request made at the start.
  EXPECT_TRUE(list_pending_requests(db)->empty());
  EXPECT_TRUE(*is_friend(db, id));
  EXPECT_FALSE(*is_friend(db, random_id()));
}

TEST_F(FriendsTest, AnnouncedNamesReplaceOnlyNamesTheUserDidNotChoose) {
  const auto renamed = random_id(), plain = random_id();
  ASSERT_TRUE(accept_request(db, renamed, "peer name"));
  ASSERT_TRUE(accept_request(db, plain, "peer name"));
  ASSERT_TRUE(upsert_friend_custom_name(db, renamed, "My Name"));
  ASSERT_TRUE(set_announced_name(db, renamed, "announced"));
  ASSERT_TRUE(set_announced_name(db, plain, "announced"));
  // An announcement from an unknown id succeeds but adds nobody: the list below still has two
  // names.
  ASSERT_TRUE(set_announced_name(db, random_id(), "nobody"));
  EXPECT_EQ(names(*list_friends(db)), (std::vector<std::string>{"announced", "My Name"}));
  // Renaming someone unknown adds them.
  ASSERT_TRUE(upsert_friend_custom_name(db, random_id(), "New"));
  EXPECT_EQ(list_friends(db)->size(), 3u);
}

TEST_F(FriendsTest, AddingByUsername) {
  const auto id = random_id();
  ASSERT_TRUE(upsert_friend_custom_name(db, id, "Chosen"));
  ASSERT_TRUE(upsert_pending_request(db, id, "x"));
  // The friend already has a name the user chose, so the name given here is dropped while the
  // username is stored and pinned. The pending request from the same id goes away too.
  ASSERT_TRUE(add_friend_with_username(db, id, "ignored", "alice"));
  auto list = *list_friends(db);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Chosen");
  EXPECT_EQ(list[0].username, std::optional<std::string>("alice"));
  // There is one friend row, and the sum is 2 only when both flags are set.
  EXPECT_EQ(count("SELECT name_is_custom + username_pinned FROM friends"), 2);
  EXPECT_TRUE(list_pending_requests(db)->empty());
  EXPECT_EQ(*friend_by_pinned_username(db, "alice"), std::optional<EndpointId>(id));
  // Unlike the order of the list, the username lookup respects case.
  EXPECT_EQ(*friend_by_pinned_username(db, "Alice"), std::nullopt);

  // The row is pinned so that the lookup finds it; its unreadable id must then give an error and
  // not look like an unknown username.
  ASSERT_TRUE(db.exec("INSERT INTO friends(endpoint_id, name, added_at, username, "
                      "username_pinned) VALUES('bad', 'b', 1, 'bob', 1)"));
  auto bad = friend_by_pinned_username(db, "bob");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("stored friend endpoint id invalid: "));
}

TEST_F(FriendsTest, MuteAndLastRead) {
  const auto id = random_id(), stranger = random_id();
  ASSERT_TRUE(accept_request(db, id, "a"));
  EXPECT_FALSE(is_muted(db, id));
  ASSERT_TRUE(set_muted(db, id, true));
  EXPECT_TRUE(is_muted(db, id));
  EXPECT_TRUE(list_friends(db)->at(0).muted);
  EXPECT_EQ(get_last_read(db, id), 0);
  ASSERT_TRUE(set_last_read(db, id, 5000));
  EXPECT_EQ(get_last_read(db, id), 5000);
  // An older time is accepted without an error but changes nothing.
  ASSERT_TRUE(set_last_read(db, id, 4000));
  EXPECT_EQ(get_last_read(db, id), 5000) << "never moved back";
  // Both getters return plain values, so an id without a friend row reads as not muted and as
  // never read.
  EXPECT_FALSE(is_muted(db, stranger));
  EXPECT_EQ(get_last_read(db, stranger), 0);
}

TEST_F(FriendsTest, RequestsKeepTheFirstArrival) {
  const auto a = random_id(), b = random_id();
  ASSERT_TRUE(upsert_pending_request(db, a, "A"));
  ASSERT_TRUE(upsert_pending_request(db, b, "B"));
  // The arrival times are set by hand because both requests may fall on the same clock reading. B
  // becomes the older one although it was stored second, so the list must follow asked_at and not
  // the order of insertion.
  ASSERT_TRUE(db.exec("UPDATE pending_requests SET asked_at = 100 WHERE claimed_name = 'B'"));
  ASSERT_TRUE(db.exec("UPDATE pending_requests SET asked_at = 200 WHERE claimed_name = 'A'"));
  // Asking again updates the claimed name but keeps the time 200, so A stays behind B.
  ASSERT_TRUE(upsert_pending_request(db, a, "A again"));
  auto list = *list_pending_requests(db);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (StoredRequest{b, "B", 100}));
  EXPECT_EQ(list[1], (StoredRequest{a, "A again", 200}));
  ASSERT_TRUE(delete_pending_request(db, a));
  EXPECT_EQ(list_pending_requests(db)->size(), 1u);
}

TEST_F(FriendsTest, ARejectionIsRememberedUntilForgotten) {
  const auto a = random_id(), b = random_id();
  ASSERT_TRUE(upsert_pending_request(db, a, "A"));
  ASSERT_TRUE(upsert_pending_request(db, b, "B"));
  ASSERT_TRUE(reject_request(db, a));
  ASSERT_TRUE(reject_request(db, a));  // twice is once
  // Rejecting also removes the request from the pending list, so only B is left.
  EXPECT_EQ(list_pending_requests(db)->size(), 1u);
  EXPECT_TRUE(*is_rejected(db, a));
  EXPECT_FALSE(*is_rejected(db, b));
  ASSERT_TRUE(forget_rejection(db, a));
  EXPECT_FALSE(*is_rejected(db, a));
  // Forgetting deletes the row itself, so no trace of the rejection remains.
  EXPECT_EQ(count("SELECT COUNT(*) FROM rejected_requests"), 0);
}

TEST_F(FriendsTest, RemovingAFriendRemovesAllOfItsRowsOnly) {
  const auto key = testing::random_key();
  const auto gone = random_id(), kept = random_id();
  // Both friends get one row in each table, so any count other than 1 after the removal means that
  // too little or too much was deleted.
  for (const auto& id : {gone, kept}) {
    ASSERT_TRUE(accept_request(db, id, "f"));
    ASSERT_TRUE(insert_message(db, key, id, id, false, testing::bytes_of("m"), 1, 1, 5, true));
    ASSERT_TRUE(enqueue_outbox(db, key, id == gone ? 1 : 2, id, testing::bytes_of("o"), 1));
    ASSERT_TRUE(upsert_pending_request(db, id, "r"));
    ASSERT_TRUE(set_setting(db, "draft:" + endpoint_id_text(id), "draft"));
  }
  ASSERT_TRUE(delete_friend(db, gone));
  EXPECT_EQ(count("SELECT COUNT(*) FROM friends"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_requests"), 1);
  // Drafts live in this table under a key that ends in the friend's id; the one left belongs to
  // the friend who was kept.
  EXPECT_EQ(count("SELECT COUNT(*) FROM me"), 1);
  EXPECT_TRUE(*is_friend(db, kept));
  EXPECT_EQ(**get_setting(db, "draft:" + endpoint_id_text(kept)), "draft");

  // A failure on the last statement leaves everything in place.
  ASSERT_TRUE(db.exec("CREATE TRIGGER keep_drafts BEFORE DELETE ON me BEGIN SELECT "
                      "RAISE(ABORT, 'no'); END;"));
  auto failed = delete_friend(db, kept);
  ASSERT_FALSE(failed);
  // One row in each of the four tables adds up to 4; a deletion that was not rolled back would
  // make the sum smaller.
  EXPECT_EQ(count("SELECT COUNT(*) FROM friends") + count("SELECT COUNT(*) FROM messages") +
                count("SELECT COUNT(*) FROM outbox") + count("SELECT COUNT(*) FROM pending_requests"),
            4);
}

TEST(EndpointIdText, ParseForms) {
  const auto id = testing::random_id();
  const std::string hex = endpoint_id_text(id);
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_EQ(*parse_endpoint_id(hex), id);
  std::string upper = hex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An id whose hex form happens to contain digits only has no distinct upper case form to refuse.
  if (upper != hex) {
    EXPECT_FALSE(parse_endpoint_id(upper));
  }
  // RFC 4648 base32 of the 32 bytes, unpadded, in either case.
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string b32;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (auto byte : id) {
    // Old bits may run off the top of the 32-bit buffer: at most 4 are pending when a byte
    // arrives, so no more than 12 matter, and the mask picks 5 of them.
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      b32 += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  // 32 bytes are 256 bits, which is 51 groups of 5 and one bit over. That bit is shifted left by
  // 4, filled up with zeros, and becomes the 52nd character.
  b32 += kAlphabet[(buffer << (5 - bits)) & 31];
  ASSERT_EQ(b32.size(), 52u);
  EXPECT_EQ(*parse_endpoint_id(b32), id);
  std::string lower = b32;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(*parse_endpoint_id(lower), id);
  // 63 digits fit neither the 64 of the hex form nor the 52 of base32.
  EXPECT_FALSE(parse_endpoint_id(hex.substr(1)));
  EXPECT_FALSE(parse_endpoint_id(""));
}

}  // namespace
}  // namespace talvex::storage
