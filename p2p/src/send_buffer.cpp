/*
 * Stores stream bytes in chunks addressed by stream offset: append() moves end_, mark_sent() moves
 * sent_, and ack() moves acked_ and frees chunks from the front.
 */
#include "send_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace talvex::p2p::detail {

std::size_t SendBuffer::append(std::span<const std::uint8_t> data, std::size_t room) {
  std::size_t total = std::min(data.size(), room);
  std::size_t done = 0;
  while (done < total) {
    std::size_t in_chunk = static_cast<std::size_t>((end_ - base_) % kChunk);
    // A chunk is added only when the last is full. Ten bytes written at 65530 past base_ put 6 in
    // the first chunk and 4 in a new one.
    if (in_chunk == 0 && end_ - base_ == chunks_.size() * kChunk) {
      chunks_.push_back(std::make_unique<std::uint8_t[]>(kChunk));
    }
    std::size_t n = std::min(kChunk - in_chunk, total - done);
    std::memcpy(chunks_.back().get() + in_chunk, data.data() + done, n);
    done += n;
    end_ += n;
  }
  return done;
}

// Does not advance sent_: until mark_sent() is called, the same bytes come back.
std::size_t SendBuffer::unsent(ngtcp2_vec* out, std::size_t max) const {
  std::size_t count = 0;
  std::uint64_t off = sent_;
  while (off < end_ && count < max) {
    std::size_t idx = static_cast<std::size_t>((off - base_) / kChunk);
    std::size_t in_chunk = static_cast<std::size_t>((off - base_) % kChunk);
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk - in_chunk, end_ - off));
    out[count++] = {chunks_[idx].get() + in_chunk, n};
    off += n;
  }
  return count;
}

void SendBuffer::ack(std::uint64_t offset) {
  // Clamped to end_ so held() cannot wrap below zero; a lower offset than before changes nothing.
  acked_ = std::max(acked_, std::min(offset, end_));
  // A chunk goes once every byte it can hold is acknowledged.
  while (!chunks_.empty() && acked_ >= base_ + kChunk) {
    chunks_.pop_front();
    base_ += kChunk;
  }
}

void SendBuffer::clear() {
  chunks_.clear();
  base_ = sent_ = end_ = acked_ = 0;
}

}  // namespace talvex::p2p::detail
