#pragma once
// A btrfs file system of its own, made by mkfs.btrfs (btrfs-progs) in a sparse file on a loop
// device, mounted on a folder in a mount namespace the calling thread takes for itself (as
// DiskHere: root only; the threads and processes it starts from then on share it), with a
// subvolume under a quota group. The loop device goes with the mount: nothing is left when the
// object goes or the process dies.
#include <cstdint>
#include <filesystem>
#include <string>

namespace talvex::testing {

class BtrfsQuota {
 public:
  // `folder` must exist; the file system's image lies beside it while the object lives.
  BtrfsQuota(const std::filesystem::path& folder, std::uint64_t limit_bytes);
  ~BtrfsQuota();
  BtrfsQuota(const BtrfsQuota&) = delete;
  BtrfsQuota& operator=(const BtrfsQuota&) = delete;

  bool made() const { return why_not_.empty(); }
  // Why it could not be made (a reason to skip), empty when it was.
  const std::string& why_not() const { return why_not_; }
  // The subvolume under the quota.
  std::filesystem::path path() const { return folder_ / "limited"; }

  // Writes a file of its own in the subvolume until the quota refuses a write; false when
  // something else refused one.
  bool fill();
  // The quota's limit goes: writes work again.
  bool lift();

 private:
  std::filesystem::path folder_;
  std::filesystem::path image_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace talvex::testing
