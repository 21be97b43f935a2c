// A peer session's byte stream as its reader takes it apart: 4-byte lengths checked against
// the limit before the body is taken, then each body decoded.
#include "talvex/codec/frame.hpp"
#include "talvex/net/peer_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  namespace codec = talvex::codec;
  while (in.size() >= codec::kFrameHeaderSize) {
    const std::uint32_t len = codec::frame_length(in.first<codec::kFrameHeaderSize>());
    if (len > codec::kPeerFrameLimit) break;
    in = in.subspan(codec::kFrameHeaderSize);
    if (in.size() < len) break;
    (void)talvex::net::decode_peer_message(in.first(len));
    in = in.subspan(len);
  }
  return 0;
}
