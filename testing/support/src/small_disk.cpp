/*
 * Mounts small file systems in two ways. SmallDisk forks a child that mounts a tmpfs in its own
 * user and mount namespaces, reports over one pipe and then blocks on a second until the parent
 * closes it; the parent reaches the files through /proc. DiskHere mounts in a namespace of the
 * calling thread instead, so the folder's own path works. fill_up() uses up the space of either.
 */
#include "talvex/testing/small_disk.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace talvex::testing {
namespace {

// The text goes out in a single write, because the kernel takes an id map in one write only.
bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Everything the child needs, made before the fork: it allocates nothing.
struct MountPlan {
  std::string folder;
  std::string options;
  std::string uid_map;
  std::string gid_map;
};

bool mount_tmpfs(const MountPlan& plan) {
  // The new user namespace is what lets a process without root mount a tmpfs.
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  // Without privileges outside, the kernel accepts a gid map only after setgroups has been denied.
  if (!write_text("/proc/self/setgroups", "deny") || !write_text("/proc/self/uid_map", plan.uid_map) ||
      !write_text("/proc/self/gid_map", plan.gid_map)) {
    return false;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return ::mount("tmpfs", plan.folder.c_str(), "tmpfs", 0, plan.options.c_str()) == 0;
}

// A mount namespace the calling thread takes for itself, and the programs it starts.
bool own_mounts() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool mount_here(const std::filesystem::path& folder, const char* type, const std::string& options) {
  return own_mounts() && ::mount(type, folder.c_str(), type, 0, options.c_str()) == 0;
}

}  // namespace

void fill_up(const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary);
  const std::string block(64 * 1024, 'f');
  // Flushed after each block, so that a full file system ends the loop at the block it refuses.
  while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
  }
}

SmallDisk::SmallDisk(const std::filesystem::path& folder, std::size_t bytes) : folder_(folder) {
  // An id map reads inside, outside, count: "0 1000 1" makes user 1000 root within the namespace.
  const MountPlan plan{folder.string(), "size=" + std::to_string(bytes) + ",mode=0777",
                       "0 " + std::to_string(::getuid()) + " 1", "0 " + std::to_string(::getgid()) + " 1"};
  int ready[2], hold[2];
  if (::pipe(ready) != 0) return;
  if (::pipe(hold) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  pid_ = ::fork();
  // The child drops its copy of the write end of `hold`; while it kept one, its own read would
  // never end.
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    const char ok = mount_tmpfs(plan) ? 1 : 0;
    (void)!::write(ready[1], &ok, 1);
    char byte;
    (void)!::read(hold[0], &byte, 1);  // returns once the test closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  hold_ = hold[1];
  char ok = 0;
  // A child that dies before reporting leaves the pipe at its end, so read returns 0 and the disk
  // counts as not mounted.
  mounted_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
  ::close(ready[0]);
}

SmallDisk::~SmallDisk() {
  // Closed before the wait, as this is what releases the child; its exit takes the mount namespace
  // with it.
  if (hold_ >= 0) ::close(hold_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

std::filesystem::path SmallDisk::path() const {
  // The leading slash has to go, or the right side would replace the left: /tmp/x held by child
  // 4711 becomes /proc/4711/root/tmp/x.
  return std::filesystem::path("/proc/" + std::to_string(pid_) + "/root") / folder_.relative_path();
}

DiskHere::DiskHere(const std::filesystem::path& folder, const char* type, const std::string& options) : folder_(folder) {
  mounted_ = mount_here(folder, type, options.empty() ? "mode=0777" : options + ",mode=0777");
}

DiskHere::~DiskHere() {
  // Detaching works even while files on it are still open.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace talvex::testing
