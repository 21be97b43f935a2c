#pragma once
// The compact binary encoding: fields in declaration order, no names or tags.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace talvex::codec {

using Bytes = std::vector<std::uint8_t>;

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void boolean(bool v) { out_.push_back(v ? 1 : 0); }
  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<std::uint8_t>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<std::uint8_t>(v));
  }
  void u16(std::uint16_t v) { varint(v); }
  void u32(std::uint32_t v) { varint(v); }
  void u64(std::uint64_t v) { varint(v); }
  void i64(std::int64_t v) { varint(zigzag(v)); }
  // Fixed-size arrays (ids, keys, hashes, nonces): raw, no length.
  void raw(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  // Byte vectors: length, then the bytes.
  void bytes(std::span<const std::uint8_t> b) {
    varint(b.size());
    raw(b);
  }
  void string(std::string_view s) {
    varint(s.size());
    out_.insert(out_.end(), s.begin(), s.end());
  }
  // Enum variant index.
  void variant(std::uint32_t index) { varint(index); }
  // Sequence length; the caller writes the elements.
  void count(std::uint64_t n) { varint(n); }
  void option_tag(bool present) { out_.push_back(present ? 1 : 0); }

  template <std::size_t N>
  void optional_raw(const std::optional<std::array<std::uint8_t, N>>& v) {
    option_tag(v.has_value());
    if (v) raw(*v);
  }

  static constexpr std::uint64_t zigzag(std::int64_t n) {
    return (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
  }

  const Bytes& data() const& { return out_; }
  Bytes take() && { return std::move(out_); }

 private:
  Bytes out_;
};

}  // namespace talvex::codec
