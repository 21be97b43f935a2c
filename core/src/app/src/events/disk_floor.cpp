#include "talvex/app/events/disk_floor.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>

#include "talvex/log.hpp"

namespace talvex::app {

std::optional<DiskSpace> disk_space_of(const std::filesystem::path& path) {
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) != 0) return std::nullopt;
  return DiskSpace{static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize,
                   static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize};
}

DiskFloor::DiskFloor(std::filesystem::path folder, std::shared_ptr<net::StoreRoom> room)
    : folder_(std::move(folder)), room_(std::move(room)) {}

void DiskFloor::use(const DiskFloorSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
}

std::uint64_t DiskFloor::floor_of(std::uint64_t total) const {
  std::lock_guard lock(mutex_);
  return std::max(settings_.least, static_cast<std::uint64_t>(std::llround(settings_.share * static_cast<double>(total))));
}

std::chrono::milliseconds DiskFloor::recheck() const {
  std::lock_guard lock(mutex_);
  return settings_.recheck;
}

bool DiskFloor::below() const {
  std::lock_guard lock(mutex_);
  return below_;
}

DiskFloor::Crossed DiskFloor::check() {
  const auto space = disk_space_of(folder_);
  if (!space) return Crossed::no;
  const std::uint64_t floor = floor_of(space->total);
  std::lock_guard lock(mutex_);
  const auto core = log::get("talvex_core");
  if (!below_ && space->free < floor) {
    below_ = true;
    room_->close();
    core->warn("{} MiB free on the store's disk, under the floor of {} MiB: friends' messages wait", space->free >> 20,
               floor >> 20);
    return Crossed::below;
  }
  if (below_ && space->free >= floor + settings_.resume_above) {
    below_ = false;
    room_->open();
    core->info("{} MiB free on the store's disk again: friends' messages are read", space->free >> 20);
    return Crossed::above;
  }
  return Crossed::no;
}

}  // namespace talvex::app
