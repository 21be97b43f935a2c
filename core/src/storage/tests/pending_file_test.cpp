// The file of pending changes: its records come back in their order after a reopening, a torn
// last one is left out, it refuses what no longer fits, clearing leaves every record out without
// giving the room back, and a full disk or a file-size limit at its size does not refuse it. What
// a damaged record or a foreign header drops is said once.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>

#include "fixture.hpp"
#include "talvex/storage/pending_file.hpp"
#include "talvex/testing/small_disk.hpp"

namespace talvex::storage {
namespace {

namespace fs = std::filesystem;
using Record = std::vector<std::uint8_t>;

// Drives PendingFile through its own calls and through the raw bytes on the disk. Tests that check
// contents mostly write through one handle and then open the path again, so what they compare has
// been through the file. Damage is placed by byte offsets worked out from the header size and the
// per-record overhead, which ties these tests to the layout: a header, then records back to back,
// each with its overhead in front of its bytes. Capacity tests append until the first refusal and
// compare the count with the same arithmetic.
Record record_of(std::size_t bytes, std::uint8_t fill) { return Record(bytes, fill); }

class PendingFileTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir.path() / "talvex.sqlite-pending"; }
  PendingFile opened(std::size_t room = kPendingRoom) {
    auto f = PendingFile::open(file(), room);
    EXPECT_TRUE(f) << (f ? "" : f.error().full());
    return std::move(*f);
  }
  // Opens the file anew on each call, so the records come from the disk; a failed read is reported
  // and gives an empty list. Pass the room the file was opened with.
  std::vector<Record> read_back(std::size_t room = kPendingRoom) {
    auto records = opened(room).read();
    EXPECT_TRUE(records);
    return records ? *records : std::vector<Record>{};
  }
  testing::TempDir dir;
};

TEST_F(PendingFileTest, RecordsComeBackInTheirOrderAfterReopeningFromPrivateRoomTakenOnTheDisk) {
  // Different fills would show a swapped order, and 70000 bytes is more than a 16-bit length could
  // hold (65535).
  const std::vector<Record> written{record_of(1, 1), record_of(100, 2), record_of(70000, 3)};
  {
    auto f = opened();
    for (const auto& r : written) ASSERT_TRUE(f.append(r));
    ASSERT_TRUE(f.sync());
  }
  EXPECT_EQ(read_back(), written);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), kPendingRoom);
  // st_blocks counts units of 512 bytes. A sparse file would pass the size check above and still
  // own few blocks.
  EXPECT_GE(static_cast<std::size_t>(st.st_blocks) * 512, kPendingRoom) << "the room is taken on the disk";
  // Appended after the others at the next run.
  {
    auto f = opened();
    EXPECT_EQ(f.records(), written.size());
    ASSERT_TRUE(f.append(record_of(5, 4)));
  }
  EXPECT_EQ(read_back().size(), written.size() + 1);
}

