#pragma once
// Reads frames from a byte stream through one buffer, so a burst of small frames costs one read.
// The buffer starts small and grows only while reads fill it, up to a limit.
#include <asio/awaitable.hpp>

#include <vector>

#include "byte_stream.hpp"
#include "talvex/relay/protocol.hpp"

namespace talvex::relay {

// Room for one frame of every kind, so the buffer never has to grow for a single frame.
inline constexpr std::size_t kFrameReaderMinBuffer = 2048;
static_assert(kFrameReaderMinBuffer >= wire::kHeaderSize + wire::kMaxPayload);

class FrameReader {
 public:
  explicit FrameReader(ByteStream& stream, std::size_t max_buffer = 64 * 1024);
  // The next frame; its payload stays valid until the next call. A frame that breaks the wire
  // rules fails with the kind Protocol, and the connection ends.
  asio::awaitable<Result<wire::FrameView>> next();

 private:
  ByteStream& stream_;
  std::size_t max_buffer_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace talvex::relay
