#pragma once
// A small file beside the store for what must outlive the program while the store's writes fail:
// records appended into room taken on the disk when it opens, so that a full disk, a file-size
// limit (up to the file's size) or a quota that charges room as it is taken does not refuse them
// (a btrfs quota group charges each write: pending_changes.hpp). Each record is fsynced as it is
// written and checks itself (its length and a checksum keyed by the file's generation), so a torn
// last record is left out; clearing starts a new generation, which leaves every record before it
// out, without giving the room back.
//
// Layout: 16 bytes "Talvex pending" 0 1, a 16-byte random generation, its 8-byte SipHash keyed by
// those first 16 bytes, the generation's 8-byte little-endian order and the SipHash of the
// generation and the order under the same key, zeros up to byte 64; then records, each a 4-byte
// little-endian length n, the 8-byte SipHash of that length and the n bytes, keyed by the
// generation, and the n bytes.
// A zero length ends the records: each write puts one after its record, and a new generation one
// after the header. A record that does not check ends them too, and the log says what it drops,
// as it does for a header it does not know. What the records hold is the caller's: it seals them.
// Each generation begun is ordered after the one before and after any the caller names, so that
// a copy of an older one put back tells itself older. An earlier build left bytes 40 to 63 zero
// (order 0: none told); it reads the header's first 40 bytes alone.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "talvex/error.hpp"

namespace talvex::storage {

// About 10,000 small changes (a read mark, a delete, a rename: about 100 bytes each).
inline constexpr std::size_t kPendingRoom = std::size_t{1} << 20;
inline constexpr std::size_t kPendingHeaderBytes = 64;
inline constexpr std::size_t kPendingRecordOverhead = 4 + 8;

class PendingFile {
 public:
  // Opens the file at `path`, or makes it (mode 0600; the group and others lose any right an
  // existing one gave them), and takes `room` bytes on the disk for it. A disk that cannot give
  // them leaves it the room it has. A generation it begins is ordered after `above`.
  static Result<PendingFile> open(const std::filesystem::path& path, std::size_t room = kPendingRoom,
                                  std::uint64_t above = 0);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // The records, oldest first.
  Result<std::vector<std::vector<std::uint8_t>>> read() const;
  std::size_t records() const { return records_; }
  // Whether a record of `bytes` still fits.
  bool fits(std::size_t bytes) const;
  // Bytes taken on the disk, the header's included.
  std::size_t room() const { return room_; }
  // Changes at each clearing: what marks a record as taken names it with this (pending_changes.hpp).
  const std::array<std::uint8_t, 16>& generation() const { return generation_; }
  // Grows with each generation begun; 0 for one an earlier build began.
  std::uint64_t order() const { return order_; }

  // Writes a record after the others; it is on the disk once sync() has returned.
  Result<void> append(std::span<const std::uint8_t> record);
  Result<void> sync();
  // Leaves every record out from now on, in a generation ordered after `above`; on the disk when
  // it returns. Once it has failed the records are still there, unless it failed only to sync.
  Result<void> clear(std::uint64_t above = 0);

 private:
  explicit PendingFile(int fd) : fd_(fd) {}
  Result<void> start_generation(std::uint64_t above);
  // The record at `offset`, when one is there and checks; none at the end.
  std::optional<std::vector<std::uint8_t>> record_at(std::size_t offset) const;
  // Bytes from `offset` up to the last one that is not zero.
  std::size_t written_from(std::size_t offset) const;
  void close();

  int fd_ = -1;
  std::size_t room_ = 0;
  std::size_t end_ = kPendingHeaderBytes;
  std::size_t records_ = 0;
  std::array<std::uint8_t, 16> generation_{};
  std::uint64_t order_ = 0;
};

}  // namespace talvex::storage
