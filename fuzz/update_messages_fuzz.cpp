// Update manifests and the update protocol's requests and responses, from untrusted bytes.
#include "talvex/update/manifest.hpp"
#include "talvex/update/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  (void)talvex::update::decode_manifest_envelope(in);
  (void)talvex::update::decode_manifest_body(in);
  (void)talvex::update::decode_update_request(in);
  (void)talvex::update::decode_update_response(in);
  return 0;
}
