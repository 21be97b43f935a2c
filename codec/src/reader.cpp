#include "talvex/codec/reader.hpp"

namespace talvex::codec {
namespace {

// RFC 3629 UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

DecodeResult<std::uint64_t> Reader::varint(int most_bytes, std::uint8_t last_byte_limit) {
  std::uint64_t value = 0;
  for (int i = 0; i < most_bytes; ++i) {
    if (remaining() == 0) return unexpected(DecodeError::InputTooShort);
    const std::uint8_t b = in_[pos_++];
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
  return static_cast<std::int64_t>((u >> 1) ^ (0 - (u & 1)));
}

DecodeResult<std::vector<std::uint8_t>> Reader::bytes() {
  TALVEX_TRY(std::uint64_t n, u64());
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
