#pragma once
// A tmpfs of a given size on a folder, mounted in the mount namespace of a child process that
// holds it until the object goes; this process reaches it through /proc/<child>/root. Nothing
// is left mounted when the test dies.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace talvex::testing {

class SmallDisk {
 public:
  // `folder` must exist.
  SmallDisk(const std::filesystem::path& folder, std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  // The mounted folder as this process sees it.
  std::filesystem::path path() const;

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int hold_ = -1;
  bool mounted_ = false;
};

// Writes `file` until its file system takes no more.
void fill_up(const std::filesystem::path& file);

// A file system of `type` on a folder, as the folder's own path: mounted in a mount namespace
// the calling thread takes for itself (root only), which the threads it starts from then on
// share. For what resolves /proc/<pid>/root to its target, as SQLite does with a store's path.
// Unmounted when the object goes; nothing stays mounted when the process dies. A "tmpfs" takes
// a "size=" among its options; a "ramfs" tells no size (no blocks, none free) and takes
// whatever is written.
class DiskHere {
 public:
  // `folder` must exist; `options` as mount(8) takes them for `type`.
  DiskHere(const std::filesystem::path& folder, const char* type, const std::string& options = "");
  ~DiskHere();
  DiskHere(const DiskHere&) = delete;
  DiskHere& operator=(const DiskHere&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return folder_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace talvex::testing
