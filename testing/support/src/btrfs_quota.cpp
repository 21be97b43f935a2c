/*
 * Builds a btrfs file system with a quota out of an ordinary image file, so that a test can have
 * writes refused with EDQUOT. The constructor formats the image, attaches it to a loop device and
 * mounts it on the folder in a mount namespace of the calling thread, then sets the limit on a
 * subvolume at path(). A step that fails ends the constructor and leaves its reason in why_not_.
 * fill() and lift() work on that subvolume; the destructor detaches the mount before it removes
 * the image.
 */
#include "talvex/testing/btrfs_quota.hpp"

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace talvex::testing {
namespace {

// Room for the store, its log and the pending file, and far above the disk floor of its size.
constexpr std::uint64_t kImageBytes = std::uint64_t{1} << 30;

// Runs a program with its output taken; empty when it succeeded, else what went wrong.
std::string run(const std::vector<std::string>& words) {
  // execvp wants a null-terminated array of mutable pointers. They borrow the strings of `words`,
  // and all is made before the fork, so the child only redirects and executes.
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  int out[2];
  // The copies dup2 makes on the child's output lose the close-on-exec flag, while both original
  // ends vanish at exec.
  if (::pipe2(out, O_CLOEXEC) != 0) return "pipe: " + std::string(std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string said;
  char chunk[256];
  // Read to the end before waiting: a program with more to say than the pipe holds would block,
  // and waitpid would not return.
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return words[0] + ": not started";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // 127 is also the child's own exit code when execvp fails.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return words[0] + " is not installed (btrfs-progs)";
  return words[0] + " failed: " + said;
}

// A free loop device on `image`, cleared once nothing holds it; its descriptor, or -1.
int attach_loop(const std::filesystem::path& image, std::string& why_not) {
  const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    why_not = "no loop devices here: " + std::string(std::strerror(errno));
    return -1;
  }
  const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  int device = -1;
  // Another process may take the free device first.
  for (int tries = 0; tries < 20 && device < 0 && backing >= 0; ++tries) {
    // This only names a free device and does not reserve it, so the configuring below can still
    // lose the race and go round again.
    const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
    if (n < 0) break;
    const int fd = ::open(("/dev/loop" + std::to_string(n)).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    loop_config config{};
    config.fd = static_cast<std::uint32_t>(backing);
    // The kernel detaches the image by itself at the last close or unmount, even when the process
    // dies.
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
      device = fd;
    } else {
      ::close(fd);
    }
  }
  if (device < 0) why_not = "no loop device could be attached: " + std::string(std::strerror(errno));
  // An attached loop device keeps its own reference to the image.
  if (backing >= 0) ::close(backing);
  ::close(control);
  return device;
}

std::string device_of(int fd) {
  char link[64];
  // readlink writes no terminating null, so the length comes from its result.
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

BtrfsQuota::BtrfsQuota(const std::filesystem::path& folder, std::uint64_t limit_bytes)
    : folder_(folder), image_(folder.string() + ".btrfs") {
  if (::geteuid() != 0) {
    why_not_ = "not root: no loop device nor mount";
    return;
  }
  {
    const int fd = ::open(image_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Growing the empty file leaves it sparse: 1 GiB in size, but disk blocks are taken only as
    // btrfs writes.
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kImageBytes)) != 0) {
      why_not_ = "no image file: " + std::string(std::strerror(errno));
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
  }
  if (auto failed = run({"mkfs.btrfs", "-q", "-f", image_.string()}); !failed.empty()) {
    why_not_ = failed;
    return;
  }
  const int device = attach_loop(image_, why_not_);
  if (device < 0) return;
  const auto name = device_of(device);
  // The mounts are made private before anything is mounted; on a system with shared mounts the new
  // one would otherwise spread outside the namespace.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why_not_ = "no mount namespace: " + std::string(std::strerror(errno));
  } else if (::mount(name.c_str(), folder_.c_str(), "btrfs", 0, nullptr) != 0) {
    why_not_ = "mount btrfs: " + std::string(std::strerror(errno));
  } else {
    mounted_ = true;
  }
  // The mount holds the device from now on; it is cleared when that goes.
  ::close(device);
  if (!mounted_) return;
  // The order matters: a limit needs quotas enabled and a subvolume to sit on. When a step fails
  // here mounted_ stays true, so the destructor still unmounts.
  for (const auto& step : {std::vector<std::string>{"btrfs", "quota", "enable", folder_.string()},
                           std::vector<std::string>{"btrfs", "subvolume", "create", path().string()},
                           std::vector<std::string>{"btrfs", "qgroup", "limit", std::to_string(limit_bytes),
                                                    path().string()}}) {
    if (auto failed = run(step); !failed.empty()) {
      why_not_ = failed;
      return;
    }
  }
}

BtrfsQuota::~BtrfsQuota() {
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  std::error_code ec;
  std::filesystem::remove(image_, ec);
}

bool BtrfsQuota::fill() {
  const int fd = ::open((path() / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // With the quota used up, even creating the file can be refused, which counts as full.
  if (fd < 0) return errno == EDQUOT;
  int refused = 0;
  // Large steps, then small ones into what is left.
  for (const std::size_t step : {std::size_t{1} << 16, std::size_t{4096}}) {
    const std::vector<char> block(step, 'q');
    // A short write leaves the refusal to the next one.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // Kept at once, since fsync and close may change errno. The value of the 4096-byte round is
    // the one that decides.
    refused = errno;
    (void)::fsync(fd);
  }
  ::close(fd);
  return refused == EDQUOT;
}

bool BtrfsQuota::lift() { return run({"btrfs", "qgroup", "limit", "none", path().string()}).empty(); }

}  // namespace talvex::testing
