// The path a connection runs on: following ngtcp2's current path, keeping the peer's other path in
// view on a dialled connection (direct addresses beside a relay, a relay beside a direct path),
// moving there once it answers, and giving up on a peer its relay does not know.
//
// Nothing here runs on an idle connection that is direct and healthy: a path is found dead only
// while something it carried (data, a keep-alive) goes unacknowledged, through the connection's
// own timer, which runs then anyway. A connection on the relay while the peer has direct
// addresses, or one whose path has died, checks the other path on a backoff that spaces out
// while the chat is idle, keeps its first step while messages flow, and checks at once when
// something changes (a local address, the peer's address, a relay client's connection, the first
// message after a pause). When the link of the relay under the connection ends, its path is dead at
// once: a dialled connection checks the other relays it knows (the one it dialled, the peer's, its
// own home relay) before the direct routes, and an accepting one, which cannot move, calls the
// peer through them.
#include <algorithm>

#include <asio/post.hpp>

#include "clock.hpp"
#include "conn_impl.hpp"
#include "endpoint_impl.hpp"

namespace talvex::p2p::detail {
namespace {

// An unused connection id from the peer usually arrives within a round trip of the handshake.
constexpr std::chrono::milliseconds kCidWait{100};
constexpr int kCidWaits = 10;
// Data unacknowledged and nothing heard for this long, or three PTOs where that is longer: the
// current path is dead. Well under the 2 s a move may take, well over a loaded link's round trip.
constexpr std::chrono::milliseconds kPathDeadAfter{600};
// A route that has not answered a check for this long, or two PTOs where that is longer, gives way
// to the next: four of them fit the 2 s a move may take.
constexpr std::chrono::milliseconds kProbeWait{300};
// Direct routes of the peer kept from the addresses it was given.
constexpr std::size_t kKeptRoutes = 8;
// The longest wait between two rounds of checks of the other path: once the path in use has died,
// and once a chat on the relay is idle.
constexpr std::chrono::milliseconds kDeadRetryMax{60000};
constexpr std::chrono::milliseconds kIdleRetryMax{600000};
// How much longer each wait of an idle chat on a live relay is than the last.
constexpr int kIdleGrowth = 4;

}  // namespace

asio::ip::udp::endpoint ConnImpl::remote_address() const {
  std::lock_guard lock(remote_mu_);
  return remote_endpoint_;
}

void ConnImpl::sync_path() {
  if (!conn_) return;
  Route now = Route::of(*ngtcp2_conn_get_path(conn_));
  if (now == current_route_) return;
  if (!on_relay()) last_direct_ = current_route_;
  current_route_ = now;
  path_.moved(now_ts());
  check_owed_ = false;
  {
    std::lock_guard lock(remote_mu_);
    remote_endpoint_ = now.remote.endpoint();
  }
  restart_retry();
}

bool ConnImpl::on_relay() { return current_route_.path && current_route_.path->relayed(); }

void ConnImpl::learn_peer(std::vector<Route> direct, std::set<std::string> relays) {
  if (server_ || state_ >= State::Closing) return;
  const bool fresh = keep_direct(std::move(direct)) || (!relays.empty() && relays != peer_relays_);
  if (!relays.empty()) peer_relays_ = std::move(relays);
  if (state_ != State::Open) return;  // the handshake's end looks at them
  ask_now(false);
  if (fresh) retry_now();
  else plan_retry();
}

void ConnImpl::path_down(PacketPath* path) {
  if (state_ != State::Open) return;
  // The way this connection runs, or would take from its dead path.
  if (current_route_.path == path || (!server_ && path_.dead() && !on_relay())) wait_on(path);
  if (current_route_.path != path) return;
  // Without waiting for the idle timeout: nothing more comes this way.
  if (!path_.link_ended(facts())) return;
  if (server_) return call_elsewhere();
  retry_now();
}

void ConnImpl::path_up(const PacketPath* path) {
  if (state_ != State::Open || !path->relayed()) return;
  // Its own path is back: the peer may be waiting as well.
  if (current_route_.path == path) ask_now(true);
  // An accepting side whose relay link ended calls through the other relay now there.
  else if (server_ && on_relay() && path_.dead()) call_elsewhere();
  // An accepting side whose path died calls through it at once.
  else if (server_ && path_.nudges() > 0) nudge();
  // The network may have changed under the relay's drop: the checks (or knocks) start over.
  if ((!server_ && path_.dead()) || !checking_) retry_now();
}

void ConnImpl::local_addrs_changed() {
  if (state_ != State::Open) return;
  ask_now(false);
  retry_now();
}

void ConnImpl::probe(std::vector<Route> routes) {
  if (server_ || state_ != State::Open || routes.empty()) return;
  probes_ = std::move(routes);
  update_checking();
  probe_next_ = 0;
  next_probe();
}

void ConnImpl::end_probes() {
  probes_.clear();
  update_checking();
}

void ConnImpl::next_probe() {
  if (state_ != State::Open || probes_.empty() || probe_in_flight_) return;
  skip_no_moves();
  if (probe_next_ >= probes_.size()) {
    // Every route was tried once; nothing answered.
    probe_next_ = 0;
    end_probes();
    return plan_retry();
  }
  Route r = probes_[probe_next_];
  NetAddr local = r.path->local();
  ngtcp2_path p{local.ng(), r.remote.ng(), r.path};
  // ngtcp2 validates the new path first and sends data on the old one until the peer answers.
  int rv = ngtcp2_conn_initiate_migration(conn_, &p, now_ts());
  if (rv == NGTCP2_ERR_CONN_ID_BLOCKED) {
    // A peer that never gives a spare id is asked again on the backoff.
    if (++cid_waits_ <= kCidWaits) return probe_later(kCidWait);
    cid_waits_ = 0;
    end_probes();
    return plan_retry();
  }
  cid_waits_ = 0;
  ++probe_next_;
  if (rv != 0) {
    std::weak_ptr<ConnImpl> weak = weak_from_this();
    asio::post(strand_, [weak] {
      if (auto self = weak.lock()) self->next_probe();
    });
    return;
  }
  probe_in_flight_ = true;
  pv_pending_ = true;
  probe_route_ = r;
  probe_started_ = std::chrono::steady_clock::now();
  flush();
  // The last route gives way to nothing: the end of its check, which ngtcp2 reports whatever
  // it is, ends the round without a timer of its own.
  skip_no_moves();
  if (probe_next_ < probes_.size()) give_way_later();
}

void ConnImpl::skip_no_moves() {
  // A route of the kind the connection runs on now is no move off its path, but for one the peer
  // was heard from, and another relay once this one's path has died.
  auto no_move = [&](const Route& r) {
    if (r == current_route_ || r.path == current_route_.path) return true;
    const bool relay_left = on_relay() && r.path->relayed() && path_.dead();
    return r.path->relayed() == on_relay() && !relay_left && !(r == heard_route_);
  };
  while (probe_next_ < probes_.size() && no_move(probes_[probe_next_])) ++probe_next_;
}

void ConnImpl::give_way_later() {
  // One route at a time in ngtcp2: one that has not answered soon gives way to the next.
  const auto wait = std::max<std::chrono::nanoseconds>(kProbeWait, std::chrono::nanoseconds(2 * ngtcp2_conn_get_pto(conn_)));
  probe_timer_.expires_at(probe_started_ + wait);
  probe_timer_.async_wait([weak = weak_from_this(), r = probe_route_](const asio::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || !self->probe_in_flight_ || !(self->probe_route_ == r)) return;
    trace::mark(trace::Step::route_gave_way);
    self->probe_in_flight_ = false;
    self->next_probe();
  });
}

