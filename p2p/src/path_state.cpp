#include "path_state.hpp"

#include <algorithm>

#include "clock.hpp"

namespace talvex::p2p::detail {

PathState::Name PathState::name(const PathFacts& f) {
  if (checking()) return Name::Checking;
  if (dead_) return Name::Dead;
  if (unanswered(f)) return Name::Unanswered;
  if (quiet_deadline(f) != UINT64_MAX) return Name::Quiet;
  return Name::Healthy;
}

std::uint64_t PathState::next_deadline(const PathFacts& f) {
  return std::min(
      {dead_deadline(f), quiet_deadline(f), unanswered_deadline(f), ask_deadline(f), check_deadline(f)});
}

PathState::Due PathState::due(const PathFacts& f) {
  Due d;
  if (quiet_deadline(f) <= f.now) {
    d.ask_quiet = true;
    // On a relay the silence may be its link's, which a PING lost in it would find only later.
    d.ask_link = f.on_relay;
    // Once per pause: a peer that has stopped sending costs one PING, not one a second.
    peer_talking_ = false;
  }
  if (ask_deadline(f) <= f.now) {
    d.ask_unanswered = true;
    last_ask_ = f.now;
  }
  d.path_failed = dead_deadline(f) <= f.now;
  if (check_deadline(f) <= f.now) {
    d.check_failed = true;
    check_sent_ = 0;
    failing_ = true;
  }
  return d;
}

bool PathState::heard_on_path(std::uint64_t now) {
  last_rx_ = now;
  // Small packets heard say nothing of data that goes unacknowledged: the calls keep their backoff.
  if (data_since_ == 0) nudges_ = 0;
  if (!dead_ || failing_) return false;
  dead_ = false;
  return true;
}

void PathState::moved(std::uint64_t now) {
  last_rx_ = path_since_ = now;
  dead_ = failing_ = false;
  check_sent_ = 0;
  // What is outstanding goes again on the new path: it fails there only by what follows.
  if (data_since_ != 0) data_since_ = now;
}

bool PathState::data(std::uint64_t now, bool unacked, bool progress) {
  if (!unacked) data_since_ = 0;
  else if (data_since_ == 0 || progress) data_since_ = now;
  if (progress) nudges_ = 0;
  if (!progress || !failing_) return false;
  // Data acknowledged: the path carries full packets again.
  failing_ = false;
  return heard_on_path(now);
}

bool PathState::path_dead() {
  if (dead_) return false;
  dead_ = true;
  inflight_since_ = 0;
  return true;
}

void PathState::nudged(std::uint64_t now) {
  last_nudge_ = now;
  ++nudges_;
}

void PathState::peer_sent_data(std::uint64_t now) {
  peer_talking_ = true;
  if (last_data_ != 0 && now - last_data_ >= to_ns(kBurstGap)) {
    // A gap longer than the bound says no more than the bound. A longer one than the pace raises
    // it at once, a shorter one lowers it by a quarter of the difference: a wait too short spends
    // the pause's one question before the pause ends (the chat's opening, a few quick bursts, would
    // leave a slow chat's next pauses unasked), one too long only finds a loss later by its excess.
    const std::uint64_t gap = std::min(now - last_data_, to_ns(kQuietAskMax));
    pace_ = std::max(gap, (3 * pace_ + gap) / 4);
  }
  last_data_ = now;
}

std::uint64_t PathState::quiet_wait() const {
  return std::clamp(pace_ + pace_ / 8, to_ns(kQuietAsk), to_ns(kQuietAskMax));
}

PathState::Elsewhere PathState::heard_elsewhere(const PathFacts& f, From from) {
  // Through another relay while this one's link ended: the peer is there, and this path is gone.
  if (from == From::OtherRelay) return dead_ ? Elsewhere::MoveThere : Elsewhere::Ignore;
  if (dead_) return failing_ ? Elsewhere::MoveThere : Elsewhere::RetryNow;
  // Late packets of the path just left are no call.
  if (f.now - path_since_ < f.dead_after) return Elsewhere::Ignore;
  // Nothing heard on this path either: it is dead. Heard there: the peer calls because what it
  // sends here goes unanswered, which a check of full-size packets finds out.
  if (f.now - last_rx_ >= f.dead_after) return Elsewhere::PathDead;
  // On a relay that answers, a packet from a direct route is a knock (see heard_direct()).
  return f.on_relay ? Elsewhere::Ignore : Elsewhere::Check;
}

bool PathState::check_started(const PathFacts& f) {
  if (f.server || !f.open || dead_ || check_sent_ != 0) return false;
  check_sent_ = f.now;
  return true;
}

bool PathState::ask_now(const PathFacts& f, bool quiet_too, std::uint64_t heard_before) {
  const bool quiet = quiet_too && f.now - last_rx_ >= to_ns(kQuietFor);
  if (!unanswered(f) && !quiet) return false;
  // A question asked a moment ago that got out will do; one the window had no room for will not.
  // Nor will one that the peer's first packet since, read a loss timer's wait or more after it,
  // leaves unanswered: it was lost on the way (in a relay link that had died), and the way may be
  // back.
  const bool got_out = f.last_tx != UINT64_MAX && f.last_tx >= last_ask_;
  const bool lost = heard_before < last_ask_ && f.now - last_ask_ >= f.pto;
  return !(f.now - last_ask_ < to_ns(kAskGap) && got_out && !lost);
}

bool PathState::unanswered(const PathFacts& f) {
  if (!f.open) return false;
  const bool waiting = waits(f);
  if (f.in_flight == 0) {
    outstanding_since_ = 0;
    return false;
  }
  if (outstanding_since_ == 0) outstanding_since_ = f.now;
  if (!waiting) return false;
  // A sender that goes on sending keeps the loss timer from running out: by the dead-path time
  // without an answer, what it sends would only fill the congestion window, and leave the question
  // that finds the way back no room.
  return f.pto_count > 0 || dead_ || f.now - std::max(last_rx_, outstanding_since_) >= f.dead_after;
}

std::uint64_t PathState::dead_deadline(const PathFacts& f) {
  // A dialled side watches its path while the other is in view; an accepting one, a direct path,
  // and calls through its relay when it fails, or the relay, while it knocks on the peer's direct
  // routes, and knocks there when it fails: the dialling side may not find it out for long.
  const bool watched = f.server ? !f.on_relay || f.knocks : !dead_ && f.other_known;
  if (!f.open || !watched) {
    inflight_since_ = 0;
    return UINT64_MAX;
  }
  // An accepting side calls again after twice as long each time, while nothing answers, up to a bound.
  const std::uint64_t wait =
      std::min(f.dead_after << std::min(nudges_, 5), std::max(f.dead_after, to_ns(kUnansweredRetry)));
  // Data unacknowledged for that long fails the path, whatever else is answered.
  const std::uint64_t data_fails = data_since_ == 0 ? UINT64_MAX : std::max(data_since_, last_nudge_) + wait;
  if (f.in_flight == 0) {
    inflight_since_ = 0;
    return waits(f) ? data_fails : UINT64_MAX;
  }
  if (inflight_since_ == 0) inflight_since_ = f.now;
  if (!waits(f)) return UINT64_MAX;
  // Quiet since the oldest of what is outstanding went out, and since the last packet read.
  return std::min(data_fails, std::max({last_rx_, inflight_since_, last_nudge_}) + wait);
}

std::uint64_t PathState::quiet_deadline(const PathFacts& f) const {
  // A dialled side finds out so whether to move; either side of a chat on a relay, whether its relay
  // client's connection still carries (the question unanswered, the client asks its relay).
  const bool asks = (!f.server && f.other_known) || (f.on_relay && f.in_use);
  if (!asks || !peer_talking_ || !f.open || dead_) return UINT64_MAX;
  // A peer that sends slowly is not quiet until its pace has passed.
  return std::max(last_rx_ + to_ns(kQuietAsk), last_data_ + quiet_wait());
}

std::uint64_t PathState::unanswered_deadline(const PathFacts& f) {
  // A PING has no loss timer of its own: on a relay, where the connection then asks the relay,
  // the silence after it is watched. Not in the handshake, which has its own time-out: there
  // nothing heard yet would put the deadline in the past, and the timer would spin until it ends.
  if (!f.open || !f.on_relay || f.in_flight == 0 || !waits(f) || unanswered(f)) return UINT64_MAX;
  return std::max(last_rx_, outstanding_since_) + f.dead_after;
}

std::uint64_t PathState::ask_deadline(const PathFacts& f) {
  if (!unanswered(f)) return UINT64_MAX;
  const std::uint64_t last_tx = f.last_tx == UINT64_MAX ? 0 : f.last_tx;
  return std::max(last_tx, last_ask_) + to_ns(kUnansweredRetry);
}

std::uint64_t PathState::check_deadline(const PathFacts& f) const {
  return check_sent_ == 0 ? UINT64_MAX : check_sent_ + f.dead_after;
}

bool PathState::waits(const PathFacts& f) {
  // Until all of it is answered: a message written meanwhile makes the rest wait with it.
  if (f.in_flight == 0 && data_since_ == 0) for_chat_ = false;
  else if (f.in_use) for_chat_ = true;
  return !f.use_told || for_chat_;
}

}  // namespace talvex::p2p::detail
