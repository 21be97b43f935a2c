#pragma once
// One stream as its connection's strand keeps it: the send buffer, the received bytes not yet read,
// and the operations waiting on either.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "pending.hpp"
#include "send_buffer.hpp"
#include "talvex/error.hpp"

namespace talvex::p2p::detail {

struct ReadOp {
  enum class Kind { None, Some, Exact, ToEnd };
  Kind kind = Kind::None;
  std::span<std::uint8_t> out;
  std::size_t filled = 0;
  std::vector<std::uint8_t> all;
  std::size_t limit = 0;
  Pending<Result<std::size_t>> some;
  Pending<Result<void>> exact;
  Pending<Result<std::vector<std::uint8_t>>> to_end;
};

struct StreamState {
  std::int64_t id = -1;
  bool local = false;     // opened by this side
  bool accepted = false;  // handed to the application

  // Sending side.
  SendBuffer send;
  bool fin_wanted = false;
  bool fin_sent = false;
  bool send_closed = false;  // reset here, stopped by the peer, or the stream is gone
  bool in_sendq = false;
  bool flow_blocked = false;
  bool reset_here = false;
  bool stopped_by_peer = false;
  bool unacked = false;  // counted among the connection's streams with data unacknowledged
  std::span<const std::uint8_t> write_rest;
  Pending<Result<void>> write_waiter;
  Pending<Result<void>> finish_waiter;
  Pending<Result<bool>> stopped_waiter;

  // Receiving side.
  std::deque<std::vector<std::uint8_t>> rx;
  std::size_t rx_front = 0;  // bytes of rx.front() already read
  std::size_t rx_bytes = 0;
  bool rx_fin = false;
  bool rx_stopped = false;  // the application asked the peer to stop
  std::optional<std::uint64_t> reset_code;
  ReadOp read;

  bool send_handle = false;
  bool recv_handle = false;
  bool closed = false;  // ngtcp2 has let go of the stream

  bool wants_send() const { return !send_closed && (send.has_unsent() || (fin_wanted && !fin_sent)); }
};

}  // namespace talvex::p2p::detail
