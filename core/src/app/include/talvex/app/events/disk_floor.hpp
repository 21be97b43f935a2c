#pragma once
// The free space under which friends' messages wait at their senders: 256 MiB on any disk but
// a small one, where it is a tenth of the file system that holds the store. A disk with room
// never reaches it, and a file system that tells no size (a ramfs, some FUSE) has none. What
// the user writes (own messages, drafts, settings, a friend's removal) has the room below it
// to itself; past that, the full disk's own handling applies. The space is looked at after
// each batch of friends' messages is stored and, only while below the floor, every few
// seconds: at idle it costs nothing. Short of room, the store's log is first cut back, at most
// once a recheck: its longest length stays on the disk, and after a flood that may be all that
// holds the floor shut.
#include <sys/statvfs.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "talvex/net/read_limits.hpp"

namespace talvex::app {

// How a file system's figures are read.
using StatFs = std::function<int(const char* path, struct statvfs* out)>;

struct DiskFloorSettings {
  // The least free space kept back, whatever the disk's size.
  std::uint64_t least = 256ull << 20;
  // On a small disk, at most this share of it is kept back; 0 for `least` on any disk.
  double share = 0.1;
  // Friends' messages are read again once this much more than the floor is free (less, in
  // step, under a smaller floor): room that comes back, not the little a deletion frees for
  // a moment.
  std::uint64_t resume_above = 32ull << 20;
  std::chrono::milliseconds recheck{10000};
  // Tests: the figures of another disk.
  StatFs stat = ::statvfs;
};

struct DiskSpace {
  std::uint64_t free = 0;   // what the store may still take
  std::uint64_t total = 0;
};
// The space of the file system that holds `path`; none when it cannot be told, as from a file
// system that gives no size.
std::optional<DiskSpace> disk_space_of(const std::filesystem::path& path, const StatFs& stat = ::statvfs);

class DiskFloor {
 public:
  // Watches the file system of `folder`, closing and opening `room`.
  DiskFloor(std::filesystem::path folder, std::shared_ptr<net::StoreRoom> room);

  void use(const DiskFloorSettings& settings);
  // The floor for a disk of `total` bytes.
  std::uint64_t floor_of(std::uint64_t total) const;
  // The free space from which friends' messages are read again, on a disk of `total` bytes.
  std::uint64_t resume_of(std::uint64_t total) const;
  std::chrono::milliseconds recheck() const;

  enum class Crossed { no, below, above };
  // Looks at the free space now and closes or opens the room. When it finds too little (under
  // the floor, or under the mark to read again while below it), `make_room` is run first, at
  // most once a recheck, and the space looked at again.
  Crossed check(const std::function<void()>& make_room = {});
  bool below() const;

 private:
  const std::filesystem::path folder_;
  const std::shared_ptr<net::StoreRoom> room_;
  mutable std::mutex mutex_;
  DiskFloorSettings settings_;
  bool below_ = false;
  std::chrono::steady_clock::time_point make_room_at_{};
};

}  // namespace talvex::app
