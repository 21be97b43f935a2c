// Checkpoints on their own thread: what the writing connection commits still reaches the
// database file, and the log is gone once the connection closes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// A writer that never pauses while another connection keeps reading: the background
// checkpoints alone never let the log start again, and it grew by every commit (gigabytes in a
// flood, copied back at close for minutes).
TEST(WalCheckpointer, SteadyWriterKeepsTheLogShortWhileOthersRead) {
  TempDir dir;
  const auto path = store_file(dir);
  const std::filesystem::path wal = path.string() + "-wal";
  auto opened = open_db_at(path);
  ASSERT_TRUE(opened) << opened.error().full();
  Connection db = std::move(*opened);
  db.checkpoint_in_background(Writer::steady);
  ASSERT_TRUE(db.exec("CREATE TABLE filler (id INTEGER PRIMARY KEY, data BLOB)"));
  constexpr int kRows = 100;
  const std::vector<std::uint8_t> blob(4000, 0x5a);
  for (int i = 0; i < kRows; ++i) {
    auto st = db.prepare("INSERT INTO filler (id, data) VALUES (?1, ?2)");
    ASSERT_TRUE(st);
    st->bind(1, static_cast<std::int64_t>(i));
    st->bind_blob(2, blob);
    ASSERT_TRUE(st->run());
  }

  std::atomic<bool> done{false};
  std::thread reader([&] {
    auto other = open_db_at(path);
    ASSERT_TRUE(other);
    while (!done) {
      auto count = other->prepare("SELECT COUNT(*) FROM filler");
      ASSERT_TRUE(count);
      ASSERT_TRUE(count->step());
    }
  });
  // Each commit rewrites the same ~100 pages, four times the restart length in all.
  std::uintmax_t longest = 0;
  for (int round = 0; round < 4 * kLogRestartPages / kRows; ++round) {
    auto st = db.prepare("UPDATE filler SET data = ?1");
    ASSERT_TRUE(st);
    const std::vector<std::uint8_t> data(blob.size(), static_cast<std::uint8_t>(round));
    st->bind_blob(1, data);
    ASSERT_TRUE(st->run());
    longest = std::max(longest, std::filesystem::file_size(wal));
  }
  done = true;
  reader.join();
  // At most twice the restart length and a commit, with the frames' headers; it grew to all
  // that was written.
  EXPECT_LT(longest, std::uintmax_t{2 * kLogRestartPages + 2 * kRows} * 4120);
}

// A log that has started again keeps its longest length on the disk. Given back, it is cut to
// nothing once no reader needs it; while one does, the writer is not held up waiting for it.
TEST(WalCheckpointer, AGivenBackLogIsCutToNothingOnceNoReaderNeedsIt) {
  TempDir dir;
  const auto path = store_file(dir);
  const std::filesystem::path wal = path.string() + "-wal";
  auto opened = open_db_at(path);
  ASSERT_TRUE(opened) << opened.error().full();
  Connection db = std::move(*opened);
  ASSERT_TRUE(db.exec("CREATE TABLE filler (data BLOB)"));
  const std::vector<std::uint8_t> blob(4000, 0x5a);
  const auto insert = [&](int rows) {
    for (int i = 0; i < rows; ++i) {
      auto st = db.prepare("INSERT INTO filler (data) VALUES (?1)");
      ASSERT_TRUE(st);
      st->bind_blob(1, blob);
      ASSERT_TRUE(st->run());
    }
  };
  insert(100);
  auto reader = open_db_at(path);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->exec("BEGIN; SELECT COUNT(*) FROM filler;"));
  insert(100);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(db.give_back_log());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(kBusyTimeoutMs))
      << "waited for the reader";
  EXPECT_GT(std::filesystem::file_size(wal), 0u);

  ASSERT_TRUE(reader->exec("COMMIT"));
  EXPECT_TRUE(db.give_back_log());
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  auto count = reader->prepare("SELECT COUNT(*) FROM filler");
  ASSERT_TRUE(count);
  ASSERT_TRUE(count->step());
  EXPECT_EQ(count->column_int(0), 200);
}

}  // namespace
}  // namespace talvex::storage