void ConnImpl::probe_later(std::chrono::milliseconds d) {
  probe_timer_.expires_after(d);
  probe_timer_.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->next_probe();
  });
}

void ConnImpl::on_path_validation(const ngtcp2_path& path, ngtcp2_path_validation_result res) {
  // A server follows the client's move by itself; only the dialling side probes.
  if (server_ || !(Route::of(path) == probe_route_)) return;
  pv_pending_ = false;
  update_checking();
  if (!probe_in_flight_) return;  // it gave way to the next already
  probe_in_flight_ = false;
  probe_timer_.cancel();
  if (res == NGTCP2_PATH_VALIDATION_RESULT_SUCCESS) {
    // The move itself shows in sync_path once ngtcp2 returns.
    end_probes();
    return;
  }
  // Inside ngtcp2's call: the next try starts afterwards.
  std::weak_ptr<ConnImpl> weak = weak_from_this();
  asio::post(strand_, [weak] {
    if (auto self = weak.lock()) self->next_probe();
  });
}

bool ConnImpl::keep_direct(std::vector<Route> newer) {
  bool fresh = false;
  for (const auto& r : newer) fresh = fresh || std::find(peer_direct_.begin(), peer_direct_.end(), r) == peer_direct_.end();
  // The newest first; one missing from a newer address (its link was down as it was made) or a
  // hint of the id and relay alone says nothing against those known.
  for (auto& r : peer_direct_) {
    if (newer.size() >= kKeptRoutes) break;
    if (std::find(newer.begin(), newer.end(), r) == newer.end()) newer.push_back(r);
  }
  peer_direct_ = std::move(newer);
  return fresh;
}

