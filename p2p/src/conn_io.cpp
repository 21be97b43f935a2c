// Packets in and out of a connection, and its timer.
#include <algorithm>
#include <cstring>
#include <utility>

#include <asio/post.hpp>

#include "clock.hpp"
#include "conn_impl.hpp"
#include "endpoint_impl.hpp"
#include "trace_mark.hpp"

namespace talvex::p2p::detail {

void ConnImpl::on_datagrams(const DatagramBatch& batch) {
  trace::mark(trace::Step::conn_turn);
  in_turn_ = true;
  TurnCompletions turn;
  read_batch(batch);
  turn.run();
  in_turn_ = false;
  // The woken readers wrote nothing back: what fell due waits for the timer. Armed only now, so
  // that a turn whose reader answers leaves the timer alone (moving it costs a system call).
  if (flush_owed_) arm_timer(false);
}

void ConnImpl::read_batch(const DatagramBatch& batch) {
  reader_woken_ = false;
  const std::uint64_t heard_before = path_.last_heard();
  for (const auto& item : batch.items) {
    if (!read_packet(batch.path, item.remote, {batch.bytes.data() + item.offset, item.len})) return;
  }
  sync_path();
  // Heard from the peer: what waited unanswered may get through now.
  ask_now(false, heard_before);
  // A woken reader runs at the end of this turn: the acknowledgement goes with what it writes
  // (ngtcp2 adds one to a packet once it is due) rather than now in a packet of its own. Each
  // stream operation flushes, and the timer sends what is due if the reader writes nothing.
  if (reader_woken_ && state_ == State::Open && sendq_.empty()) {
    flush_owed_ = true;
    return;
  }
  flush();
}

bool ConnImpl::read_packet(PacketPath* path, const NetAddr& remote, std::span<const std::uint8_t> data) {
  if (state_ == State::Done || state_ == State::Draining) return false;
  if (state_ == State::Closing) {
    if (close_resends_ < 32 && !close_pkt_.empty()) {
      ++close_resends_;
      close_route_.path->send(close_route_.remote, close_pkt_, close_pkt_.size());
    }
    return false;
  }
  NetAddr local = path->local();
  NetAddr from = remote;
  ngtcp2_path p{local.ng(), from.ng(), path};
  const bool checking = checking_;
  int rv = ngtcp2_conn_read_pkt(conn_, &p, nullptr, data.data(), data.size(), now_ts());
  // An incoming connection is offered once a real handshake attempt is seen: a packet that
  // decrypted, or a handshake that failed in TLS (so that the failure reaches accept()).
  if (server_ && !offered_ && (rv == 0 || rv == NGTCP2_ERR_CRYPTO)) {
    offered_ = true;
    if (!setup_.endpoint->offer_incoming(shared_from_this())) {
      if (rv == 0) refuse();
      else on_read_error(rv);
      return false;
    }
  }
  if (rv != 0) {
    on_read_error(rv);
    return false;
  }
  path_.heard_any(now_ts());
  if (current_route_ == Route{path, remote}) {
    heard_on_path();
  } else {
    // While other routes are checked, only a dead path's move is in question.
    if (!checking || path_.dead()) heard_elsewhere({path, remote});
    heard_direct({path, remote});
  }
  if (!rejected_.empty()) {
    reject_handshake();
    return false;
  }
  return true;
}

bool ConnImpl::send_batch(const Route& route, std::span<const std::uint8_t> data, std::size_t segment) {
  if (server_) {
    const std::size_t tail = data.size() % segment != 0 ? data.size() % segment : segment;
    last_sent_.assign(data.end() - static_cast<std::ptrdiff_t>(tail), data.end());
  }
  auto st = route.path->send(route.remote, data, segment);
  if (st != SendStatus::Blocked) return true;
  blocked_pkt_.assign(data.begin(), data.end());
  blocked_segment_ = segment;
  blocked_route_ = route;
  tx_blocked_ = true;
  std::weak_ptr<ConnImpl> weak = weak_from_this();
  route.path->when_writable([weak] {
    if (auto self = weak.lock()) asio::post(self->strand_, [self] { self->resume_blocked(); });
  });
  return false;
}

void ConnImpl::resume_blocked() {
  if (!tx_blocked_ || state_ >= State::Closing) return;
  tx_blocked_ = false;
  std::vector<std::uint8_t> pkt = std::move(blocked_pkt_);
  blocked_pkt_.clear();
  if (!send_batch(blocked_route_, pkt, blocked_segment_)) return;
  flush();
}

void ConnImpl::flush() {
  if (state_ >= State::Closing || tx_blocked_ || in_flush_ || !conn_) return;
  in_flush_ = true;
  flush_owed_ = false;
  const std::size_t mtu = ngtcp2_conn_get_max_tx_udp_payload_size(conn_);
  const std::uint64_t ts = now_ts();
  if (state_ == State::Open && (check_owed_ || !answer_owed_.empty())) send_datagrams(ts);
  // One burst is what the pacer allows at once.
  const std::size_t max_pkts = std::clamp<std::size_t>(ngtcp2_conn_get_send_quantum(conn_) / mtu, 1, 64);
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  std::size_t batch = 0;  // bytes in txbuf_ waiting to go as one segmented send
  std::size_t seg = 0;
  Route route;
  bool blocked = tx_blocked_;
  bool carries_stream = false;  // the packet being built holds stream data
  bool batch_stream = false;    // so does a packet of the batch
  int fatal = 0;

  auto send_out = [&] {
    if (batch == 0) return;
    if (batch_stream) trace::mark(trace::Step::packet_sent);
    if (batch_stream && in_turn_ && reader_woken_) turn_marks().reply_expected = true;
    if (!send_batch(route, {txbuf_.data(), batch}, seg)) blocked = true;
    for (const auto& c : copies_) c.path->send(c.remote, {txbuf_.data(), batch}, seg);
    if (batch_stream) trace::mark(trace::Step::send_returned);
    batch = 0;
    batch_stream = false;
  };

  // While what went out is unanswered, new data waits: it would fill the congestion window, which
  // leaves no room for the question that finds the way back.
  const bool hold = unanswered();
  for (std::size_t pkts = 0; pkts < max_pkts && !blocked;) {
    StreamState* s = nullptr;
    while (!hold && !sendq_.empty()) {
      s = find(sendq_.front());
      if (s && s->wants_send() && !s->flow_blocked) break;
      if (s) s->in_sendq = false;
      sendq_.pop_front();
      s = nullptr;
    }
    std::array<ngtcp2_vec, 16> vec{};
    std::size_t nvec = 0;
    std::int64_t sid = -1;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    if (s) {
      sid = s->id;
      nvec = s->send.unsent(vec.data(), vec.size());
      std::uint64_t offered = 0;
      for (std::size_t i = 0; i < nvec; ++i) offered += vec[i].len;
      if (s->fin_wanted && s->send.sent() + offered == s->send.end()) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    if (txbuf_.size() - batch < mtu) send_out();
    if (blocked) break;
    ngtcp2_ssize ndatalen = -1;
    auto n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, txbuf_.data() + batch, mtu, &ndatalen,
                                       flags, sid, vec.data(), nvec, ts);
    auto account = [&] {
      if (!s || ndatalen < 0) return;
      carries_stream = true;
      s->send.mark_sent(static_cast<std::size_t>(ndatalen));
      track_unacked(*s, false);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && !s->send.has_unsent()) s->fin_sent = true;
      sendq_.pop_front();
      // Round robin: a stream with more to send goes to the back.
      if (s->wants_send()) sendq_.push_back(s->id);
      else s->in_sendq = false;
    };
    if (n < 0) {
      if (n == NGTCP2_ERR_WRITE_MORE) {
        account();
        continue;
      }
      if (s && (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                n == NGTCP2_ERR_STREAM_NOT_FOUND)) {
        if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) s->flow_blocked = true;
        else if (n == NGTCP2_ERR_STREAM_SHUT_WR) on_peer_stopped(*s);
        else s->send_closed = true;
        s->in_sendq = false;
        sendq_.pop_front();
        continue;
      }
      fatal = static_cast<int>(n);
      break;
    }
    account();
    if (n == 0) break;  // congestion or pacing limited
    trace::mark(carries_stream ? trace::Step::packet_written : trace::Step::control_written);
    const bool stream_pkt = std::exchange(carries_stream, false);
    auto len = static_cast<std::size_t>(n);
    Route r = Route::of(ps.path);
    if (batch > 0 && (!(r == route) || len > seg)) {
      // This packet cannot join the batch: send the batch, then start a new one with it.
      std::vector<std::uint8_t> pkt(txbuf_.begin() + static_cast<std::ptrdiff_t>(batch),
                                    txbuf_.begin() + static_cast<std::ptrdiff_t>(batch + len));
      send_out();
      if (blocked) break;  // the packet is lost; QUIC sends it again
      std::memcpy(txbuf_.data(), pkt.data(), len);
    }
    if (batch == 0) {
      route = r;
      seg = len;
    }
    batch += len;
    batch_stream = batch_stream || stream_pkt;
    ++pkts;
    // A shorter packet ends a segmented send. So does the last of what the streams queued: asking
    // ngtcp2 first whether anything else is due would hold it back.
    if (len < seg || batch / seg >= route.path->max_segments() || (stream_pkt && sendq_.empty())) send_out();
  }
  if (!blocked) send_out();
  ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  in_flush_ = false;
  if (fatal != 0) return on_read_error(fatal);
  if (blocked || !sendq_.empty()) {
    turn_marks().needs_event_loop = true;
  } else if (!second_pass_ && handle_near_expiry()) {
    // What the deadline brought goes out now; that pass arms the timer.
    second_pass_ = true;
    flush();
    second_pass_ = false;
    return;
  }
  arm_timer(!sendq_.empty());
}

