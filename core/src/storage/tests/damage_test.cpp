// A store file that SQLite cannot read is never written again: the read fails, every
// connection turns query-only, no checkpoint copies the log into the file, and the file's
// bytes stay as they were.
#include <vector>

#include "fixture.hpp"
#include "talvex/storage/damage.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/messages.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/testing/damaged_store.hpp"
#include "talvex/testing/files.hpp"

namespace talvex::storage::testing {
namespace {

// Each test starts from a store with an identity, one friend and 80 messages from that friend. The
// connection is local to SetUp and is closed when it returns, so the tests can copy or damage the
// file on disk.
class DamagedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = open_db_at(store_file(dir));
    ASSERT_TRUE(db.has_value());
    auto created = create_identity(*db, "pw", fast_kdf());
    ASSERT_TRUE(created.has_value());
    key = created->at_rest_key;
    ASSERT_TRUE(accept_request(*db, peer, "Ann"));
    const std::vector<std::uint8_t> body(200, 'x');
    for (int i = 0; i < 80; ++i) ASSERT_TRUE(insert_message(*db, key, peer, peer, false, body, i, i, i + 1, true));
  }
  // Damage is recorded by file path outside the connections, so it has to be cleared between
  // tests.
  void TearDown() override { forget_store_damage(); }

  TempDir dir;
  AtRestKey key;
  EndpointId peer = random_id();
};

TEST_F(DamagedStore, AZeroedPageIsAnErrorAndTheFileIsNeverWrittenAgain) {
  struct Case {
    const char* table;
    // Runs one read that goes through the damaged table and returns whether it succeeded.
    std::function<bool(Connection&, const AtRestKey&, const EndpointId&)> read;
  };
  const std::vector<Case> cases = {
      {"me", [](Connection& db, auto&, auto&) { return get_setting(db, "identity").has_value(); }},
      {"friends", [](Connection& db, auto&, auto&) { return list_friends(db).has_value(); }},
      {"messages",
       [](Connection& db, auto& key, auto& peer) { return load_messages(db, key, peer, 500).has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // A fresh copy for each case keeps the damage to one table and leaves the original file
    // healthy for the check further down.
    TempDir copy;
    std::filesystem::copy_file(store_file(dir), store_file(copy));
    talvex::testing::zero_root_page(store_file(copy), c.table);
    // Taken after the page is zeroed, so the comparison at the end sees only what the store itself
    // wrote.
    const auto before = talvex::testing::read_file(store_file(copy));
    std::string reason;
    on_store_damage([&](const std::string& file, const std::string& why) {
      EXPECT_EQ(file, store_file(copy).string());
      reason = why;
    });
    {
      auto db = open_db_at(store_file(copy));
      ASSERT_TRUE(db.has_value()) << "the schema is intact: " << db.error().full();
      db->checkpoint_in_background();
      // Opening does not notice the zeroed page; the file is marked only when a read meets it.
      EXPECT_FALSE(store_damaged(store_file(copy).string()));
      EXPECT_FALSE(c.read(*db, key, peer));
      EXPECT_TRUE(store_damaged(store_file(copy).string()));
      EXPECT_FALSE(store_damaged(store_file(dir).string())) << "only the damaged file";
      EXPECT_EQ(reason, "database disk image is malformed");
      // In the friends and messages cases the table behind the settings is intact, so the refusal
      // comes from the damage mark and not from the zeroed page.
      EXPECT_FALSE(set_setting(*db, "after", "the damage").has_value()) << "written after the damage";
      // A second connection, as the store writer has, is refused too.
      auto other = open_db_at(store_file(copy));
      ASSERT_TRUE(other.has_value());
      EXPECT_FALSE(other->exec("INSERT INTO settings(key, value) VALUES('x', 'y')").has_value());
    }
    // Compared after the block has closed both connections, because closing is another moment at
    // which the log could be copied into the file.
    EXPECT_EQ(talvex::testing::read_file(store_file(copy)), before) << "the file changed";
    // Not earlier: the checkpointer asks for the damage mark again while it shuts down.
    forget_store_damage();
  }
}

// Writes made before the damage showed stay in the log, which is not copied into the file.
TEST_F(DamagedStore, WhatWasWrittenBeforeTheDamageShowedStaysInTheLog) {
  talvex::testing::zero_root_page(store_file(dir), "messages");
  const auto before = talvex::testing::read_file(store_file(dir));
  {
    auto db = open_db_at(store_file(dir));
    ASSERT_TRUE(db.has_value());
    // Only the messages table is damaged and nothing has read it yet, so this write still
    // succeeds.
    ASSERT_TRUE(set_setting(*db, "before", "the damage").has_value());
    EXPECT_FALSE(load_messages(*db, key, peer, 500).has_value());
  }
  EXPECT_EQ(talvex::testing::read_file(store_file(dir)), before);
}

}  // namespace
}  // namespace talvex::storage::testing
