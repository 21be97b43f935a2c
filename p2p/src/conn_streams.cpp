// Streams of a connection: opening and accepting, the send and receive buffers, flow control.
#include <algorithm>
#include <cstring>

#include <asio/post.hpp>

#include "clock.hpp"
#include "conn_impl.hpp"
#include "trace_mark.hpp"

namespace talvex::p2p::detail {
namespace {

Error stream_gone() { return Error("stream is closed"); }

// Copies what a waiting read has room for straight from a packet's bytes; returns how many.
std::size_t fill_read(ReadOp& r, std::span<const std::uint8_t> data) {
  // A to-end read gets nothing here: its bytes go through the buffer, where settle_read() checks
  // them against its limit.
  if (r.kind != ReadOp::Kind::Exact && r.kind != ReadOp::Kind::Some) return 0;
  const std::size_t n = std::min(data.size(), r.out.size() - r.filled);
  if (n > 0) std::memcpy(r.out.data() + r.filled, data.data(), n);
  r.filled += n;
  return n;
}

}  // namespace

// Null for an id without a state, such as a unidirectional stream of the peer's. maybe_forget()
// erases entries, so the pointer must not be used after it.
StreamState* ConnImpl::find(std::int64_t id) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : &it->second;
}

// A stream opened here belongs to its caller at once. One of the peer's gets its handles in
// accept_bi(), and until then maybe_forget() keeps it.
StreamState& ConnImpl::add_stream(std::int64_t id, bool local) {
  auto& s = streams_[id];
  s.id = id;
  s.local = local;
  if (local) s.accepted = s.send_handle = s.recv_handle = true;
  return s;
}

// in_sendq keeps a stream from standing in the queue twice. A flow-blocked one stays out until
// on_extend_stream() lets it back in.
void ConnImpl::queue_send(StreamState& s) {
  if (s.in_sendq || s.flow_blocked || !s.wants_send()) return;
  s.in_sendq = true;
  sendq_.push_back(s.id);
}

// ----- opening and accepting

void ConnImpl::open_bi(Pending<Result<std::int64_t>> p) {
  if (state_ >= State::Closing) return p.complete(fail(closed_error()));
  if (!open_waiters_.empty()) {
    // Earlier callers go first.
  } else {
    std::int64_t id = -1;
    int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
    if (rv == 0) {
      add_stream(id, true);
      return p.complete(id);
    }
    // Being out of stream ids is the one refusal worth waiting on; any other error goes to the
    // caller at once.
    if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) {
      return p.complete(fail(std::string("open stream: ") + ngtcp2_strerror(rv)));
    }
  }
  auto w = std::make_shared<OpenWaiter>();
  w->p = std::move(p);
  w->timer = std::make_shared<asio::steady_timer>(strand_);
  w->timer->expires_after(setup_.settings.open_timeout);
  // The waiter owns the timer, so a strong pointer in the timer's handler would keep both alive in
  // a cycle. The connection itself is held until the timer runs out or is cancelled.
  std::weak_ptr<OpenWaiter> weak = w;
  w->timer->async_wait([self = shared_from_this(), weak](const asio::error_code& ec) {
    auto w = weak.lock();
    // A handler already queued when retry_open() cancels the timer still arrives without an error;
    // the waiter being gone or its promise used up stops it here.
    if (ec || !w || !w->p) return;
    std::erase(self->open_waiters_, w);
    w->p.complete(fail("open_bi timed out: the peer grants no stream"));
  });
  open_waiters_.push_back(std::move(w));
}

// Serves the waiters in the order they came until ngtcp2 refuses an id. With three waiting and
// room for two, the third stays queued for the next call or its own timeout.
void ConnImpl::retry_open() {
  // Called inside ngtcp2; open the streams once it has returned.
  asio::post(strand_, [self = shared_from_this()] {
    while (!self->open_waiters_.empty() && self->state_ == State::Open) {
      std::int64_t id = -1;
      // The id is asked for before the waiter is taken off, so a refusal leaves the queue as it
      // was.
      if (ngtcp2_conn_open_bidi_stream(self->conn_, &id, nullptr) != 0) break;
      auto w = self->open_waiters_.front();
      self->open_waiters_.pop_front();
      w->timer->cancel();
      self->add_stream(id, true);
      w->p.complete(id);
    }
  });
}

