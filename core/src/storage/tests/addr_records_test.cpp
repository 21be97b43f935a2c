// The address record cache.
#include "fixture.hpp"
#include "talvex/storage/addr_records.hpp"

namespace talvex::storage {
namespace {

TEST(AddrRecords, StoreReplaceLoadAndExpire) {
  testing::TempDir dir;
  auto db = testing::open_store(dir);
  EXPECT_TRUE(load_addr_records(db)->empty());

  const auto a = testing::random_id(), b = testing::random_id();
  const records::SignedAddr high{{0x00, 0x01, 0xff}, {0xaa, 0x00}};
  const records::SignedAddr low{{0x10}, {0x20, 0x30}};
  // The empty first field has to survive the round trip; the search after loading compares both
  // fields.
  const records::SignedAddr other{{}, {0x01}};
  ASSERT_TRUE(store_addr_record(db, a, high, 9, 1000));
  ASSERT_TRUE(store_addr_record(db, a, low, 3, 2000));  // the store does not compare seq
  ASSERT_TRUE(store_addr_record(db, b, other, 18446744073709551615ull, 500));
  auto all = load_addr_records(db);
  ASSERT_TRUE(all);
  // The two stores under a leave one row, and the later one wins although its seq 3 is below 9.
  ASSERT_EQ(all->size(), 2u);
  EXPECT_TRUE(std::find(all->begin(), all->end(), low) != all->end());
  EXPECT_TRUE(std::find(all->begin(), all->end(), other) != all->end());

  auto st = db.prepare("SELECT seq FROM addr_records WHERE endpoint_id = ?1");
  st->bind(1, endpoint_id_text(b));
  ASSERT_TRUE(*st->step());
  // The column is a signed 64-bit integer, so 2^64 - 1 comes back as -1 with the same bits.
  EXPECT_EQ(st->column_int(0), -1);

  // The row of a now carries 2000 from its second store, so only b's 500 is old enough to go.
  ASSERT_TRUE(delete_expired_addr_records(db, 1000));
  all = load_addr_records(db);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0], low);
}

}  // namespace
}  // namespace talvex::storage
