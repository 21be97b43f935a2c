// Coming back from an outage. ngtcp2's loss timer doubles each time it runs out unanswered, so
// after tens of seconds without a path it waits tens more before it tries again. While something
// is unanswered, this side asks (a PING: its acknowledgement makes ngtcp2 find what was lost and
// send it again) at least every few seconds, and at once when something shows that a way to the
// peer may work again: the relay client connected again, a packet of the peer's, a local address,
// a newer address of the peer. A question that cannot leave because the congestion window is full
// of what is unanswered runs the loss timer early, whose probes go whatever the window. A relay
// client out of touch tries again sooner while a connection waits on it. None of it runs while
// everything sent is answered.
#include <algorithm>

#include "clock.hpp"
#include "conn_impl.hpp"
#include "early_probe.hpp"
#include "endpoint_impl.hpp"
#include "trace_mark.hpp"

namespace talvex::p2p::detail {
namespace {

// Stream data either way this recently: the chat is in use, and the peer may be sending.
constexpr std::chrono::milliseconds kInUseFor{15000};

// The idle timeout both sides agreed on, the shorter of theirs; zero: none. ngtcp2's own runs from
// the last packet read, or later.
std::uint64_t idle_timeout(ngtcp2_conn* conn) {
  std::uint64_t t = ngtcp2_conn_get_local_transport_params(conn)->max_idle_timeout;
  const ngtcp2_transport_params* peer = ngtcp2_conn_get_remote_transport_params(conn);
  if (peer && peer->max_idle_timeout != 0 && (t == 0 || peer->max_idle_timeout < t)) t = peer->max_idle_timeout;
  return t;
}

}  // namespace

void ConnImpl::ask_now(bool quiet_too, std::uint64_t heard_before) {
  if (state_ != State::Open || tx_blocked_ || in_flush_) return;
  if (path_.ask_now(facts(), quiet_too, heard_before)) ask();
}

void ConnImpl::ask() {
  path_.asked(now_ts());
  ping_now(ask_copies(), true);
}

void ConnImpl::ping_now(std::vector<Route> copies, bool past_window) {
  if (state_ != State::Open) return;
  trace::mark(trace::Step::asked);
  const std::uint64_t now = now_ts();
  copies_ = std::move(copies);
  // ngtcp2 has no call to send a PING; a keep-alive that has just run out sends one.
  ngtcp2_conn_set_keep_alive_timeout(conn_, 1);
  const int rv = ngtcp2_conn_handle_expiry(conn_, now);
  if (rv == 0) {
    flush();
    if (past_window) probe_if_stuck(now);
  }
  // Nothing could leave, the window being full: the last packet sent goes these ways again. The
  // peer reads it, or drops it as one it has, and either way hears from this side there.
  if (!sent_since(now) && !last_sent_.empty()) {
    for (const auto& c : copies_) c.path->send(c.remote, last_sent_, last_sent_.size());
  }
  copies_.clear();
  if (state_ == State::Open) keep_alive_as_set();
  if (rv != 0) on_expiry_error(rv);
}

std::vector<ConnImpl::Route> ConnImpl::ask_copies() {
  if (!server_ || on_relay() || !unanswered()) return {};
  auto via = setup_.endpoint->home_route(remote_id_);
  if (!via) return {};
  return {*via};
}

bool ConnImpl::sent_since(std::uint64_t ts) {
  ngtcp2_conn_stat st;
  ngtcp2_conn_get_conn_stat(conn_, &st);
  const std::uint64_t last = st.last_tx_pkt_ts[NGTCP2_PKTNS_ID_APPLICATION];
  return last != UINT64_MAX && last >= ts;
}

void ConnImpl::probe_if_stuck(std::uint64_t asked_at) {
  probe_owed_ = false;
  EarlyProbeFacts f;
  f.unanswered = unanswered();
  f.checking = checking_;
  f.question_left = sent_since(asked_at);
  f.now = now_ts();
  ngtcp2_conn_stat st;
  ngtcp2_conn_get_conn_stat(conn_, &st);
  f.loss_timer = st.loss_detection_timer;
  f.loss_by_time = st.loss_time[NGTCP2_PKTNS_ID_APPLICATION] != UINT64_MAX;
  if (const std::uint64_t idle = idle_timeout(conn_); idle != 0) f.idle_end = path_.last_heard() + idle;
  f.last_probe = last_probe_;
  f.retry = to_ns(PathState::kUnansweredRetry);
  f.expiry = ngtcp2_conn_get_expiry(conn_);
  const EarlyProbe e = early_probe(f);
  if (e == EarlyProbe::NearerDeadline) probe_owed_ = true;
  if (e != EarlyProbe::Run) return;
  // Packets still go out, and RTT samples are still taken, at the real time.
  last_probe_ = f.now;
  const int rv = ngtcp2_conn_handle_expiry(conn_, f.loss_timer);
  if (rv != 0) return on_expiry_error(rv);
  flush();
}

bool ConnImpl::recently_used() { return last_use_ != 0 && now_ts() - last_use_ < to_ns(kInUseFor); }

bool ConnImpl::something_waits() { return unanswered() || recently_used(); }

void ConnImpl::wait_on(PacketPath* path) {
  // An idle chat leaves the relay client to its backoff.
  if (state_ != State::Open || !something_waits()) return;
  // Until this connection's idle timeout would end it anyway.
  const auto until = ts_to_time(path_.last_rx() + to_ns(setup_.settings.idle_timeout));
  if (path) return path->hurry(until);
  if (first_route_.path->relayed()) first_route_.path->hurry(until);
  setup_.endpoint->hurry_relays(peer_relays_, until);
}

}  // namespace talvex::p2p::detail
