// The path a connection runs on: following ngtcp2's current path, moving a dialled connection
// off a relay once a direct address answers, and giving up on a peer its relay does not know.
#include <asio/post.hpp>

#include "clock.hpp"
#include "conn_impl.hpp"

namespace talvex::p2p::detail {
namespace {

// An unused connection id from the peer usually arrives within a round trip of the handshake.
constexpr std::chrono::milliseconds kCidWait{100};
constexpr int kCidWaits = 10;

}  // namespace

asio::ip::udp::endpoint ConnImpl::remote_address() const {
  std::lock_guard lock(remote_mu_);
  return remote_endpoint_;
}

void ConnImpl::sync_path() {
  if (!conn_) return;
  Route now = Route::of(*ngtcp2_conn_get_path(conn_));
  if (now == current_route_) return;
  current_route_ = now;
  std::lock_guard lock(remote_mu_);
  remote_endpoint_ = now.remote.endpoint();
}

bool ConnImpl::on_relay() { return current_route_.path && current_route_.path->relayed(); }

void ConnImpl::probe_direct(std::vector<Route> routes) {
  if (server_ || state_ != State::Open || !on_relay() || routes.empty()) return;
  probes_ = std::move(routes);
  probe_next_ = 0;
  next_probe();
}

void ConnImpl::next_probe() {
  if (state_ != State::Open || probes_.empty() || probe_in_flight_) return;
  if (!on_relay()) {
    probes_.clear();
    return;
  }
  if (probe_next_ >= probes_.size()) {
    // Every address was tried once more; nothing answered.
    probe_next_ = 0;
    return probe_again();
  }
  Route r = probes_[probe_next_];
  NetAddr local = r.path->local();
  ngtcp2_path p{local.ng(), r.remote.ng(), r.path};
  // ngtcp2 validates the new path first and stays on the relay until the peer answers there.
  int rv = ngtcp2_conn_initiate_migration(conn_, &p, now_ts());
  if (rv == NGTCP2_ERR_CONN_ID_BLOCKED) {
    // A peer that never gives a spare id is asked no more often than at the probe interval.
    if (++cid_waits_ <= kCidWaits) return probe_later(kCidWait);
    cid_waits_ = 0;
    return probe_again();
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
  flush();
}

void ConnImpl::probe_again() {
  if (setup_.settings.direct_probe_interval.count() <= 0) {
    probes_.clear();
    return;
  }
  probe_later(setup_.settings.direct_probe_interval);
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
  if (server_ || !probe_in_flight_) return;
  auto* validated = static_cast<PacketPath*>(path.user_data);
  if (validated && validated->relayed()) return;
  probe_in_flight_ = false;
  if (res == NGTCP2_PATH_VALIDATION_RESULT_SUCCESS) {
    probes_.clear();
    return;
  }
  // Inside ngtcp2's call: the next try starts afterwards.
  std::weak_ptr<ConnImpl> weak = weak_from_this();
  asio::post(strand_, [weak] {
    if (auto self = weak.lock()) self->next_probe();
  });
}

void ConnImpl::peer_absent(const std::string& why) {
  if (server_ || state_ != State::Handshake || !(current_route_ == first_route_)) return;
  finish_close({CloseReason::Kind::Unreachable, 0, why});
}

}  // namespace talvex::p2p::detail