TEST_F(PendingFileTest, AFileOthersCouldReadBecomesTheOwnersAlone) {
  std::ofstream(file()) << "";
  ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
  opened();
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Where a power cut tears the last record: its bytes cut short, its length or its checksum.
TEST_F(PendingFileTest, ATornLastRecordIsLeftOutAndWrittenOver) {
  struct Tear {
    const char* what;
    std::size_t offset;  // from the last record's start
    std::size_t bytes;
  };
  // Start of the third record: the header, then two records of 50 bytes with their overhead. The
  // offsets below count from here, so overhead + 20 with 30 bytes zeroes the last 30 of the 50
  // bytes, and offset 5 falls in the checksum.
  const std::size_t last = kPendingHeaderBytes + 2 * (kPendingRecordOverhead + 50);
  for (const Tear& tear : {Tear{"its bytes cut short", kPendingRecordOverhead + 20, 30}, Tear{"its length", 0, 2},
                           Tear{"its checksum", 5, 1}}) {
    SCOPED_TRACE(tear.what);
    fs::remove(file());
    {
      auto f = opened();
      for (std::uint8_t i = 1; i <= 3; ++i) ASSERT_TRUE(f.append(record_of(50, i)));
    }
    {
      std::fstream torn(file(), std::ios::in | std::ios::out | std::ios::binary);
      torn.seekp(static_cast<std::streamoff>(last + tear.offset));
      for (std::size_t i = 0; i < tear.bytes; ++i) torn.put(tear.offset == 0 ? '\xff' : '\x00');
    }
    EXPECT_EQ(read_back(), (std::vector<Record>{record_of(50, 1), record_of(50, 2)}));
    {
      auto f = opened();
      // Shorter than the torn record it replaces, 10 bytes against 50, so the next read must not
      // take anything left behind it for a record.
      ASSERT_TRUE(f.append(record_of(10, 9)));
    }
    EXPECT_EQ(read_back(), (std::vector<Record>{record_of(50, 1), record_of(50, 2), record_of(10, 9)}));
  }
}

// One line says what is dropped, and only once; a file made, cleared or ended cleanly says nothing.
TEST_F(PendingFileTest, WhatADamagedRecordOrAForeignHeaderDropsIsSaidOnce) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::vector<Record> kept;
    std::string said;  // empty: nothing
  };
  // Start of the second record. The third is intact but goes too: the expected message counts 2 *
  // (overhead + 50) bytes dropped and one record kept.
  const std::size_t second = kPendingHeaderBytes + kPendingRecordOverhead + 50;
  const auto three = [this] {
    auto f = opened();
    for (std::uint8_t i = 1; i <= 3; ++i) ASSERT_TRUE(f.append(record_of(50, i)));
  };
  const std::vector<Case> cases{
      {"the second of three records damaged",
       [&](const fs::path& path) {
         three();
         std::fstream damaged(path, std::ios::in | std::ios::out | std::ios::binary);
         damaged.seekp(static_cast<std::streamoff>(second + 5));
         damaged.put('\x5a');
       },
       {record_of(50, 1)},
       "the record at byte " + std::to_string(second) + " fails its check: it and all after it dropped, " +
           std::to_string(2 * (kPendingRecordOverhead + 50)) + " bytes; 1 record(s) before it kept"},
      {"a header this build does not know",
       [](const fs::path& path) { std::ofstream(path, std::ios::binary) << std::string(100, 'x'); },
       {},
       "has a header this build does not know: begun anew, its 100 bytes dropped"},
      {"made now", [](const fs::path&) {}, {}, ""},
      {"three records, then cleared",
       [&](const fs::path&) {
         three();
         ASSERT_TRUE(opened().clear());
       },
       {},
       ""},
      {"three records", [&](const fs::path&) { three(); }, {record_of(50, 1), record_of(50, 2), record_of(50, 3)}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file());
    c.make(file());
    // Capture starts after the file is made, so what the making logs is not counted. Both openings
    // below fall under this one capture, and a single newline in its text proves the second said
    // nothing.
    testing::LogCapture log;
    EXPECT_EQ(read_back(), c.kept);
    EXPECT_EQ(read_back(), c.kept) << "opened again";
    const auto text = log.text();
    if (c.said.empty()) {
      EXPECT_EQ(text, "");
      continue;
    }
    const auto at = text.find(c.said);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

TEST_F(PendingFileTest, WhatNoLongerFitsIsRefusedAndTheRecordsStay) {
  constexpr std::size_t kRoom = 4096;
  auto f = opened(kRoom);
  std::size_t taken = 0;
  while (f.append(record_of(100, 7))) ++taken;
  // Only whole records count: the division rounds down, and the remainder stays unused.
  EXPECT_EQ(taken, (kRoom - kPendingHeaderBytes) / (kPendingRecordOverhead + 100));
  EXPECT_FALSE(f.fits(100));
  EXPECT_FALSE(f.append(record_of(100, 7)));
  EXPECT_EQ(read_back(kRoom).size(), f.records());
}

TEST_F(PendingFileTest, ClearingLeavesEveryRecordOutAndKeepsTheRoom) {
  {
    auto f = opened();
    for (std::uint8_t i = 1; i <= 20; ++i) ASSERT_TRUE(f.append(record_of(300, i)));
    ASSERT_TRUE(f.clear());
    EXPECT_EQ(f.records(), 0u);
    // One short record where twenty of 300 bytes had been: the read below must stop after it and
    // bring none of them back.
    ASSERT_TRUE(f.append(record_of(10, 42)));
  }
  EXPECT_EQ(read_back(), (std::vector<Record>{record_of(10, 42)}));
  EXPECT_EQ(fs::file_size(file()), kPendingRoom);
}

// Files grow no further than the limit; past it a write fails with EFBIG, not the signal.
TEST_F(PendingFileTest, AFileSizeLimitAtItsSizeDoesNotRefuseIt) {
  auto f = opened();
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto handler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered; with the hard one untouched, the process may raise it again
  // afterwards.
  rlimit limited = before;
  limited.rlim_cur = kPendingRoom;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::ofstream(dir.path() / "grows") << std::string(kPendingRoom + 1, 'x');
  const auto refused = fs::file_size(dir.path() / "grows");
  // The limit holds for the whole process, so results are kept in variables and judged once it is
  // lifted; no assertion that could return early stands in between.
  std::size_t taken = 0;
  while (f.append(record_of(1000, 5))) ++taken;
  const bool synced = f.sync().has_value();
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, handler);
  EXPECT_LE(refused, kPendingRoom) << "the limit holds";
  EXPECT_EQ(taken, (kPendingRoom - kPendingHeaderBytes) / (kPendingRecordOverhead + 1000));
  EXPECT_TRUE(synced);
  EXPECT_EQ(read_back().size(), taken);
}

TEST_F(PendingFileTest, AFullDiskDoesNotRefuseIt) {
  const fs::path folder = dir.path() / "disk";
  fs::create_directory(folder);
  talvex::testing::DiskHere disk(folder, "tmpfs", "size=" + std::to_string(4 * kPendingRoom));
  if (!disk.mounted()) GTEST_SKIP() << "no mount namespace for a small disk here";
  auto f = PendingFile::open(folder / "talvex.sqlite-pending");
  ASSERT_TRUE(f);
  {
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    // Flushed block by block, so that a full disk ends the loop at once instead of staying hidden
    // in the stream's buffer.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  std::ofstream(folder / "more") << std::string(4096, 'x');
  EXPECT_EQ(fs::file_size(folder / "more"), 0u) << "the disk is full";
  // These appends need no new blocks: the room was taken at the opening, before the filler, so the
  // full count must fit.
  std::size_t taken = 0;
  while (f->append(record_of(100, 3))) ++taken;
  EXPECT_TRUE(f->sync());
  EXPECT_EQ(taken, (kPendingRoom - kPendingHeaderBytes) / (kPendingRecordOverhead + 100));
  auto records = f->read();
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), taken);
}

}  // namespace
}  // namespace talvex::storage