bool ConnImpl::other_path_known() {
  if (on_relay()) return !peer_direct_.empty() || (path_.dead() && other_relay_known());
  return !peer_relays_.empty() || first_route_.path->relayed();
}

bool ConnImpl::other_relay_known() {
  const PacketPath* now = current_route_.path;
  if (first_route_.path->relayed() && first_route_.path != now) return true;
  return setup_.endpoint->other_relay(peer_relays_, now);
}

std::vector<ConnImpl::Route> ConnImpl::other_relay_routes() {
  std::vector<Route> out;
  auto* first = first_route_.path;
  if (first->relayed() && first != current_route_.path && static_cast<RelayPath*>(first)->connected()) {
    out.push_back(first_route_);
  }
  for (auto& r : setup_.endpoint->relay_routes_besides(peer_relays_, remote_id_, current_route_.path)) {
    if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
  }
  return out;
}

void ConnImpl::call_elsewhere() {
  auto routes = other_relay_routes();
  // Those still connecting call once they are up (path_up()).
  setup_.endpoint->hurry_relays(peer_relays_, ts_to_time(path_.last_rx() + to_ns(setup_.settings.idle_timeout)));
  if (!routes.empty()) ping_now(std::move(routes), false);
}

std::vector<ConnImpl::Route> ConnImpl::other_routes() {
  if (on_relay()) {
    // A route the peer was heard from goes first, then, once the relay link has ended, the other
    // relays (whose clients are known to carry), then the direct path this connection ran on
    // last, then the newest addresses.
    std::vector<Route> out;
    if (heard_route_.path) out.push_back(heard_route_);
    if (path_.dead()) {
      for (auto& r : other_relay_routes()) {
        if (!(r == heard_route_)) out.push_back(r);
      }
    }
    const std::size_t relays = out.size();
    if (last_direct_.path && std::find(out.begin(), out.end(), last_direct_) == out.end()) out.push_back(last_direct_);
    for (const auto& r : peer_direct_) {
      if (out.size() >= relays + EndpointImpl::kMaxDirectRoutes) break;
      if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
    }
    return out;
  }
  // The relay the connection was made on worked once: it goes first.
  std::vector<Route> out;
  if (first_route_.path->relayed()) out.push_back(first_route_);
  for (auto& r : setup_.endpoint->relay_routes(peer_relays_, remote_id_)) {
    if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
  }
  return out;
}

bool ConnImpl::retry_wanted() {
  if (server_) return knock_wanted();
  return state_ == State::Open && other_path_known() && (path_.dead() || on_relay());
}

void ConnImpl::plan_retry() {
  if (!retry_wanted()) {
    if (retry_armed_) retry_timer_.cancel();
    retry_armed_ = false;
    retry_delay_ = setup_.settings.path_retry;
    return;
  }
  if (retry_armed_ || !probes_.empty() || retry_delay_.count() <= 0) return;
  retry_armed_ = true;
  // While messages flow, rounds start a first step apart however long each took: a direct path
  // that opens mid-chat is found within that step and a round.
  const auto now = std::chrono::steady_clock::now();
  if (used_since_round_ && !path_.dead()) retry_timer_.expires_at(std::max(now, round_started_ + retry_delay_));
  else retry_timer_.expires_after(retry_delay_);
  retry_timer_.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    self->retry_armed_ = false;
    // Each round waits longer than the last, but on a live path while messages flow. Without a
    // path twice as long: each round takes one of the peer's spare connection ids, which nothing
    // renews. On a live relay while the chat is idle four times as long: a round wakes both sides
    // a dozen times, and the first message after the pause starts one at once.
    const auto first = self->setup_.settings.path_retry;
    const bool dead = self->path_.dead();
    const bool flowing = self->used_since_round_ && !dead;
    const auto most = dead ? kDeadRetryMax : kIdleRetryMax;
    self->retry_delay_ = flowing ? first : std::min(self->retry_delay_ * (dead ? 2 : kIdleGrowth), most);
    self->used_since_round_ = false;
    self->retry_round();
  });
}

void ConnImpl::chat_in_use() {
  last_use_ = now_ts();
  used_since_round_ = true;
  // The checks spaced out while the chat was idle: one round at once, off the ngtcp2 call this
  // may come from. Not without a path: the outage's own backoff and events decide then.
  if (path_.dead() || retry_delay_ <= setup_.settings.path_retry || restart_posted_) return;
  restart_posted_ = true;
  asio::post(strand_, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->restart_posted_ = false;
    if (!self->retry_wanted()) return self->plan_retry();
    if (!self->checking_ && !self->path_.dead()) self->retry_now();
  });
}