bool ConnImpl::handle_near_expiry() {
  // With nothing of ours left to send, a deadline this near is most often the pacer's for what
  // just went out, which ngtcp2 lets a packet pass within a millisecond of anyway: the timer
  // would wake the thread for nothing. Handled now, as the timer would handle it.
  const std::uint64_t now = now_ts();
  if (ngtcp2_conn_get_expiry(conn_) > now + kTimerGranularity) return false;
  if (const int rv = ngtcp2_conn_handle_expiry(conn_, now); rv != 0) on_expiry_error(rv);
  return true;
}

void ConnImpl::arm_timer(bool limited) {
  if (state_ >= State::Closing || !conn_) return;
  std::uint64_t expiry = ngtcp2_conn_get_expiry(conn_);
  // With nothing held back by pacing, the nearest deadline is an acknowledgement's or a loss
  // timer's; both may wait for the timer granularity RFC 9002 recommends. An answer written in
  // the meantime carries the acknowledgement, instead of a packet of its own.
  if (!limited && expiry != UINT64_MAX) expiry = std::max(expiry, now_ts() + kTimerGranularity);
  // The same timer serves the path state: when the path is to count as dead (on an accepting side:
  // when to call through the relay), when to ask, when a check has not come back.
  expiry = std::min(expiry, path_.next_deadline(facts()));
  // A timer already due no later stays: firing early only costs a look at ngtcp2's timers, while
  // moving a timer costs a system call.
  if (timer_expiry_ != 0 && expiry >= timer_expiry_) return;
  timer_expiry_ = expiry;
  ++timer_gen_;
  if (expiry == UINT64_MAX) {
    timer_.cancel();
    return;
  }
  trace::mark(trace::Step::timer_moved);
  timer_.expires_at(ts_to_time(expiry));
  timer_.async_wait([self = shared_from_this(), gen = timer_gen_](const asio::error_code&) {
    if (gen == self->timer_gen_) self->on_timer();
  });
}

