// Checkpoints on their own thread: what the writing connection commits still reaches the
// database file, and the log is gone once the connection closes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "fixture.hpp"

namespace talvex::storage {
namespace {

using testing::store_file;
using testing::TempDir;

TEST(WalCheckpointer, CommitsReachTheFileAndTheLogGoesAtClose) {
  TempDir dir;
  const auto path = store_file(dir);
  const std::filesystem::path wal = path.string() + "-wal";
  {
    auto opened = open_db_at(path);
    ASSERT_TRUE(opened) << opened.error().full();
    Connection db = std::move(*opened);
    db.checkpoint_in_background();
    ASSERT_TRUE(db.exec("CREATE TABLE filler (data BLOB)"));
    // About 3,000 pages of 4 KiB in commits of 100 pages: the log passes the threshold often.
    const std::vector<std::uint8_t> blob(400 * 1024, 0x5a);
    for (int i = 0; i < 30; ++i) {
      auto st = db.prepare("INSERT INTO filler (data) VALUES (?1)");
      ASSERT_TRUE(st);
      st->bind_blob(1, blob);
      ASSERT_TRUE(st->run());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::filesystem::file_size(path) < 6 * 1024 * 1024 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(std::filesystem::file_size(path), 6u * 1024 * 1024);
    // A moved connection keeps its checkpoints.
    Connection moved = std::move(db);
    EXPECT_TRUE(moved.exec("INSERT INTO filler (data) VALUES (x'00')"));
  }
  EXPECT_FALSE(std::filesystem::exists(wal));
  auto reopened = open_db_at(path);
  ASSERT_TRUE(reopened);
  auto count = reopened->prepare("SELECT COUNT(*) FROM filler");
  ASSERT_TRUE(count);
  ASSERT_TRUE(count->step());
  EXPECT_EQ(count->column_int(0), 31);
}


// A writer that commits without pause, beside a reader that reads as often: the checkpoints
// never caught up, and the log grew by every commit (100 MB for these 49 MB). One that keeps up
// lets the log start anew now and then, and it stays within a few times the threshold.
TEST(WalCheckpointer, AWriterThatKeepsUpLetsTheLogStartAnew) {
  TempDir dir;
  const auto path = store_file(dir);
  auto opened = open_db_at(path);
  ASSERT_TRUE(opened) << opened.error().full();
  Connection db = std::move(*opened);
  db.checkpoint_in_background(true);
  ASSERT_TRUE(db.exec("CREATE TABLE filler (data BLOB)"));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    auto other = open_db_at(path);
    ASSERT_TRUE(other);
    while (!done) {
      auto st = other->prepare("SELECT COUNT(*) FROM filler");
      if (st) (void)st->step();
    }
  });
  const std::vector<std::uint8_t> blob(8 * 1024, 0x5a);
  for (int i = 0; i < 6000; ++i) {
    auto st = db.prepare("INSERT INTO filler (data) VALUES (?1)");
    ASSERT_TRUE(st);
    st->bind_blob(1, blob);
    ASSERT_TRUE(st->run());
  }
  done = true;
  reader.join();
  EXPECT_LT(std::filesystem::file_size(path.string() + "-wal"), 40u << 20);
}

}  // namespace
}  // namespace talvex::storage