// A unidirectional stream gets no state, which is how on_stream_data() knows to throw its bytes
// away.
void ConnImpl::on_stream_open(std::int64_t id) {
  if (!ngtcp2_is_bidi_stream(id)) return;
  add_stream(id, false);
  incoming_streams_.push_back(id);
  // The loop ends because accept_bi() either completes the waiter or, having run out of ids, puts
  // it back with incoming_streams_ empty.
  while (!accept_waiters_.empty() && !incoming_streams_.empty()) {
    auto p = std::move(accept_waiters_.front());
    accept_waiters_.pop_front();
    accept_bi(std::move(p));
  }
}

void ConnImpl::accept_bi(Pending<Result<std::int64_t>> p) {
  if (state_ >= State::Closing) return p.complete(fail(closed_error()));
  while (!incoming_streams_.empty()) {
    std::int64_t id = incoming_streams_.front();
    incoming_streams_.pop_front();
    if (auto* s = find(id)) {
      s->accepted = s->send_handle = s->recv_handle = true;
      return p.complete(id);
    }
  }
  accept_waiters_.push_back(std::move(p));
}

// ----- sending

void ConnImpl::write(std::int64_t id, std::span<const std::uint8_t> data, Pending<Result<void>> p) {
  // Takes one write at a time per stream. It completes once the send buffer has taken all the
  // bytes, which says nothing of the peer having them; stopped() tells that.
  trace::mark(trace::Step::write_on_strand);
  auto* s = find(id);
  if (state_ >= State::Closing) return p.complete(fail(closed_error()));
  if (!s) return p.complete(fail(stream_gone()));
  if (s->stopped_by_peer) return p.complete(fail("stream stopped by peer"));
  if (s->send_closed) return p.complete(fail(stream_gone()));
  if (s->fin_wanted) return p.complete(fail("stream already finished"));
  if (s->write_waiter) return p.complete(fail("another write is waiting on this stream"));
  // This is a view, not a copy: the caller's bytes must stay in place until the write completes.
  s->write_rest = data;
  s->write_waiter = std::move(p);
  if (!use_told_by_caller_) chat_in_use();
  progress_write(*s);
  flush();
}

void ConnImpl::progress_write(StreamState& s) {
  if (!s.write_waiter) return;
  std::size_t limit = setup_.settings.stream_send_buffer;
  // The comparison keeps the unsigned subtraction from wrapping when the buffer is at or over its
  // limit. With a limit of 100 and 80 held, a write of 50 puts in at most 20 now, and on_acked()
  // tries the rest as room appears.
  std::size_t room = s.send.held() < limit ? limit - s.send.held() : 0;
  std::size_t n = s.send.append(s.write_rest, room);
  s.write_rest = s.write_rest.subspan(n);
  if (n > 0) queue_send(s);
  // An empty write gets here with nothing queued and completes at once.
  if (s.write_rest.empty()) s.write_waiter.complete({});
}

void ConnImpl::finish(std::int64_t id, Pending<Result<void>> p) {
  auto* s = find(id);
  if (state_ >= State::Closing) return p.complete(fail(closed_error()));
  if (!s || s->send_closed) return p.complete(fail(stream_gone()));
  // The end of the stream would otherwise be marked while part of the write is still outside the
  // send buffer.
  if (s->write_waiter) return p.complete(fail("finish while a write is waiting"));
  s->fin_wanted = true;
  queue_send(*s);
  flush();
  // Success means that the end is queued, not that it was sent or acknowledged.
  p.complete({});
}

void ConnImpl::reset(std::int64_t id, std::uint64_t code) {
  auto* s = find(id);
  if (!s || s->send_closed || state_ >= State::Closing) return;
  ngtcp2_conn_shutdown_stream_write(conn_, id, code);
  s->send_closed = true;
  // Tells on_peer_stopped() that this side ended the stream, so a later refusal or close is not
  // taken for the peer's stop.
  s->reset_here = true;
  track_unacked(*s, false);
  if (s->write_waiter) s->write_waiter.complete(fail("stream was reset"));
  settle_stopped(*s);
  flush();
}

// Completes with true once the peer has acknowledged everything up to the end, and with false if
// it stopped the stream first. An outcome already known is given at once.
void ConnImpl::stopped(std::int64_t id, Pending<Result<bool>> p) {
  auto* s = find(id);
  if (!s) return p.complete(fail(stream_gone()));
  if (s->stopped_waiter) return p.complete(fail("stopped() is already waiting on this stream"));
  s->stopped_waiter = std::move(p);
  settle_stopped(*s);
}

