#include "frame_reader.hpp"

#include <algorithm>
#include <cstring>

namespace talvex::relay {

FrameReader::FrameReader(ByteStream& stream, std::size_t max_buffer)
    : stream_(stream), max_buffer_(std::max(max_buffer, kFrameReaderMinBuffer)) {}

asio::awaitable<Result<wire::FrameView>> FrameReader::next() {
  for (;;) {
    auto parsed = wire::parse_frame(std::span(buffer_).subspan(begin_, end_ - begin_));
    if (!parsed) co_return fail(Error(parsed.error()).with_kind(ErrorKind::Protocol));
    if (*parsed) {
      begin_ += (*parsed)->size;
      co_return (*parsed)->frame;
    }
    // Incomplete: move the partial frame to the front and read more. The buffer holds at
    // least one maximal frame, so there is always room.
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (buffer_.empty()) buffer_.resize(kFrameReaderMinBuffer);
    auto got = co_await stream_.read_some(std::span(buffer_).subspan(end_));
    if (!got) co_return fail(std::move(got).error());
    end_ += *got;
    // A read that filled what was free means more is waiting: take bigger bites.
    if (end_ == buffer_.size() && buffer_.size() < max_buffer_) {
      buffer_.resize(std::min(buffer_.size() * 2, max_buffer_));
    }
  }
}

}  // namespace talvex::relay
