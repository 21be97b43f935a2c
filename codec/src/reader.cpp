/*
 * Decodes values from the front of the input, moving pos_ past what was taken. The integer readers
 * share varint, which reads seven bits a byte, low group first, and bytes, string and variant
 * build on those. Errors return at once, and bytes consumed before the failure stay consumed.
 */
#include "talvex/codec/reader.hpp"

#include "talvex/codec/utf8.hpp"

namespace talvex::codec {
DecodeResult<std::uint64_t> Reader::varint(int most_bytes, std::uint8_t last_byte_limit) {
  std::uint64_t value = 0;
  for (int i = 0; i < most_bytes; ++i) {
    if (remaining() == 0) return unexpected(DecodeError::InputTooShort);
    const std::uint8_t b = in_[pos_++];
    // The last allowed byte may hold only the bits still free in the type: u16 has 16 - 14 = 2
    // left, hence 0x03, u32 has 4, hence 0x0F, and u64 has 1.
    if (i == most_bytes - 1 && ((b & 0x80) || b > last_byte_limit)) {
      return unexpected(DecodeError::VarintOverlong);
    }
    value |= std::uint64_t{b & 0x7Fu} << (7 * i);
    if (!(b & 0x80)) return value;
  }
  return unexpected(DecodeError::VarintOverlong);  // not reached: the last byte returns above
}

DecodeResult<bool> Reader::boolean() {
  TALVEX_TRY(std::uint8_t b, u8());
  if (b > 1) return unexpected(DecodeError::InvalidBool);
  return b == 1;
}

DecodeResult<std::uint16_t> Reader::u16() {
  TALVEX_TRY(std::uint64_t v, varint(3, 0x03));
  return static_cast<std::uint16_t>(v);
}

DecodeResult<std::uint32_t> Reader::u32() {
  TALVEX_TRY(std::uint64_t v, varint(5, 0x0F));
  return static_cast<std::uint32_t>(v);
}

DecodeResult<std::uint64_t> Reader::u64() { return varint(10, 0x01); }

DecodeResult<std::int64_t> Reader::i64() {
  TALVEX_TRY(std::uint64_t u, u64());
  // Undoes zigzag: u = 3 gives 1 ^ all ones = -2, and u = 4 gives 2 ^ 0 = 2.
  return static_cast<std::int64_t>((u >> 1) ^ (0 - (u & 1)));
}

DecodeResult<std::vector<std::uint8_t>> Reader::bytes() {
  TALVEX_TRY(std::uint64_t n, u64());
  // Must come before the cast and the allocation, since n can be any 64-bit value.
  if (n > remaining()) return unexpected(DecodeError::InputTooShort);
  const auto begin = in_.begin() + static_cast<std::ptrdiff_t>(pos_);
  std::vector<std::uint8_t> out(begin, begin + static_cast<std::ptrdiff_t>(n));
  pos_ += n;
  return out;
}

DecodeResult<std::string> Reader::string() {
  TALVEX_TRY(std::uint64_t n, u64());
  if (n > remaining()) return unexpected(DecodeError::InputTooShort);
  const auto view = in_.subspan(pos_, n);
  if (!valid_utf8(view)) return unexpected(DecodeError::InvalidUtf8);
  pos_ += n;
  return std::string(view.begin(), view.end());
}

DecodeResult<bool> Reader::option_tag() {
  TALVEX_TRY(std::uint8_t tag, u8());
  if (tag > 1) return unexpected(DecodeError::InvalidOptionTag);
  return tag == 1;
}

DecodeResult<std::uint32_t> Reader::variant(std::uint32_t variants) {
  TALVEX_TRY(std::uint32_t index, u32());
  if (index >= variants) return unexpected(DecodeError::UnknownVariant);
  return index;
}

}  // namespace talvex::codec
