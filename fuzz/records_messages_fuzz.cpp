// Address bodies, claim bodies and the directory and registry messages, from untrusted bytes.
#include "talvex/records/addr.hpp"
#include "talvex/records/claim.hpp"
#include "talvex/records/dir_proto.hpp"
#include "talvex/records/name_proto.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  (void)talvex::records::decode_addr_body(in);
  (void)talvex::records::decode_claim_body(in);
  (void)talvex::records::decode_dir_request(in);
  (void)talvex::records::decode_dir_response(in);
  (void)talvex::records::decode_name_request(in);
  (void)talvex::records::decode_name_response(in);
  return 0;
}
