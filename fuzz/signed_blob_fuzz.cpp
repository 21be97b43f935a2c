// The signed envelope and the sealed record form read from untrusted input.
#include <cstdlib>

#include "talvex/records/envelope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  talvex::codec::Reader blob_reader({data, size});
  if (auto blob = talvex::records::decode_signed_blob(blob_reader)) {
    talvex::codec::Writer w;
    talvex::records::encode_signed_blob(*blob, w);
    talvex::codec::Reader again(w.data());
    auto back = talvex::records::decode_signed_blob(again);
    // A blob that decoded must come back equal after encoding and decoding; abort turns a mismatch
    // into a crash the fuzzer reports.
    if (!back || !(*back == *blob)) std::abort();
  }
  // A second reader starts at byte 0 again, so this decoder sees the whole input too.
  talvex::codec::Reader sealed_reader({data, size});
  (void)talvex::records::decode_sealed_addr(sealed_reader);
  return 0;
}