void ConnImpl::on_timer() {
  trace::mark(trace::Step::timer_fired);
  timer_expiry_ = 0;
  if (state_ >= State::Closing || !conn_) return;
  int rv = ngtcp2_conn_handle_expiry(conn_, now_ts());
  if (rv != 0) return on_expiry_error(rv);
  sync_path();
  const PathState::Due due = path_.due(facts());
  if (due.path_failed && server_) nudge();
  else if (due.path_failed || due.check_failed) on_path_dead();
  flush();
  // A relay this connection runs on, or would go to, may hold a dead connection of its own.
  if (due.ask_unanswered) wait_on(on_relay() ? current_route_.path : nullptr);
  // Whatever side sends, what is unanswered on a relay may be lost in its client's connection,
  // which TCP would hold through an outage: the client asks its relay about the peer's silence.
  if (on_relay() && (due.ask_link || unanswered())) current_route_.path->unanswered(ts_to_time(path_.last_rx()));
  // Not past a full window: each early run doubles the loss timer's next wait, and a few in a row
  // would put it beyond the idle timeout, out of reach when an event comes.
  if (due.ask_quiet || due.ask_unanswered) ping_now(ask_copies(), false);
  if (probe_owed_ && !tx_blocked_) ask();
}

}  // namespace talvex::p2p::detail
