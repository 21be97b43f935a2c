#include "friend_record.hpp"

#include <algorithm>

namespace talvex::net {
namespace {

// An ask that still stands: its session is the friend's, which has not answered.
bool asking(const FriendRecord& f) {
  return f.ask && f.session && f.session->number == f.ask->session && !f.session->heard && !f.declined;
}

// A session released for the one on its way, until that is overdue.
bool held(const FriendRecord& f, Clock::time_point now) { return f.held && now < f.held->until; }

// Whether a dial would carry something and the friend may be there: a chat of ours it has not
// acknowledged, or its session was lost, no session is on its way, and no relay has said it is
// gone since.
bool waits(const FriendRecord& f, Clock::time_point now) {
  return !f.session && !held(f, now) && !f.declined && !f.absent && (!f.unacked.empty() || f.lost);
}

// The relays a dial to it goes through.
std::set<std::string> relays_of(const FriendRecord& f, const RelayFacts& relays) {
  std::set<std::string> urls;
  if (f.addr) urls = f.addr->relay_urls;
  if (relays.home) urls.insert(*relays.home);
  return urls;
}

struct Apply {
  FriendRecord& f;
  Clock::time_point now;
  const FriendTimers& t;

  bool operator()(fev::Opened& e) {
    f.session = std::move(e.session);
    f.dial.reset();
    f.dial_owed = false;
    f.owed_beside = false;
    f.owed_also.reset();
    f.held.reset();
    f.ask.reset();
    f.moved = false;
    f.lost = false;
    f.absent = false;
    f.check_owed = false;
    f.unreached.reset();
    return false;
  }

  bool operator()(fev::Ended& e) {
    bool gone = false;
    // Whichever of the session's tasks ends first, the closer alone knows why.
    if (e.declined) {
      f.declined = true;
      f.ask.reset();
    }
    // The peer went offline: no session comes in place of one held for it.
    if (e.offline && f.held && f.held->session == e.session) {
      f.held.reset();
      gone = true;
    }
    // The session that ended last was closed by the peer after all: its reader or writer ended
    // first, which cannot tell a close from a loss.
    if ((e.offline || e.declined) && e.session == f.last_ended) {
      f.lost = false;
      f.check_owed = false;
    }
    // A released duplicate, or an older session, says nothing of the friend's.
    if (!f.session || f.session->number != e.session) return gone;
    f.last_ended = e.session;
    auto& s = *f.session;
    const auto race_end = s.opened_at + t.race_window;
    if (!s.preferred && now < race_end && !e.offline) {
      f.held = HeldSession{e.session, race_end, s.accepted, std::move(s.unsure)};
      for (auto& m : s.waiting) f.held->held.push_back(std::move(m));
    } else {
      gone = true;
    }
    f.session.reset();
    f.ask.reset();
    f.moved = false;
    f.lost = !e.offline && !e.declined;
    f.check_owed = f.lost && e.relayed;
    if (!f.declined) f.dial = DialState{t.initial_backoff, std::max(now + e.redial_wait, race_end), false};
    return gone;
  }

  bool operator()(fev::DialFailed& e) {
    if (f.unreached) ++f.unreached->failed;
    // The dial it waits for is another: this one was dropped or went beside it.
    if (!f.flight || f.flight->ticket->attempt != e.attempt) return false;
    f.flight.reset();
    // Gone from the relay: nothing is lost in waiting for it to come back.
    if (e.absent) {
      f.lost = false;
      f.absent = true;
    }
    if (f.dial) apply_backoff(*f.dial, t.max_backoff, now, e.factor);
    return false;
  }

  bool operator()(fev::DialNow& e) {
    f.dial = DialState{t.initial_backoff, now, false};
    f.dial_owed = true;
    f.owed_beside = e.beside;
    return false;
  }

  bool operator()(fev::ChatSent& e) {
    if (f.unacked.size() < kUnackedFollowed) f.unacked.insert(e.msg_id);
    if (!f.session) f.rouse_owed = true;
    return false;
  }

  bool operator()(fev::Acked& e) {
    f.unacked.erase(e.msg_id);
    return false;
  }

