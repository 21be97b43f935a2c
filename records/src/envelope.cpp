/*
 * Moves signed blobs and sealed addresses through the shared codec message functions, and supplies
 * the text helpers used for diagnostics. The decoders work on the caller's reader, so a caller can
 * place these envelopes inside a larger message.
 */
#include "talvex/records/envelope.hpp"

#include <sstream>

#include "debug_format.hpp"

namespace talvex::records {

void encode_signed_blob(const SignedBlob& blob, codec::Writer& out) { codec::write_message(out, blob); }

codec::DecodeResult<SignedBlob> decode_signed_blob(codec::Reader& in) {
  SignedBlob blob;
  TALVEX_CHECK(codec::read_message(in, blob));
  return blob;
}

void encode_sealed_addr(const SealedAddr& sealed, codec::Writer& out) { codec::write_message(out, sealed); }

codec::DecodeResult<SealedAddr> decode_sealed_addr(codec::Reader& in) {
  SealedAddr sealed;
  TALVEX_CHECK(codec::read_message(in, sealed));
  return sealed;
}

// The caller passes type_name because records and claims share this function and differ in the
// label.
std::string debug_text(const SignedBlob& blob, const char* type_name) {
  return std::string(type_name) + " { body_bytes: " + detail::byte_list(blob.body_bytes) +
         ", sig: " + detail::byte_list(blob.sig) + " }";
}

namespace detail {

std::string byte_list(std::span<const std::uint8_t> bytes) {
  std::ostringstream out;
  out << '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out << ", ";
    // Without the cast a byte would be streamed as a character: 65 would print as A.
    out << static_cast<unsigned>(bytes[i]);
  }
  out << ']';
  return out.str();
}

std::string quoted(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    // Plain char may be signed, and then a byte such as 0xC3 would compare below 0x20 and be
    // escaped by mistake.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += digits[c >> 4];
          out += digits[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace detail

}  // namespace talvex::records
