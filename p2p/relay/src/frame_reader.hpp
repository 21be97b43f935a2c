#pragma once
// Reads frames from a byte stream through one buffer, so a burst of small frames costs one read.
#include <asio/awaitable.hpp>

#include <stdexcept>
#include <vector>

#include "byte_stream.hpp"
#include "talvex/relay/protocol.hpp"

namespace talvex::relay {

// A frame that breaks the wire rules; the connection ends.
struct ProtocolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class FrameReader {
 public:
  explicit FrameReader(ByteStream& stream);
  // The next frame; its payload stays valid until the next call.
  asio::awaitable<wire::FrameView> next();

 private:
  ByteStream& stream_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace talvex::relay