  bool operator()(fev::Withdrawn& e) {
    f.unacked.erase(e.msg_id);
    return false;
  }

  bool operator()(fev::RelayBack&) {
    if (!wants_dial(f) || f.held) return false;
    // One that went out while the client was up, or a moment ago, has its relay try still to come.
    if (f.flight && (f.flight->relay_down_since == Clock::time_point{} || now - f.flight->relay_down_since < t.relay_wait)) {
      return false;
    }
    f.dial_owed = true;
    f.owed_beside = f.flight.has_value();
    return false;
  }

  bool operator()(fev::OwnAddressLost&) {
    if (f.session && f.session->accepted && !f.session->dialled) f.moved = true;
    return false;
  }

  bool operator()(fev::HeardFrom&) {
    if (f.session) f.session->heard = true;
    f.ask.reset();
    f.declined = false;
    return false;
  }

  bool operator()(fev::Greeted&) {
    if (!f.session || f.session->heard || f.declined) return false;
    if (f.ask && f.ask->session == f.session->number) return false;
    f.ask = AskAgain{f.session->number, t.ask_first, now + t.ask_first};
    return false;
  }
};

}  // namespace

bool apply(FriendRecord& f, FriendEvent event, Clock::time_point now, const FriendTimers& timers) {
  return std::visit(Apply{f, now, timers}, event);
}

void dial_started(FriendRecord& f, Clock::time_point now, const FriendTimers& timers) {
  f.dial_owed = false;
  f.owed_beside = false;
  f.owed_also.reset();
  if (!f.dial) f.dial = DialState{timers.initial_backoff, now, false};
  f.dial->dialing = true;
  if (!f.unreached) f.unreached.emplace();
}

void asked_again(FriendRecord& f, Clock::time_point now, const FriendTimers& timers) {
  if (!f.ask) return;
  f.ask->wait = std::min(f.ask->wait * 2, timers.ask_longest);
  f.ask->at = now + f.ask->wait;
}

void settled(FriendRecord& f) {
  f.check_owed = false;
  f.rouse_owed = false;
}

bool wants_dial(const FriendRecord& f) { return !f.declined && (!f.session || f.moved); }


Plan plan(const Friends& friends, const RelayFacts& relays, Clock::time_point now) {
  Plan p;
  for (const auto& [id, f] : friends) {
    if (wants_dial(f)) {
      if (f.dial_owed) {
        p.dials.push_back({id, f.owed_beside && f.flight.has_value(), f.owed_also});
      } else if (!f.dial || (!f.dial->dialing && now >= f.dial->next_attempt)) {
        p.dials.push_back({id});
      }
    }
    if (f.held && now >= f.held->until) p.gone.push_back(id);
    if (asking(f) && now >= f.ask->at) p.asks.push_back(id);
    if (waits(f, now)) {
      p.want.merge(relays_of(f, relays));
      p.rouse = p.rouse || f.rouse_owed;
    }
    // A session on its way is no loss: checked once none came.
    const bool check = f.check_owed && !held(f, now);
    if (check) p.check.merge(relays_of(f, relays));
    if (check || f.rouse_owed) p.owed.push_back(id);
  }
  return p;
}

Clock::time_point next_deadline(const Friends& friends) {
  auto soonest = kNever;
  for (const auto& [id, f] : friends) {
    if (wants_dial(f)) {
      if (f.dial_owed || !f.dial) soonest = Clock::time_point{};
      else if (!f.dial->dialing) soonest = std::min(soonest, f.dial->next_attempt);
    }
    if (f.held) soonest = std::min(soonest, f.held->until);
    if (asking(f)) soonest = std::min(soonest, f.ask->at);
  }
  return soonest;
}

FriendState state_of(const FriendRecord& f) {
  if (f.declined) return FriendState::Declined;
  if (f.session) return f.moved ? FriendState::Moved : FriendState::Connected;
  if (f.held) return FriendState::Held;
  if (f.absent) return FriendState::Absent;
  if (f.lost) return FriendState::Lost;
  if (!f.unacked.empty()) return FriendState::Waiting;
  return f.flight ? FriendState::Dialling : FriendState::Backoff;
}

}  // namespace talvex::net
