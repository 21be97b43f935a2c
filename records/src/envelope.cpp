#include "talvex/records/envelope.hpp"

#include <sstream>

namespace talvex::records {

void encode_signed_blob(const SignedBlob& blob, codec::Writer& out) {
  out.bytes(blob.body_bytes);
  out.bytes(blob.sig);
}

codec::DecodeResult<SignedBlob> decode_signed_blob(codec::Reader& in) {
  SignedBlob blob;
  TALVEX_TRY(blob.body_bytes, in.bytes());
  TALVEX_TRY(blob.sig, in.bytes());
  return blob;
}

void encode_sealed_addr(const SealedAddr& sealed, codec::Writer& out) {
  out.raw(sealed.nonce);
  out.bytes(sealed.ciphertext);
}

codec::DecodeResult<SealedAddr> decode_sealed_addr(codec::Reader& in) {
  SealedAddr sealed;
  TALVEX_TRY(sealed.nonce, in.raw<24>());
  TALVEX_TRY(sealed.ciphertext, in.bytes());
  return sealed;
}

namespace {
std::string byte_list(const std::vector<std::uint8_t>& bytes) {
  std::ostringstream out;
  out << '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out << ", ";
    out << static_cast<unsigned>(bytes[i]);
  }
  out << ']';
  return out.str();
}
}  // namespace

std::string debug_text(const SignedBlob& blob, const char* type_name) {
  return std::string(type_name) + " { body_bytes: " + byte_list(blob.body_bytes) +
         ", sig: " + byte_list(blob.sig) + " }";
}

}  // namespace talvex::records
