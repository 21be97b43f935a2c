#pragma once
// The served executable, mapped read-only: its pages come from the page cache the running
// program shares, and none is read before a peer asks for it. Swaps put a new file in place by
// renaming, so the mapped file never changes under the mapping.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "talvex/error.hpp"

namespace talvex::update_seeder {

class MappedFile {
 public:
  static Result<std::shared_ptr<const MappedFile>> open(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  // Hands the pages of `range` back; a later read maps them again from the page cache.
  void release(std::span<const std::uint8_t> range) const;

 private:
  MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace talvex::update_seeder
