#include "frame_reader.hpp"

#include <cstring>

namespace talvex::relay {

FrameReader::FrameReader(ByteStream& stream) : stream_(stream), buffer_(64 * 1024) {}

asio::awaitable<wire::FrameView> FrameReader::next() {
  for (;;) {
    auto parsed = wire::parse_frame(std::span(buffer_).subspan(begin_, end_ - begin_));
    if (!parsed) throw ProtocolError(parsed.error().full());
    if (*parsed) {
      begin_ += (*parsed)->size;
      co_return (*parsed)->frame;
    }
    // Incomplete: move the partial frame to the front and read more. The buffer holds many
    // maximal frames, so there is always room.
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    end_ += co_await stream_.read_some(std::span(buffer_).subspan(end_));
  }
}

}  // namespace talvex::relay
