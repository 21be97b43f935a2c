#pragma once
// A fresh directory under the system's temporary folder, removed with everything in it (even
// after a test took its permissions away).
#include <filesystem>
#include <string>

namespace talvex::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace talvex::testing