// The order decides the answer: a fully acknowledged end wins over a later stop, and what became
// of the stream itself wins over the connection closing.
void ConnImpl::settle_stopped(StreamState& s) {
  if (!s.stopped_waiter) return;
  if (s.fin_sent && s.send.acked() >= s.send.end()) return s.stopped_waiter.complete(true);
  if (s.stopped_by_peer) return s.stopped_waiter.complete(false);
  if (s.closed) return s.stopped_waiter.complete(true);
  if (state_ >= State::Closing) return s.stopped_waiter.complete(fail(closed_error()));
  if (s.send_closed) return s.stopped_waiter.complete(fail("stream was reset"));
}

void ConnImpl::on_acked(std::int64_t id, std::uint64_t offset, std::uint64_t len) {
  auto* s = find(id);
  if (!s) return;
  const std::uint64_t before = s->send.acked();
  // ngtcp2 reports acknowledged stream data in order and without gaps, so the end of this range is
  // the end of all that is acknowledged: offset 1000 with length 500 gives 1500.
  s->send.ack(offset + len);
  track_unacked(*s, s->send.acked() > before);
  progress_write(*s);
  settle_stopped(*s);
}

void ConnImpl::on_extend_stream(std::int64_t id) {
  if (auto* s = find(id)) {
    // Cleared first, since queue_send() turns away a blocked stream.
    s->flow_blocked = false;
    queue_send(*s);
  }
}

// ngtcp2 0.12 reports a peer's STOP_SENDING only by refusing further writes, or by closing the stream.
void ConnImpl::on_peer_stopped(StreamState& s) {
  if (s.reset_here || s.stopped_by_peer) return;
  s.stopped_by_peer = true;
  s.send_closed = true;
  track_unacked(s, false);
  if (s.write_waiter) s.write_waiter.complete(fail("stream stopped by peer"));
  settle_stopped(s);
}

// ----- receiving

void ConnImpl::on_stream_data(std::int64_t id, std::uint32_t flags, std::span<const std::uint8_t> data) {
  trace::mark(trace::Step::stream_data);
  path_.peer_sent_data(now_ts());
  if (!use_told_by_caller_) chat_in_use();
  auto* s = find(id);
  if (!s) {
    // A unidirectional stream of the peer's: its bytes are thrown away, their credit given back.
    if (conn_ && state_ < State::Closing) {
      ngtcp2_conn_extend_max_stream_offset(conn_, id, data.size());
      // The connection's window is shared by its streams: without this, discarded bytes would use
      // it up and stall the others too.
      ngtcp2_conn_extend_max_offset(conn_, data.size());
    }
    return;
  }
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->rx_fin = true;
  // A stream not accepted yet has no receive handle either, but its bytes are kept for whoever
  // accepts it.
  if (s->rx_stopped || (s->accepted && !s->recv_handle)) {
    // Nobody will read these bytes: drop them and give the credit back.
    consumed(*s, data.size());
    return;
  }
  // A waiting read, with none buffered before its bytes, takes them straight from the packet.
  if (s->rx.empty()) {
    const std::size_t n = fill_read(s->read, data);
    // These bytes never enter rx_bytes, so settle_read() will not give back their credit.
    consumed(*s, n);
    data = data.subspan(n);
  }
  if (!data.empty()) {
    // Packets share chunks rather than one allocation each; a new chunk is no larger than what is
    // already buffered (up to 64 KiB), so the spare room stays below the bytes held.
    if (s->rx.empty() || s->rx.back().capacity() - s->rx.back().size() < data.size()) {
      s->rx.emplace_back();
      // With 10000 bytes held, a packet of 1200 that does not fit starts a chunk of 10000; with
      // 500 held, one of 1200.
      s->rx.back().reserve(std::max(data.size(), std::min<std::size_t>(s->rx_bytes, 64 * 1024)));
    }
    s->rx.back().insert(s->rx.back().end(), data.begin(), data.end());
    s->rx_bytes += data.size();
  }
  // Needed even with no bytes left over: the packet may have filled the waiting read or brought
  // the end of the stream.
  progress_read(*s);
}

void ConnImpl::on_stream_reset(std::int64_t id, std::uint64_t code) {
  if (auto* s = find(id)) {
    // Bytes already buffered stay, and a read that they satisfy still succeeds; the reset shows
    // once they run short.
    s->reset_code = code;
    progress_read(*s);
  }
}

