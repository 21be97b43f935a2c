#pragma once
// Reads the compact encoding from untrusted input: every read is bounds-checked, and no
// announced length alone makes it reserve more than 1 MiB.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "talvex/codec/decode_error.hpp"
#include "talvex/try.hpp"

namespace talvex::codec {

inline constexpr std::size_t kReserveCapBytes = 1048576;

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> input) : in_(input) {}

  std::size_t remaining() const { return in_.size() - pos_; }
  std::size_t position() const { return pos_; }
  std::span<const std::uint8_t> rest() const { return in_.subspan(pos_); }

  DecodeResult<std::uint8_t> u8() {
    if (remaining() < 1) return unexpected(DecodeError::InputTooShort);
    return in_[pos_++];
  }
  DecodeResult<bool> boolean();
  DecodeResult<std::uint16_t> u16();
  DecodeResult<std::uint32_t> u32();
  DecodeResult<std::uint64_t> u64();
  DecodeResult<std::int64_t> i64();
  DecodeResult<std::vector<std::uint8_t>> bytes();
  DecodeResult<std::string> string();
  // Option tag: true when a value follows.
  DecodeResult<bool> option_tag();
  // Enum variant index, refused unless below `variants`.
  DecodeResult<std::uint32_t> variant(std::uint32_t variants);
  // Sequence element count.
  DecodeResult<std::uint64_t> count() { return u64(); }

  template <std::size_t N>
  DecodeResult<std::array<std::uint8_t, N>> raw() {
    if (remaining() < N) return unexpected(DecodeError::InputTooShort);
    std::array<std::uint8_t, N> out;
    std::memcpy(out.data(), in_.data() + pos_, N);
    pos_ += N;
    return out;
  }

  template <std::size_t N>
  DecodeResult<std::optional<std::array<std::uint8_t, N>>> optional_raw() {
    TALVEX_TRY(bool present, option_tag());
    if (!present) return std::optional<std::array<std::uint8_t, N>>{};
    TALVEX_TRY(auto value, raw<N>());
    return std::optional<std::array<std::uint8_t, N>>{value};
  }

  // A sequence of T, each element read by `read_one(Reader&) -> DecodeResult<T>`.
  template <class T, class ReadOne>
  DecodeResult<std::vector<T>> sequence(ReadOne&& read_one) {
    TALVEX_TRY(std::uint64_t n, count());
    std::vector<T> out;
    // Each element takes at least one byte: a count beyond what is left reserves nothing more.
    if (n > 0) out.reserve(std::min<std::uint64_t>({n, remaining(), kReserveCapBytes / sizeof(T)}));
    for (std::uint64_t i = 0; i < n; ++i) {
      TALVEX_TRY(T item, read_one(*this));
      out.push_back(std::move(item));
    }
    return out;
  }

 private:
  DecodeResult<std::uint64_t> varint(int most_bytes, std::uint8_t last_byte_limit);

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

}  // namespace talvex::codec
