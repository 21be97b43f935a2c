/*
 * Watches the free space on the store's disk and closes or opens the store room as it crosses a
 * floor. A periodic check measures the disk, may first ask the caller to make room, then compares
 * the space with the floor or, once below, with a higher mark. Settings and the below flag are
 * guarded by one mutex, which is released while the disk is measured and while room is made.
 */
#include "talvex/app/events/disk_floor.hpp"

#include <algorithm>
#include <cmath>

#include "talvex/log.hpp"

namespace talvex::app {
namespace {

// The smaller of a fixed amount and a share of the disk. With least 1000 and share 0.05, a disk of
// 10000 gets a floor of 500 and one of 40000 stays at 1000. A share of zero or less leaves the
// fixed amount alone.
std::uint64_t floor_under(const DiskFloorSettings& settings, std::uint64_t total) {
  if (settings.share <= 0) return settings.least;
  return std::min(settings.least, static_cast<std::uint64_t>(std::llround(settings.share * static_cast<double>(total))));
}

// The margin shrinks with the floor, so that a small disk is not asked for more than it has.
std::uint64_t resume_under(const DiskFloorSettings& settings, std::uint64_t total) {
  // With the floor halved from 1000 to 500, a margin of 200 is halved too, and the mark becomes
  // 600.
  const std::uint64_t floor = floor_under(settings, total);
  // Avoids dividing by zero below; the floor is 0 here, so the mark is the margin itself.
  if (settings.least == 0) return floor + settings.resume_above;
  const double scale = static_cast<double>(floor) / static_cast<double>(settings.least);
  return floor + static_cast<std::uint64_t>(std::llround(scale * static_cast<double>(settings.resume_above)));
}

// The free space is held against the floor, and while below it against the mark to read again.
bool short_of_room(const DiskFloorSettings& settings, bool below, const DiskSpace& space) {
  // With floor 500 and mark 600, 550 free is enough while above but still short while below, so
  // small changes do not flip the state back and forth.
  return space.free < (below ? resume_under(settings, space.total) : floor_under(settings, space.total));
}

}  // namespace

std::optional<DiskSpace> disk_space_of(const std::filesystem::path& path, const StatFs& stat) {
  struct statvfs fs {};
  if (stat(path.c_str(), &fs) != 0 || fs.f_blocks == 0) return std::nullopt;
  // Widened before multiplying, so the product is computed in 64 bits. f_bavail counts the blocks
  // open to unprivileged users, not all free ones.
  return DiskSpace{static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize,
                   static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize};
}

DiskFloor::DiskFloor(std::filesystem::path folder, std::shared_ptr<net::StoreRoom> room)
    : folder_(std::move(folder)), room_(std::move(room)) {}

// Takes effect at the next check; the below flag and the room are not touched here.
void DiskFloor::use(const DiskFloorSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
}

std::uint64_t DiskFloor::floor_of(std::uint64_t total) const {
  std::lock_guard lock(mutex_);
  return floor_under(settings_, total);
}

std::uint64_t DiskFloor::resume_of(std::uint64_t total) const {
  std::lock_guard lock(mutex_);
  return resume_under(settings_, total);
}

std::chrono::milliseconds DiskFloor::recheck() const {
  std::lock_guard lock(mutex_);
  return settings_.recheck;
}

bool DiskFloor::below() const {
  std::lock_guard lock(mutex_);
  return below_;
}

// Returns below or above only on the check that crosses over, and no while the state stays as it
// was.
DiskFloor::Crossed DiskFloor::check(const std::function<void()>& make_room) {
  StatFs stat;
  bool may_make_room = false;
  {
    std::lock_guard lock(mutex_);
    stat = settings_.stat;
    may_make_room = make_room && std::chrono::steady_clock::now() >= make_room_at_;
  }
  // A disk whose size cannot be told has no floor: only a write that fails says it is full.
  auto space = disk_space_of(folder_, stat);
  if (!space) return Crossed::no;
  if (may_make_room) {
    bool short_now = false;
    {
      std::lock_guard lock(mutex_);
      short_now = short_of_room(settings_, below_, *space);
      // Set before the attempt, so a lasting shortage asks for room at most about once per recheck
      // interval and not at each check.
      if (short_now) make_room_at_ = std::chrono::steady_clock::now() + settings_.recheck;
    }
    if (short_now) {
      // Called without the mutex, so the callback may use this object. The space is then measured
      // again, and a shortage it has cured is not reported.
      make_room();
      space = disk_space_of(folder_, stat);
      if (!space) return Crossed::no;
    }
  }
  std::lock_guard lock(mutex_);
  // Judged afresh, since settings and flag may have changed while the mutex was free.
  const bool short_now = short_of_room(settings_, below_, *space);
  const auto core = log::get("talvex_core");
  if (!below_ && short_now) {
    below_ = true;
    room_->close();
    core->warn("{} MiB free on the store's disk, under the floor of {} MiB: friends' messages wait", space->free >> 20,
               floor_under(settings_, space->total) >> 20);
    return Crossed::below;
  }
  if (below_ && !short_now) {
    below_ = false;
    room_->open();
    core->info("{} MiB free on the store's disk again: friends' messages are read", space->free >> 20);
    return Crossed::above;
  }
  return Crossed::no;
}

}  // namespace talvex::app
