// The accepting side's part in finding the direct path, and what a dialled connection makes of a
// packet of the peer's from a direct route it did not expect. ngtcp2 lets only the dialling side
// move; the accepting side's packets still open a stateful firewall in front of it, and a NAT's
// new port of its own reaches the dialling side as a route to check.
#include <algorithm>

#include "clock.hpp"
#include "conn_impl.hpp"
#include "endpoint_impl.hpp"

namespace talvex::p2p::detail {
namespace {

// Every packet the peer sends from an unexpected route comes here: a route is checked again after
// this pause at the soonest.
constexpr std::chrono::milliseconds kHeardAgain{1000};

}  // namespace

void ConnImpl::restart_retry() {
  if (retry_armed_) retry_timer_.cancel();
  retry_armed_ = false;
  retry_delay_ = setup_.settings.path_retry;
  round_started_ = std::chrono::steady_clock::now();
  plan_retry();
}

void ConnImpl::learn_accepted(const EndpointId& id, std::vector<Route> direct, std::set<std::string> relays) {
  if (!server_ || state_ != State::Open || id != remote_id_) return;
  if (!relays.empty()) peer_relays_ = std::move(relays);
  if (keep_direct(std::move(direct))) retry_now();
  else plan_retry();
}

bool ConnImpl::knock_wanted() {
  return server_ && state_ == State::Open && on_relay() && (last_direct_.path || !peer_direct_.empty());
}

void ConnImpl::knock() {
  ping_now(other_routes(), false);
}

void ConnImpl::heard_direct(const Route& from) {
  if (server_ || state_ != State::Open || from.path->relayed() || from == current_route_) return;
  if (pv_pending_ && from == probe_route_) return;  // its check is under way
  const std::uint64_t now = now_ts();
  if (from == heard_route_ && now - heard_at_ < to_ns(kHeardAgain)) return;
  heard_route_ = from;
  heard_at_ = now;
  // Checked next: at once, or after the check under way.
  if (probes_.empty()) return probe({from});
  if (std::find(probes_.begin() + static_cast<std::ptrdiff_t>(probe_next_), probes_.end(), from) != probes_.end()) return;
  probes_.insert(probes_.begin() + static_cast<std::ptrdiff_t>(probe_next_), from);
  // The check under way may have been the last, which has no time of its own to give way.
  if (probe_in_flight_) give_way_later();
}

}  // namespace talvex::p2p::detail
