/*
 * Makes a uniquely named directory under the system's temporary path and removes it, contents
 * included, on destruction.
 */
#include "talvex/testing/temp_dir.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace talvex::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "talvex-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Removal needs owner rights on the directory, which a test may have taken away.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace talvex::testing
