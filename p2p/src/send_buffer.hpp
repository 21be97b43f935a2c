#pragma once
// Bytes of one stream from the first unacknowledged one to the last written. ngtcp2 refers to sent
// bytes until they are acknowledged, so stored bytes never move: fixed-size chunks, freed whole.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>

#include <ngtcp2/ngtcp2.h>

namespace talvex::p2p::detail {

class SendBuffer {
 public:
  static constexpr std::size_t kChunk = 64 * 1024;

  // Copies up to `room` bytes of data; returns how many.
  std::size_t append(std::span<const std::uint8_t> data, std::size_t room);
  // Fills out with the bytes not yet handed to ngtcp2; returns the count of entries.
  std::size_t unsent(ngtcp2_vec* out, std::size_t max) const;
  void mark_sent(std::size_t n) { sent_ += n; }
  // The peer has everything below offset.
  void ack(std::uint64_t offset);

  std::uint64_t end() const { return end_; }
  std::uint64_t sent() const { return sent_; }
  std::uint64_t acked() const { return acked_; }
  bool has_unsent() const { return sent_ < end_; }
  // Bytes held: written but not acknowledged.
  std::size_t held() const { return static_cast<std::size_t>(end_ - acked_); }
  void clear();

 private:
  std::deque<std::unique_ptr<std::uint8_t[]>> chunks_;
  std::uint64_t base_ = 0;  // offset of chunks_.front()
  std::uint64_t sent_ = 0;
  std::uint64_t end_ = 0;
  std::uint64_t acked_ = 0;
};

}  // namespace talvex::p2p::detail
