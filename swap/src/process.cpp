/*
 * Waits for a process to end and starts another one. wait_for_exit first polls a pidfd, which
 * stays tied to one process, and turns to repeated /proc reads when the pidfd cannot be opened or
 * polled. Both ways share one steady-clock deadline, so falling back does not restart the timeout.
 */
#include "talvex/swap/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <algorithm>
#include <thread>

extern char** environ;

namespace talvex::swap {
namespace {

using Clock = std::chrono::steady_clock;

// Through syscall(2): glibc 2.36 declares pidfd_open without C linkage for C++.
int open_pidfd(std::uint32_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
}

// Zero and values above INT_MAX cannot be a process id: cast to pid_t, 4294967295 would become -1.
// Callers treat such ids as already ended.
bool names_no_process(std::uint32_t pid) { return pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX); }

// Broken means that poll itself failed, which says nothing about the process, so the caller goes
// on with /proc.
enum class PidfdWait { Ended, Deadline, Broken };

PidfdWait wait_on_pidfd(int fd, Clock::time_point deadline) {
  while (true) {
    // Rounding up turns 0.4 ms left into a 1 ms wait; rounding down would give 0 and spin until
    // the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int timeout_ms =
        left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, timeout_ms);
    if (rc > 0) return PidfdWait::Ended;  // readable once the process has ended
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return PidfdWait::Broken;
    if (Clock::now() >= deadline) return PidfdWait::Deadline;
  }
}

}  // namespace

bool proc_says_running(std::uint32_t pid) {
  if (names_no_process(pid)) return false;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only a missing entry proves the process gone; any other failure counts as running.
  if (fd < 0) return errno != ENOENT && errno != ESRCH;
  std::string stat;
  char buf[512];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    stat.append(buf, static_cast<std::size_t>(n));
  }
  const int read_errno = errno;
  ::close(fd);
  if (stat.empty()) return read_errno != ESRCH;
  // "pid (comm) S ...": comm may hold spaces and parentheses, the state follows the last ')'.
  const std::size_t close = stat.rfind(')');
  // In "7 (a) b) Z 1" the last parenthesis is at index 7 and the state Z at index 9. Text too
  // short to hold a state counts as running.
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

bool wait_for_exit(std::uint32_t pid, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds poll_interval) {
  if (names_no_process(pid)) return true;
  const auto deadline = Clock::now() + timeout;
  const int fd = open_pidfd(pid);
  // ESRCH settles the matter at once; other failures, such as a kernel without pidfd_open, lead to
  // the loop below.
  if (fd < 0 && errno == ESRCH) return true;
  if (fd >= 0) {
    const PidfdWait outcome = wait_on_pidfd(fd, deadline);
    ::close(fd);
    if (outcome != PidfdWait::Broken) return outcome == PidfdWait::Ended;
  }
  // The process is looked at before the clock, so even a zero timeout gets one check.
  while (true) {
    if (!proc_says_running(pid)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll_interval);
  }
}

Result<void> spawn_detached(const std::string& exe) {
  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return fail(std::strerror(rc));
  // Descriptors from 3 up are closed in the child only; the helper keeps its own.
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0) {
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    pid_t child = 0;
    // posix_spawn returns its error number directly instead of setting errno, and takes the path
    // as given without searching PATH.
    rc = ::posix_spawn(&child, exe.c_str(), &actions, nullptr, argv, environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(std::strerror(rc));
  return {};
}

}  // namespace talvex::swap
