#include "friend_record.hpp"

#include <algorithm>

namespace talvex::net {
namespace {

// An ask that still stands: its session is the friend's, which has not answered.
bool asking(const FriendRecord& f) {
  return f.ask && f.session && f.session->number == f.ask->session && !f.session->heard && !f.declined;
}

}  // namespace

bool wants_dial(const FriendRecord& f) { return !f.declined && (!f.session || f.moved); }

bool waits(const FriendRecord& f) {
  return !f.session && !f.declined && !f.absent && (!f.unacked.empty() || f.lost);
}

std::set<std::string> relays_of(const FriendRecord& f, const RelayFacts& relays) {
  std::set<std::string> urls;
  if (f.addr) urls = f.addr->relay_urls;
  if (relays.home) urls.insert(*relays.home);
  return urls;
}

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
    if (waits(f)) {
      p.want.merge(relays_of(f, relays));
      p.rouse = p.rouse || f.rouse_owed;
    }
    if (f.check_owed) p.check.merge(relays_of(f, relays));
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

void session_opened(FriendRecord& f, SessionRecord session) {
  f.session = std::move(session);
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
}

void session_ended(FriendRecord& f, bool offline, bool declined, Clock::time_point redial_at,
                   std::chrono::milliseconds initial_backoff) {
  f.session.reset();
  f.ask.reset();
  f.moved = false;
  f.lost = !offline && !declined;
  f.check_owed = f.lost;
  if (!f.declined) f.dial = DialState{initial_backoff, redial_at, false};
}

void dial_started(FriendRecord& f, Clock::time_point now, std::chrono::milliseconds initial_backoff) {
  f.dial_owed = false;
  f.owed_beside = false;
  f.owed_also.reset();
  if (!f.dial) f.dial = DialState{initial_backoff, now, false};
  f.dial->dialing = true;
  if (!f.unreached) f.unreached.emplace();
}

void dial_failed(FriendRecord& f, bool absent, Clock::time_point now, std::chrono::milliseconds max_backoff,
                 double factor) {
  f.flight.reset();
  // Gone from the relay: nothing is lost in waiting for it to come back.
  if (absent) {
    f.lost = false;
    f.absent = true;
  }
  if (f.dial) apply_backoff(*f.dial, max_backoff, now, factor);
}

void dial_now(FriendRecord& f, Clock::time_point now, std::chrono::milliseconds initial_backoff, bool beside) {
  f.dial = DialState{initial_backoff, now, false};
  f.dial_owed = true;
  f.owed_beside = beside;
}

void chat_sent(FriendRecord& f, std::uint64_t msg_id) {
  if (f.unacked.size() < kUnackedFollowed) f.unacked.insert(msg_id);
  if (!f.session) f.rouse_owed = true;
}

void acked(FriendRecord& f, std::uint64_t msg_id) { f.unacked.erase(msg_id); }

void withdrawn(FriendRecord& f, std::uint64_t msg_id) { f.unacked.erase(msg_id); }

void relay_back(FriendRecord& f, Clock::time_point now, std::chrono::milliseconds relay_wait) {
  if (!wants_dial(f) || f.held) return;
  if (f.flight && (f.flight->relay_down_since == Clock::time_point{} || now - f.flight->relay_down_since < relay_wait)) {
    return;  // its relay try is still to come
  }
  f.dial_owed = true;
  f.owed_beside = f.flight.has_value();
}

void own_address_lost(FriendRecord& f) {
  if (f.session && f.session->accepted && !f.session->dialled) f.moved = true;
}

void heard_from(FriendRecord& f) {
  if (f.session) f.session->heard = true;
  f.ask.reset();
  f.declined = false;
}

void ask_until_heard(FriendRecord& f, Clock::time_point now, std::chrono::milliseconds wait) {
  if (!f.session || f.session->heard || f.declined) return;
  if (f.ask && f.ask->session == f.session->number) return;
  f.ask = AskAgain{f.session->number, wait, now + wait};
}

void asked_again(FriendRecord& f, Clock::time_point now, std::chrono::milliseconds longest) {
  if (!f.ask) return;
  f.ask->wait = std::min(f.ask->wait * 2, longest);
  f.ask->at = now + f.ask->wait;
}

void settled(FriendRecord& f) {
  f.check_owed = false;
  f.rouse_owed = false;
}

}  // namespace talvex::net
