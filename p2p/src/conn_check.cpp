// Data that goes unacknowledged, and the padded check of a path. Small packets may pass where full
// ones do not (a path-MTU black hole under QUIC's 1,200 bytes, a middlebox that drops large UDP):
// PINGs and acknowledgements are answered while the data is lost. Such a path counts as failing by
// its data: a dialled connection moves off it, an accepting one calls through its relay, and the
// dialling side, hearing that call while its own path looks alive, checks its path with a packet
// of full size both ways.
#include <algorithm>
#include <cstring>

#include <sodium.h>

#include "clock.hpp"
#include "conn_impl.hpp"

namespace talvex::p2p::detail {
namespace {

// A check's first byte, and its answer's; then the check's 8-byte token; then zeros.
constexpr std::uint8_t kCheck = 1;
constexpr std::uint8_t kAnswer = 2;
constexpr std::size_t kTokenEnd = 9;
// What a short-header packet adds around a DATAGRAM frame: the first byte, the peer's connection
// id, the longest packet number, the AEAD tag, and the frame's type and 2-byte length.
constexpr std::size_t kDatagramOverhead = 1 + ConnImpl::kCidLen + 4 + 16 + 3;

}  // namespace

void ConnImpl::track_unacked(StreamState& s, bool progress) {
  const bool unacked = !s.reset_here && !s.stopped_by_peer && s.send.sent() > s.send.acked();
  if (unacked != s.unacked) {
    s.unacked = unacked;
    if (unacked) ++unacked_streams_;
    else --unacked_streams_;
  }
  if (path_.data(now_ts(), unacked_streams_ > 0, progress)) restart_retry();
}

void ConnImpl::start_check() {
  if (server_ || state_ != State::Open || !path_.check_started(facts())) return;
  // A peer that takes no datagrams (an older build) cannot answer one: its call is taken at its word.
  const ngtcp2_transport_params* peer = ngtcp2_conn_get_remote_transport_params(conn_);
  if (!peer || peer->max_datagram_frame_size < ngtcp2_conn_get_max_tx_udp_payload_size(conn_)) {
    path_.check_answered();
    return on_path_dead();
  }
  randombytes_buf(&check_token_, sizeof check_token_);
  check_owed_ = true;
  flush();
}

void ConnImpl::on_datagram(std::span<const std::uint8_t> data) {
  if (data.size() < kTokenEnd) return;
  if (data[0] == kCheck) {
    answer_owed_.assign(data.begin(), data.begin() + kTokenEnd);
    answer_owed_[0] = kAnswer;
    return;
  }
  if (data[0] != kAnswer || !path_.checking() || std::memcmp(data.data() + 1, &check_token_, sizeof check_token_) != 0) return;
  path_.check_answered();
  check_owed_ = false;
}

bool ConnImpl::send_datagrams(std::uint64_t ts) {
  const std::size_t mtu = ngtcp2_conn_get_max_tx_udp_payload_size(conn_);
  while (check_owed_ || !answer_owed_.empty()) {
    const bool answer = !answer_owed_.empty();
    std::vector<std::uint8_t> payload(mtu - kDatagramOverhead);
    if (answer) {
      std::copy(answer_owed_.begin(), answer_owed_.end(), payload.begin());
    } else {
      payload[0] = kCheck;
      std::memcpy(payload.data() + 1, &check_token_, sizeof check_token_);
    }
    ngtcp2_vec v{payload.data(), payload.size()};
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    int accepted = 0;
    const auto n = ngtcp2_conn_writev_datagram(conn_, &ps.path, &pi, txbuf_.data(), mtu, &accepted, 0, 0, &v, 1, ts);
    if (n < 0) {
      // The peer takes none, or not this size: nothing to send.
      answer_owed_.clear();
      check_owed_ = false;
      return false;
    }
    if (n == 0) return true;  // congestion or pacing: the next flush
    const auto len = static_cast<std::size_t>(n);
    const bool sent = send_batch(Route::of(ps.path), {txbuf_.data(), len}, len);
    if (accepted && answer) answer_owed_.clear();
    else if (accepted) check_owed_ = false;
    if (!sent) return true;
  }
  return true;
}

}  // namespace talvex::p2p::detail