// Credit goes back when bytes reach a reader or are dropped, not when they arrive, so a slow
// reader holds the peer to the flow control windows.
void ConnImpl::consumed(StreamState& s, std::size_t n) {
  if (n == 0 || !conn_ || state_ >= State::Closing) return;
  ngtcp2_conn_extend_max_stream_offset(conn_, s.id, n);
  ngtcp2_conn_extend_max_offset(conn_, n);
}

void ConnImpl::read(std::int64_t id, ReadOp op) {
  auto* s = find(id);
  // An operation carries the promise of its own kind; whichever is set gets the error.
  auto refuse_op = [&](Error e) {
    if (op.some) op.some.complete(fail(e));
    if (op.exact) op.exact.complete(fail(e));
    if (op.to_end) op.to_end.complete(fail(e));
  };
  if (!s) return refuse_op(state_ >= State::Closing ? closed_error() : stream_gone());
  if (s->read.kind != ReadOp::Kind::None) return refuse_op(Error("another read is waiting on this stream"));
  s->read = std::move(op);
  const std::size_t held = s->rx_bytes;
  progress_read(*s);
  // A read that takes no bytes gives no credit back, so there is nothing new to send, unless the
  // datagrams that woke this reader left their acknowledgement to its next operation.
  if (s->rx_bytes < held || flush_owed_) flush();
}

void ConnImpl::progress_read(StreamState& s) {
  if (s.read.kind == ReadOp::Kind::None) return;
  settle_read(s);
  if (s.read.kind == ReadOp::Kind::None) reader_woken_ = true;
}

// Completes the waiting read if what is buffered, the end of the stream or an error allows it;
// otherwise leaves it in place, with what it has gathered, for the next event.
void ConnImpl::settle_read(StreamState& s) {
  ReadOp& r = s.read;
  // Takes up to max bytes across chunks, rx_front being the position in the first. With chunks of
  // 1000 and 500, rx_front at 900 and max 300, it takes 100, drops the first chunk, takes 200 from
  // the second and leaves rx_front at 200.
  auto take = [&](std::uint8_t* dst, std::size_t max) {
    std::size_t done = 0;
    while (done < max && !s.rx.empty()) {
      auto& front = s.rx.front();
      std::size_t n = std::min(max - done, front.size() - s.rx_front);
      if (dst) std::memcpy(dst + done, front.data() + s.rx_front, n);
      done += n;
      s.rx_front += n;
      if (s.rx_front == front.size()) {
        s.rx.pop_front();
        s.rx_front = 0;
      }
    }
    s.rx_bytes -= done;
    consumed(s, done);
    return done;
  };
  // Why more bytes will not come, if they will not.
  std::optional<Error> ended;
  if (s.reset_code) ended = Error("stream reset by peer (code " + std::to_string(*s.reset_code) + ")");
  else if (s.rx_stopped) ended = Error("stream was stopped");
  else if (state_ >= State::Closing) ended = closed_error();
  auto clear = [&] { r = ReadOp{}; };

  switch (r.kind) {
    case ReadOp::Kind::Some: {
      // Bytes come before the end, and the end before an error. fill_read() may have put some in
      // already, and a read into no space completes with zero.
      if (r.filled > 0 || s.rx_bytes > 0 || r.out.empty()) {
        // The promise is moved out and the slot cleared before completing, so that the caller's
        // next read is not refused as a second one.
        auto p = std::move(r.some);
        std::size_t n = r.filled + take(r.out.data() + r.filled, r.out.size() - r.filled);
        clear();
        return p.complete(n);
      }
      if (s.rx_fin) {
        auto p = std::move(r.some);
        clear();
        return p.complete(std::size_t{0});
      }
      if (ended) {
        auto p = std::move(r.some);
        clear();
        return p.complete(fail(*ended));
      }
      return;
    }
    case ReadOp::Kind::Exact: {
      // Progress is kept in filled between calls: a read of 10 may take 4 now and 6 later. If the
      // stream ends in between, the 4 are not put back.
      r.filled += take(r.out.data() + r.filled, r.out.size() - r.filled);
      if (r.filled == r.out.size()) {
        auto p = std::move(r.exact);
        clear();
        return p.complete({});
      }
      if (s.rx_fin || ended) {
        auto p = std::move(r.exact);
        Error e = ended ? *ended : Error("stream ended early");
        clear();
        return p.complete(fail(e));
      }
      return;
    }
    case ReadOp::Kind::ToEnd: {
      // Checked before the bytes are gathered, so the result cannot outgrow the limit: with 900
      // gathered and a limit of 1000, 100 more pass and 200 fail.
      if (r.all.size() + s.rx_bytes > r.limit) {
        auto p = std::move(r.to_end);
        std::size_t limit = r.limit;
        clear();
        p.complete(fail("stream longer than " + std::to_string(limit) + " bytes"));
        return;
      }
      std::size_t old = r.all.size();
      r.all.resize(old + s.rx_bytes);
      take(r.all.data() + old, r.all.size() - old);
      if (s.rx_fin || ended) {
        auto p = std::move(r.to_end);
        // A stream received whole is handed over even if the connection is closing by now.
        if (s.rx_fin) {
          auto all = std::move(r.all);
          clear();
          return p.complete(std::move(all));
        }
        // Without the stream's end, only a set error leads here, so there is one to read.
        Error e = *ended;
        clear();
        return p.complete(fail(e));
      }
      return;
    }
    case ReadOp::Kind::None:
      return;
  }
}

