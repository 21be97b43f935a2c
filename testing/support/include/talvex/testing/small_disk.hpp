#pragma once
// A tmpfs of a given size on a folder, mounted in the mount namespace of a child process that
// holds it until the object goes; this process reaches it through /proc/<child>/root. Nothing
// is left mounted when the test dies.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>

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

}  // namespace talvex::testing