void ConnImpl::retry_now() {
  if (!retry_wanted()) return;
  if (retry_armed_) retry_timer_.cancel();
  retry_armed_ = false;
  retry_delay_ = setup_.settings.path_retry;
  retry_round();
}

void ConnImpl::retry_round() {
  if (!retry_wanted()) return plan_retry();
  round_started_ = std::chrono::steady_clock::now();
  if (server_) {
    knock();
    return plan_retry();
  }
  auto routes = other_routes();
  // None to try now (the relay client not connected): its connecting brings the next round.
  if (routes.empty()) {
    if (path_.dead()) wait_on(nullptr);
    return plan_retry();
  }
  probe(std::move(routes));
}

std::uint64_t ConnImpl::dead_after() {
  return std::max<std::uint64_t>(to_ns(kPathDeadAfter), 3 * ngtcp2_conn_get_pto(conn_));
}

PathFacts ConnImpl::facts() {
  PathFacts f;
  f.now = now_ts();
  f.open = state_ == State::Open;
  f.server = server_;
  f.on_relay = on_relay();
  f.other_known = other_path_known();
  f.knocks = knock_wanted();
  f.in_use = recently_used();
  f.use_told = use_told_by_caller_;
  f.dead_after = dead_after();
  f.pto = ngtcp2_conn_get_pto(conn_);
  ngtcp2_conn_stat st;
  ngtcp2_conn_get_conn_stat(conn_, &st);
  f.in_flight = st.bytes_in_flight;
  f.pto_count = st.pto_count;
  f.last_tx = st.last_tx_pkt_ts[NGTCP2_PKTNS_ID_APPLICATION];
  return f;
}

void ConnImpl::nudge() {
  path_.nudged(now_ts());
  // On the relay, a knock: the dialling side, hearing it from a direct route, checks that route.
  if (on_relay()) return knock();
  auto via = setup_.endpoint->home_route(remote_id_);
  if (!via) return;
  // Not past a full window: on its own timer, not on an event (see probe_if_stuck()).
  ping_now({*via}, false);
}

void ConnImpl::heard_elsewhere(const Route& from) {
  if (server_ || state_ != State::Open || from.path == current_route_.path) return;
  const bool other_relay = from.path->relayed() && on_relay();
  if (!other_relay && from.path->relayed() == on_relay()) return;
  switch (path_.heard_elsewhere(facts(), other_relay ? PathState::From::OtherRelay : PathState::From::OtherKind)) {
    case PathState::Elsewhere::Ignore:
      return;
    case PathState::Elsewhere::RetryNow:
      // The peer's packet shows the other path works again: it is checked at once. Each check
      // takes one of the peer's spare connection ids, which an outage gives no chance to renew.
      if (probes_.empty() && !pv_pending_) retry_now();
      return;
    case PathState::Elsewhere::MoveThere:
      return move_to(from);
    case PathState::Elsewhere::PathDead:
      return on_path_dead();
    case PathState::Elsewhere::Check:
      return start_check();
  }
}

void ConnImpl::keep_alive_as_set() {
  const auto ka = setup_.settings.keep_alive;
  ngtcp2_conn_set_keep_alive_timeout(conn_, ka.count() > 0 ? to_ns(ka) : 0);
}

void ConnImpl::move_to(const Route& r) {
  NetAddr local = r.path->local();
  NetAddr remote = r.remote;
  ngtcp2_path p{local.ng(), remote.ng(), r.path};
  // Without waiting for a check of the route: the peer's packets through it show it works, and a
  // check's answer may find no room in a window full of what the failing path lost.
  if (ngtcp2_conn_initiate_immediate_migration(conn_, &p, now_ts()) != 0) {
    if (probes_.empty() && !pv_pending_) retry_now();
    return;
  }
  probe_in_flight_ = false;
  end_probes();
  sync_path();
  flush();
}

void ConnImpl::heard_on_path() {
  if (path_.heard_on_path(now_ts())) restart_retry();
}

void ConnImpl::on_path_dead() {
  if (path_.path_dead()) retry_now();
}

void ConnImpl::peer_absent(const std::string& why) {
  if (server_ || state_ != State::Handshake || !(current_route_ == first_route_)) return;
  finish_close({CloseReason::Kind::Unreachable, 0, why});
}

}  // namespace talvex::p2p::detail