void ConnImpl::stop(std::int64_t id, std::uint64_t code) {
  auto* s = find(id);
  if (!s || s->rx_stopped || state_ >= State::Closing) return;
  // Once the end or a reset has arrived, the peer has nothing left to stop.
  if (!s->rx_fin && !s->reset_code) ngtcp2_conn_shutdown_stream_read(conn_, id, code);
  s->rx_stopped = true;
  std::size_t dropped = s->rx_bytes;
  s->rx.clear();
  s->rx_front = 0;
  s->rx_bytes = 0;
  consumed(*s, dropped);
  // With the buffer emptied and rx_stopped set, a waiting read is settled here instead of waiting
  // for bytes that on_stream_data() now drops.
  progress_read(*s);
  flush();
}

void ConnImpl::release_half(std::int64_t id, bool send_half) {
  auto* s = find(id);
  if (!s) return;
  if (send_half) {
    s->send_handle = false;
    if (s->write_waiter) s->write_waiter.complete(fail(stream_gone()));
    // A send half dropped without finish() is finished.
    if (!s->send_closed && !s->fin_wanted && state_ < State::Closing) {
      s->fin_wanted = true;
      queue_send(*s);
    }
  } else {
    s->recv_handle = false;
    if (!s->rx_stopped && !s->rx_fin && !s->reset_code) {
      // More may still come, so the peer is told to stop; in the other case dropping what is
      // buffered is enough.
      stop(id, 0);
    } else {
      std::size_t dropped = s->rx_bytes;
      s->rx.clear();
      s->rx_bytes = 0;
      s->rx_front = 0;
      consumed(*s, dropped);
    }
  }
  // This may erase the stream, so s must not be used below.
  maybe_forget(*s);
  flush();
}

void ConnImpl::on_stream_close(std::int64_t id, std::optional<std::uint64_t> code) {
  auto* s = find(id);
  // Each stream the peer opened and closed frees room for another.
  if (!ngtcp2_conn_is_local_stream(conn_, id)) {
    if (ngtcp2_is_bidi_stream(id)) ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
    else ngtcp2_conn_extend_max_streams_uni(conn_, 1);
  }
  if (!s) return;
  s->closed = true;
  // A close with an error code before everything was acknowledged counts as the peer's stop. This
  // must come before send.clear(), while the buffer's offsets still tell.
  if (code && !(s->fin_sent && s->send.acked() >= s->send.end())) on_peer_stopped(*s);
  s->send_closed = true;
  s->send.clear();
  track_unacked(*s, false);
  // Gives reads an error to end with when the stream closed before its end arrived.
  if (code && !s->rx_fin && !s->reset_code) s->reset_code = *code;
  if (s->write_waiter) s->write_waiter.complete(fail(stream_gone()));
  settle_stopped(*s);
  progress_read(*s);
  maybe_forget(*s);
}

// Runs at the close and at each handle's release, so whichever comes last erases the stream. One
// closed before being accepted stays, as its id still waits in incoming_streams_ and its bytes may
// be unread.
void ConnImpl::maybe_forget(StreamState& s) {
  if (s.closed && s.accepted && !s.send_handle && !s.recv_handle) streams_.erase(s.id);
}

}  // namespace talvex::p2p::detail
