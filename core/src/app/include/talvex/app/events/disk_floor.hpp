#pragma once
// The free space under which friends' messages wait at their senders: the larger of 512 MiB
// and 2 % of the file system that holds the store. What the user writes (own messages, drafts,
// settings, a friend's removal) has the room below it to itself; past that, the full disk's
// own handling applies. The space is looked at after each batch of friends' messages is
// stored and, only while below the floor, every few seconds: at idle it costs nothing.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "talvex/net/read_limits.hpp"

namespace talvex::app {

struct DiskFloorSettings {
  std::uint64_t least = 512ull << 20;
  double share = 0.02;
  // Friends' messages are read again once this much more than the floor is free: room that
  // comes back, not the little a deletion frees for a moment.
  std::uint64_t resume_above = 64ull << 20;
  std::chrono::milliseconds recheck{10000};
};

struct DiskSpace {
  std::uint64_t free = 0;   // what the store may still take
  std::uint64_t total = 0;
};
// The space of the file system that holds `path`; none when it cannot be told.
std::optional<DiskSpace> disk_space_of(const std::filesystem::path& path);

class DiskFloor {
 public:
  // Watches the file system of `folder`, closing and opening `room`.
  DiskFloor(std::filesystem::path folder, std::shared_ptr<net::StoreRoom> room);

  void use(const DiskFloorSettings& settings);
  // The floor for a disk of `total` bytes.
  std::uint64_t floor_of(std::uint64_t total) const;
  std::chrono::milliseconds recheck() const;

  enum class Crossed { no, below, above };
  // Looks at the free space now and closes or opens the room.
  Crossed check();
  bool below() const;

 private:
  const std::filesystem::path folder_;
  const std::shared_ptr<net::StoreRoom> room_;
  mutable std::mutex mutex_;
  DiskFloorSettings settings_;
  bool below_ = false;
};

}  // namespace talvex::app
