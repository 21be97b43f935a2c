#pragma once
// Process services of the swap helper.
#include <chrono>
#include <cstdint>
#include <string>

#include "talvex/error.hpp"

namespace talvex::swap {

// True once the process has ended; a zombie that nobody has reaped counts as ended. False
// when it is still running at the deadline. Uses a pidfd, so a process id that is reused
// after the first look cannot keep the wait going; falls back to /proc/<pid>/stat.
bool wait_for_exit(std::uint32_t pid, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds poll_interval);

// The /proc view alone: false when the process is gone or a zombie.
bool proc_says_running(std::uint32_t pid);

// Starts `exe` with no arguments and does not wait for it. It inherits the working
// directory, the environment and descriptors 0 to 2; every other descriptor is closed.
Result<void> spawn_detached(const std::string& exe);

}  // namespace talvex::swap
