#pragma once
// The figures of a disk that is not there, for the store's floor to read.
#include <sys/statvfs.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "talvex/app/events/disk_floor.hpp"

namespace talvex::app::testing {

// A file system of `total` bytes with `free` of them free to the store, looked at `*looks` times.
inline StatFs figures(std::uint64_t total, const std::shared_ptr<std::atomic<std::uint64_t>>& free,
                      std::shared_ptr<std::atomic<int>> looks = std::make_shared<std::atomic<int>>()) {
  return [=](const char*, struct statvfs* out) {
    *out = {};
    out->f_bsize = out->f_frsize = 4096;
    out->f_blocks = total / 4096;
    out->f_bfree = out->f_bavail = free->load() / 4096;
    ++*looks;
    return 0;
  };
}

inline std::shared_ptr<std::atomic<std::uint64_t>> bytes(std::uint64_t n) {
  return std::make_shared<std::atomic<std::uint64_t>>(n);
}

}  // namespace talvex::app::testing
