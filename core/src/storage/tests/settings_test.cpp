// The settings table and its typed readers.
#include "fixture.hpp"
#include "talvex/storage/settings.hpp"

namespace talvex::storage {
namespace {

// Puts raw strings into a newly opened store and reads them back through the typed readers, which
// must cope with text they would not write. Bad text ends differently by reader: a window state
// that does not parse comes back as none, a sequence counter as 0. The folder is declared before
// the connection because the store is opened in it and must close before the folder goes.
struct SettingsTest : ::testing::Test {
  testing::TempDir dir;
  Connection db = testing::open_store(dir);
};

TEST_F(SettingsTest, UpsertKeepsOneRow) {
  // Two layers: the outer result fails on an error, the inner optional is empty when there is no
  // row.
  EXPECT_FALSE(*get_setting(db, "nickname"));
  ASSERT_TRUE(set_setting(db, "nickname", "one"));
  ASSERT_TRUE(set_setting(db, "nickname", "two"));
  EXPECT_EQ(**get_setting(db, "nickname"), "two");
  auto st = db.prepare("SELECT COUNT(*) FROM me");
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->column_int(0), 1);
}

TEST_F(SettingsTest, ValueThatIsNotTextIsAnError) {
  ASSERT_TRUE(db.exec("INSERT INTO me VALUES('blob', x'00ff')"));
  EXPECT_FALSE(get_setting(db, "blob"));
}

TEST_F(SettingsTest, WindowState) {
  struct Case {
    const char* stored;
    std::optional<WindowState> expected;
  };
  // Positions are signed 32-bit and sizes unsigned, so 2147483648 is one too many for the first
  // field while 4294967295 is still a valid width.
  const Case cases[] = {
      {"10,-20,800,600", WindowState{10, -20, 800, 600}},
      {"+5,+6,+7,+8", WindowState{5, 6, 7, 8}},
      {"-2147483648,2147483647,4294967295,0", WindowState{-2147483647 - 1, 2147483647, 4294967295u, 0}},
      {"10, 20,800,600", std::nullopt},
      {"10,20,800", std::nullopt},
      {"10,20,-800,600", std::nullopt},
      {"10,20,800,600,1", std::nullopt},
      {"2147483648,0,1,1", std::nullopt},
      {"+,0,1,1", std::nullopt},
      {"", std::nullopt},
  };
  EXPECT_FALSE(*load_window_state(db));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(set_setting(db, "window_state", c.stored));
    EXPECT_EQ(*load_window_state(db), c.expected);
  }
  ASSERT_TRUE(save_window_state(db, WindowState{-8, -8, 800, 600}));
  EXPECT_EQ(**get_setting(db, "window_state"), "-8,-8,800,600");
}

TEST_F(SettingsTest, SequenceCounters) {
  EXPECT_EQ(*get_my_addr_seq(db), 0u);
  struct Case {
    const char* stored;
    std::uint64_t expected;
  };
  // The largest counter is 2^64 - 1; one more reads as 0 instead of stopping at the maximum.
  const Case cases[] = {
      {"abc", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},
      {"+42", 42},
      {"-1", 0},
      {" 1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(set_setting(db, "my_addr_seq", c.stored));
    EXPECT_EQ(*get_my_addr_seq(db), c.expected);
  }
  ASSERT_TRUE(set_my_addr_seq(db, 7));
  EXPECT_EQ(**get_setting(db, "my_addr_seq"), "7");
  ASSERT_TRUE(set_my_name_seq(db, 18446744073709551615ull));
  EXPECT_EQ(*get_my_name_seq(db), 18446744073709551615ull);
}

}  // namespace
}  // namespace talvex::storage
