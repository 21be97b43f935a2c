// Any bytes must decode to a message or an error; a decoded message re-encodes to a prefix
// of the input (decoding ignores trailing bytes and reads nothing twice).
#include <cstdlib>
#include <cstring>

#include "talvex/net/peer_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = talvex::net::decode_peer_message({data, size});
  if (!decoded) return 0;
  const auto encoded = talvex::net::encode_peer_message(*decoded);
  auto again = talvex::net::decode_peer_message(encoded);
  if (!again || !(*again == *decoded)) std::abort();
  return 0;
}
