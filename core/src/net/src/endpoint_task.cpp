#include "talvex/net/endpoint_task.hpp"

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <sodium.h>

#include "due_timer.hpp"
#include "net_log.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/net/connections.hpp"
#include "talvex/net/kept_ports.hpp"
#include "talvex/net/transport.hpp"

namespace talvex::net {
namespace {

using Clock = std::chrono::steady_clock;

// Everything the main loop waits for, merged into one queue by small forwarding tasks.
struct Tick {};
struct CommandItem {
  std::optional<NetCommand> command;  // none: the queue closed
};
struct AcceptItem {
  std::optional<p2p::Incoming> incoming;  // none: the endpoint stopped accepting
};
struct OwnAddrItem {
  std::set<asio::ip::udp::endpoint> direct;  // this device's direct addresses now
  bool relay_up = false;                     // the home relay's client is connected
};
using LoopInput = std::variant<SessionEvent, Tick, CommandItem, AcceptItem, OwnAddrItem>;

asio::awaitable<void> forward_sessions(Receiver<SessionEvent> in, Sender<LoopInput> out) {
  while (auto e = co_await in.recv()) {
    co_await wait_for_room(out, kQueueRoom);
    if (!out.send(std::move(*e))) break;
  }
}

asio::awaitable<void> forward_commands(Receiver<NetCommand> in, Sender<LoopInput> out) {
  for (;;) {
    auto c = co_await in.recv();
    const bool closed = !c;
    if (!out.send(CommandItem{std::move(c)}) || closed) break;
  }
}

asio::awaitable<void> forward_accepts(p2p::Endpoint endpoint, Sender<LoopInput> out) {
  for (;;) {
    auto incoming = co_await endpoint.accept();
    const bool ended = !incoming;
    if (!out.send(AcceptItem{std::move(incoming)}) || ended) break;
  }
}

asio::awaitable<void> forward_own_addr(p2p::Endpoint endpoint, Sender<LoopInput> out) {
  auto watcher = endpoint.watch_addr();
  while (auto addr = co_await watcher.next()) {
    const bool relay_up = !addr->relay_urls.empty();
    if (!out.send(OwnAddrItem{std::move(addr->direct_addrs), relay_up})) break;
  }
}

// The synthetic address (fd00::/8) that a connection through a relay shows.
bool through_relay(const asio::ip::udp::endpoint& remote) {
  const auto address = remote.address();
  return address.is_v6() && !address.to_v6().is_v4_mapped() && address.to_v6().to_bytes()[0] == 0xfd;
}

// A task the run owns holds one of these until it ends; the run waits until none is left.
struct OwnedTaskEnded {};

asio::awaitable<void> owned_by_run(asio::awaitable<void> task, Sender<OwnedTaskEnded> owner) {
  co_await std::move(task);
  owner.reset();
}

asio::awaitable<void> watch_address(p2p::Endpoint endpoint, NetEventSender events) {
  auto watcher = endpoint.watch_addr();
  while (auto addr = co_await watcher.next()) events.send(ev::NetStatus{std::move(*addr)});
}

struct SessionRecord {
  Sender<PeerMessage> queue;
  bool accepted = false;
  std::uint64_t number = 0;
  std::chrono::steady_clock::time_point opened_at{};
  bool dialled = false;  // by this device; else accepted, and its path cannot move from our side
  p2p::Connection connection;
  // Dialled by the side with the lower endpoint id: of two crossed dials, both sides keep this one.
  bool preferred = false;
  std::string source;  // where the connection came from, for the rate of friend requests
  Clock::time_point first_asked{};  // a stranger's first hello on it
  // The peer has sent more than hellos on it: it has us as a friend, so our request is answered.
  bool heard = false;
  // What went out on a session that is not the preferred one within the race window: if the
  // peer releases it, it may not have read these, and they go again ahead of what waits since.
  // (A friend that restarted releases the session it dialled for the one it had before.)
  std::vector<PeerMessage> unsure;
  // Accepted, and the controller has not yet answered this session's PeerHello with what it
  // still queues for the peer: until it has, what is sent waits here, so that nothing newer
  // goes ahead of a message that waited from before this session (cmd::ResendDone).
  bool awaiting_resend = false;
  std::vector<PeerMessage> waiting;
};

// A session that was not the preferred one ended within the race window: the peer released it
// for the one it dialled, which is on its way. Until it comes (or the window is over, or the
// peer says it went offline) the peer stays online and what is sent to it waits here.
struct HeldPeer {
  std::uint64_t session = 0;  // the number of the session that ended
  std::chrono::steady_clock::time_point until{};
  bool accepted = false;
  std::vector<PeerMessage> held;
};
inline constexpr std::size_t kHeldMessagesLimit = 256;
// Enough to know that something waits; a friend's chats beyond it are not followed one by one.
inline constexpr std::size_t kUnackedFollowed = 4096;
// How long one hurry of the relays lasts, and how soon it is renewed while it is still needed.
inline constexpr std::chrono::seconds kHurrySpan{30};
inline constexpr std::chrono::seconds kHurryRenew{20};
// How long a dial waits for a relay client that is still connecting, as the endpoint's connect()
// does: a dial that went out longer ago than this while the client was not connected has given
// up on the relay.
inline constexpr std::chrono::seconds kRelayConnectWait{2};

// Our hello goes again on this session at `at`, until the peer shows it has us.
struct AskAgain {
  std::uint64_t session = 0;
  std::chrono::milliseconds wait{};
  Clock::time_point at{};
};

class EndpointTask {
 public:
  EndpointTask(EndpointTaskInputs in, p2p::Endpoint endpoint, asio::any_io_executor ex, Sender<OwnedTaskEnded> owned)
      : in_(std::move(in)), endpoint_(std::move(endpoint)), ex_(std::move(ex)), owned_(std::move(owned)),
        own_id_(endpoint_.id()), rng_(std::random_device{}()) {
    accepted_.insert(in_.friends.begin(), in_.friends.end());
    queued_.insert(in_.queued.begin(), in_.queued.end());
  }

  asio::awaitable<void> run() {
    auto [loop_tx, loop_rx] = make_channel<LoopInput>();
    auto [session_tx, session_rx] = make_channel<SessionEvent>();
    sessions_tx_ = session_tx;
    asio::co_spawn(ex_, forward_sessions(std::move(session_rx), loop_tx), asio::detached);
    asio::co_spawn(ex_, forward_commands(std::move(in_.commands), loop_tx), asio::detached);
    asio::co_spawn(ex_, forward_accepts(endpoint_, loop_tx), asio::detached);
    asio::co_spawn(ex_, forward_own_addr(endpoint_, loop_tx), asio::detached);
    due_ = DueTimer::start(ex_, [due = loop_tx]() { return due.send(Tick{}); });
    loop_tx.reset();
    session_tx.reset();

    for (const auto& id : in_.friends) {
      if (id == own_id_) continue;
      dials_[id] = DialState{in_.settings.initial_backoff, Clock::now(), true};
      start_attempt(id);
    }

    while (auto item = co_await loop_rx.recv()) {
      if (!handle(std::move(*item))) break;
      co_await wait_for_room(in_.events, kQueueRoom);
    }
    due_->stop();
  }

 private:
  // False when the loop must end.
  bool handle(LoopInput item) {
    return std::visit(
        [this](auto&& v) -> bool {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Tick>) {
            reconnect_pass();
            arm_next_due();
            return true;
          } else if constexpr (std::is_same_v<T, CommandItem>) {
            if (!v.command) return false;
            handle_command(std::move(*v.command));
            return true;
          } else if constexpr (std::is_same_v<T, OwnAddrItem>) {
            own_addr_changed(std::move(v.direct));
            relay_changed(v.relay_up);
            return true;
          } else if constexpr (std::is_same_v<T, AcceptItem>) {
            if (!v.incoming) return false;
            asio::co_spawn(ex_, route_connection(std::move(*v.incoming), in_.events, sessions_tx_,
                                                 in_.profile, in_.seeder, limits_),
                           asio::detached);
            return true;
          } else {
            handle_session_event(std::move(v));
            return true;
          }
        },
        std::move(item));
  }

  // A dial to the friend's address as known now, in place of any still under way; one that still
  // fits may go on beside it (whichever lands first is the session).
  void start_attempt(const EndpointId& id, bool keep_previous = false) {
    start_attempt_to(id, peer_dial_addr(id, peer_addrs_), keep_previous);
  }
  void start_attempt_to(const EndpointId& id, p2p::EndpointAddr to, bool keep_previous) {
    auto ticket = std::make_shared<DialTicket>();
    ticket->attempt = ++attempts_;
    if (auto previous = in_flight_.find(id); keep_previous && previous != in_flight_.end()) {
      ticket->landed = previous->second.ticket->landed;
    }
    if (!keep_previous) drop_dial(id);
    ticket->failure_logged = unreached_[id].logged;
    dials_.try_emplace(id, DialState{in_.settings.initial_backoff, Clock::now(), false}).first->second.dialing = true;
    in_flight_[id] = Flight{ticket, to, relay_up_ ? Clock::time_point{} : Clock::now()};
    asio::co_spawn(ex_, connect_peer(endpoint_, id, std::move(to), in_.profile, sessions_tx_, limits_, std::move(ticket)),
                   asio::detached);
  }

  // Whether a dial under way tries only ways to the friend that its address still lists.
  bool dial_still_fits(const EndpointId& id) const {
    auto it = in_flight_.find(id);
    if (it == in_flight_.end()) return false;
    const auto now = peer_dial_addr(id, peer_addrs_);
    const auto& to = it->second.to;
    return std::includes(now.direct_addrs.begin(), now.direct_addrs.end(), to.direct_addrs.begin(),
                         to.direct_addrs.end()) &&
           std::includes(now.relay_urls.begin(), now.relay_urls.end(), to.relay_urls.begin(), to.relay_urls.end());
  }

  // The dial under way to `id`, if any, is no longer waited for.
  void drop_dial(const EndpointId& id) {
    auto it = in_flight_.find(id);
    if (it == in_flight_.end()) return;
    it->second.ticket->dropped = true;
    in_flight_.erase(it);
    if (auto dial = dials_.find(id); dial != dials_.end()) {
      dial->second.dialing = false;
      wake_at(dial->second.next_attempt);
    }
  }

  // Whether the friend wants a dial from here: it has no session, or ours may run to an address
  // of ours that is gone.
  bool wants_dial(const EndpointId& id) const { return !sessions_.count(id) || moved_.count(id); }

  // Something comes due at `at`: the loop wakes then, unless it wakes sooner anyway.
  void wake_at(Clock::time_point at) {
    if (at >= armed_) return;
    armed_ = at;
    due_->set(at);
  }

  // The soonest of what is due: a held peer's end, a redial, our hello asked again, the renewal
  // of the relays' hurry, the give-back of freed memory. A dial under way reports back.
  void arm_next_due() {
    armed_ = std::min(hurry_renew_, give_back_->due());
    for (const auto& [id, held] : held_) armed_ = std::min(armed_, held.until);
    for (const auto& [id, ask] : asks_) armed_ = std::min(armed_, ask.at);
    for (const auto& [id, dial] : dials_) {
      if (!dial.dialing && wants_dial(id)) armed_ = std::min(armed_, dial.next_attempt);
    }
    due_->set(armed_);
  }

  void reconnect_pass() {
    const auto now = Clock::now();
    give_back_->give_back_if_due(now);
    ask_again(now);
    if (now >= hurry_renew_) hurry_relays(now);
    for (auto it = held_.begin(); it != held_.end();) {
      if (now < it->second.until) {
        ++it;
        continue;
      }
      in_.events.send(ev::PeerGone{it->first});
      it = held_.erase(it);
    }
    for (const auto& id : accepted_) {
      if (id == own_id_ || declined_.count(id)) continue;
      if (!wants_dial(id)) {
        dials_.erase(id);
        continue;
      }
      auto [it, created] = dials_.try_emplace(id, DialState{in_.settings.initial_backoff, now, false});
      auto& dial = it->second;
      if (dial.dialing || now < dial.next_attempt) continue;
      dial.dialing = true;
      start_attempt(id);
    }
  }

  // Until the peer answers, the request it may never have shown waits on its side only.
  void ask_until_heard(const EndpointId& peer, const SessionRecord& record) {
    if (record.heard || declined_.count(peer)) return;
    if (auto it = asks_.find(peer); it != asks_.end() && it->second.session == record.number) return;
    const auto wait = in_.settings.ask_again_first;
    const auto& ask = asks_[peer] = AskAgain{record.number, wait, Clock::now() + wait};
    wake_at(ask.at);
  }

  void ask_again(Clock::time_point now) {
    for (auto it = asks_.begin(); it != asks_.end();) {
      auto s = sessions_.find(it->first);
      if (s == sessions_.end() || s->second.number != it->second.session || s->second.heard) {
        it = asks_.erase(it);
        continue;
      }
      if (now >= it->second.at) {
        s->second.queue.send(own_hello());
        it->second.wait = std::min(it->second.wait * 2, in_.settings.ask_again_longest);
        it->second.at = now + it->second.wait;
      }
      ++it;
    }
  }

  // Anything but a hello from the peer: it has us as a friend.
  void heard_from(const EndpointId& peer, SessionRecord& record) {
    record.heard = true;
    asks_.erase(peer);
    declined_.erase(peer);
  }

  // A session this device accepted runs to an address of ours that the peer dialled; when one of
  // ours goes, that path may be gone with it, and only a dial from here can move it. Each such
  // friend is dialled at once, and again on the backoff and whenever an address comes, until a new
  // session replaces the old one.
  void own_addr_changed(std::set<asio::ip::udp::endpoint> direct) {
    const bool lost = std::any_of(own_direct_.begin(), own_direct_.end(), [&](const auto& a) { return !direct.count(a); });
    const bool gained = std::any_of(direct.begin(), direct.end(), [&](const auto& a) { return !own_direct_.count(a); });
    own_direct_ = std::move(direct);
    if (lost) {
      for (const auto& [id, record] : sessions_) {
        if (record.accepted && !record.dialled) moved_.insert(id);
      }
    }
    if (!lost && !gained) return;
    // A dial under way may have gone out from the address that went: each goes again. The
    // friend's address on the old session answered last: one its record does not list (a
    // translated one) is tried on its own besides, direct only (the relay is the other dial's).
    for (const auto& id : moved_) {
      dials_[id] = DialState{in_.settings.initial_backoff, Clock::now(), true};
      start_attempt(id);
      auto it = sessions_.find(id);
      if (it == sessions_.end()) continue;
      const auto remote = it->second.connection.remote_address();
      if (through_relay(remote) || peer_dial_addr(id, peer_addrs_).direct_addrs.count(remote)) continue;
      p2p::EndpointAddr to;
      to.id = id;
      to.direct_addrs = {remote};
      start_attempt_to(id, std::move(to), true);
    }
  }

  // Whether a dial to the friend would carry something, and the friend may be there: a chat of
  // ours it has not acknowledged (this run's, or queued from before it), or its session was lost
  // (not ended by either side), and no relay has said it is gone since.
  bool waits_on_relay(const EndpointId& id) const {
    if (sessions_.count(id) || !accepted_.count(id) || declined_.count(id) || absent_.count(id)) return false;
    auto it = unacked_.find(id);
    return (it != unacked_.end() && !it->second.empty()) || lost_.count(id) || queued_.count(id);
  }

  // While a friend waits on them, the relay clients are hurried: one that is not connected tries
  // again within about a second, not on a backoff that has grown through an outage, and one that
  // is pings every second, so that a link that stopped carrying (TCP holding it through an
  // outage, in its own doubling retries) is replaced within seconds. An open connection hurries
  // them itself while something on it is unanswered; this covers the time after it has ended.
  // Renewed while it lasts.
  void hurry_relays(Clock::time_point now) {
    hurry_renew_ = DueTimer::kNever;
    std::set<std::string> urls;
    bool any = false;
    for (const auto& id : accepted_) {
      if (!waits_on_relay(id)) continue;
      any = true;
      const auto to = peer_dial_addr(id, peer_addrs_);
      urls.insert(to.relay_urls.begin(), to.relay_urls.end());
    }
    if (!any) return;
    endpoint_.hurry_relays(urls, now + kHurrySpan);
    hurry_renew_ = now + kHurryRenew;
    wake_at(hurry_renew_);
  }

  // Once the home relay's client connects again, every friend waiting for a dial is dialled at
  // once through it, rather than after its backoff: a dial that went out while the client was
  // not connected has given up on the relay, and a new one goes beside it.
  void relay_changed(bool up) {
    const bool back = up && !relay_up_;
    relay_up_ = up;
    const auto now = Clock::now();
    // A login ends the client's hurry: it is asked again while a friend still waits.
    hurry_relays(now);
    if (!back) return;
    for (const auto& id : accepted_) {
      if (id == own_id_ || declined_.count(id) || !wants_dial(id) || held_.count(id)) continue;
      auto flight = in_flight_.find(id);
      if (flight != in_flight_.end() &&
          (flight->second.relay_down_since == Clock::time_point{} ||
           now - flight->second.relay_down_since < kRelayConnectWait)) {
        continue;  // its relay try is still to come
      }
      start_attempt(id, flight != in_flight_.end());
    }
  }

  // Marks a live session accepted. When it was not before, the controller learns the peer is
  // online and the peer gets our Hello again, so it re-sends what it queued for us.
  void accept_live_session(const EndpointId& id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second.accepted) return;
    it->second.accepted = true;
    it->second.awaiting_resend = true;
    in_.events.send(ev::PeerHello{id, "", it->second.number});
    it->second.queue.send(own_hello());
    ask_until_heard(id, it->second);
  }

  void put_on_session(SessionRecord& record, PeerMessage msg) {
    if (record.awaiting_resend) {
      record.waiting.push_back(std::move(msg));
      return;
    }
    if (!record.preferred && Clock::now() < record.opened_at + in_.settings.session_race_window &&
        record.unsure.size() < kHeldMessagesLimit) {
      record.unsure.push_back(msg);
    }
    record.queue.send(std::move(msg));
  }

  // The controller's resend came after any copy of the same message sent before it: each
  // message goes once, at its place in the resend, which is in the order they were written.
  void release_waiting(SessionRecord& record) {
    record.awaiting_resend = false;
    auto waiting = std::move(record.waiting);
    record.waiting.clear();
    std::set<std::uint64_t> later;
    std::vector<bool> keep(waiting.size(), true);
    for (std::size_t i = waiting.size(); i-- > 0;) {
      const auto* chat = std::get_if<msg::Chat>(&waiting[i]);
      if (chat && !later.insert(chat->msg_id).second) keep[i] = false;
    }
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (keep[i]) put_on_session(record, std::move(waiting[i]));
    }
  }

  msg::Hello own_hello() const { return msg::Hello{in_.profile.name, in_.profile.text, in_.profile.key}; }

  void handle_command(NetCommand command) {
    std::visit(
        [this](auto&& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, cmd::SetName>) {
            in_.profile.name = c.name;
            for (auto& [id, s] : sessions_) s.queue.send(own_hello());
          } else if constexpr (std::is_same_v<T, cmd::AddFriend>) {
            if (c.id == own_id_) return;
            accepted_.insert(c.id);
            declined_.erase(c.id);
            if (sessions_.count(c.id)) {
              accept_live_session(c.id);
            } else {
              dials_[c.id] = DialState{in_.settings.initial_backoff, Clock::now(), true};
              start_attempt(c.id);
            }
          } else if constexpr (std::is_same_v<T, cmd::AcceptFriend>) {
            if (c.id == own_id_) return;
            accepted_.insert(c.id);
            accept_live_session(c.id);
            // Its session is gone: the next pass dials it.
            if (!sessions_.count(c.id)) wake_at(Clock::now());
          } else if constexpr (std::is_same_v<T, cmd::CloseSession>) {
            // An older program dials again at once and never stops asking: told as often as
            // this one asks at its slowest, not at each of its hellos.
            const auto now = Clock::now();
            if (auto told = told_declined_.find(c.id); c.declined_before && told != told_declined_.end() &&
                                                       now - told->second < in_.settings.ask_again_longest) {
              return;
            }
            // Closed with the code that tells the peer's program to ask no more.
            told_declined_[c.id] = now;
            if (auto it = sessions_.find(c.id); it != sessions_.end()) {
              it->second.connection.close(kRequestDeclined, "friend request declined");
              sessions_.erase(it);
            }
            if (accepted_.count(c.id)) wake_at(Clock::now());
          } else if constexpr (std::is_same_v<T, cmd::RemoveFriend>) {
            accepted_.erase(c.id);
            declined_.erase(c.id);
            asks_.erase(c.id);
            sessions_.erase(c.id);
            held_.erase(c.id);
            dials_.erase(c.id);
            drop_dial(c.id);
            moved_.erase(c.id);
            peer_addrs_.erase(c.id);
            unacked_.erase(c.id);
            lost_.erase(c.id);
            absent_.erase(c.id);
            queued_.erase(c.id);
            unreached_.erase(c.id);
          } else if constexpr (std::is_same_v<T, cmd::Send>) {
            if (const auto* chat = std::get_if<msg::Chat>(&c.msg); chat && accepted_.count(c.to)) {
              auto& unacked = unacked_[c.to];
              if (unacked.size() < kUnackedFollowed) unacked.insert(chat->msg_id);
              if (!sessions_.count(c.to) && hurry_renew_ == DueTimer::kNever) hurry_relays(Clock::now());
            }
            auto it = sessions_.find(c.to);
            if (it != sessions_.end() && it->second.accepted) {
              put_on_session(it->second, std::move(c.msg));
            } else if (auto h = held_.find(c.to);
                       h != held_.end() && h->second.accepted && h->second.held.size() < kHeldMessagesLimit) {
              h->second.held.push_back(std::move(c.msg));
            }
          } else if constexpr (std::is_same_v<T, cmd::SetPeerAddr>) {
            // A live connection to the friend learns it too: one on a relay checks the direct
            // addresses new in it.
            endpoint_.update_peer(c.address);
            auto& known = peer_addrs_[c.id];
            const bool newer = known != c.address;
            known = std::move(c.address);
            // A friend we are trying to reach is tried at its newer address at once, rather than
            // after a dial to a way it no longer lists has run out its time, or after the backoff.
            if (newer && accepted_.count(c.id) && wants_dial(c.id)) {
              const bool fits = dial_still_fits(c.id);
              dials_[c.id] = DialState{in_.settings.initial_backoff, Clock::now(), true};
              start_attempt(c.id, fits);
            }
          } else if constexpr (std::is_same_v<T, cmd::PublishAddr>) {
            if (in_.publish_addr) {
              auto publish = in_.publish_addr(endpoint_, std::move(c.record));
              asio::co_spawn(ex_, owned_by_run(std::move(publish), owned_), asio::detached);
            }
          } else if constexpr (std::is_same_v<T, cmd::ResendDone>) {
            // An answer to an earlier session's hello says nothing about this one.
            auto it = sessions_.find(c.id);
            if (it != sessions_.end() && it->second.number == c.session && it->second.awaiting_resend) {
              release_waiting(it->second);
            }
          }
        },
        std::move(command));
  }

  void send_hello_events(const EndpointId& peer, std::uint64_t session, const std::string& name,
                         const std::string& text, const std::optional<Id32>& key) {
    in_.events.send(ev::PeerHello{peer, name, session});
    in_.events.send(ev::PeerVersion{peer, text, key});
  }

  void handle_session_event(SessionEvent event) {
    std::visit(
        [this](auto&& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, sev::Opened>) {
            if (e.peer == own_id_) return;
            // The friend reached us on its own with the session both sides keep of two crossed
            // dials: a dial still under way to it is pointless. (Of the other kind, our dial is
            // the one the peer keeps, should it land within the race window.)
            if (e.dialled) {
              in_flight_.erase(e.peer);
              if (auto dial = dials_.find(e.peer); dial != dials_.end()) dial->second.dialing = false;
            } else if (e.peer < own_id_) {
              drop_dial(e.peer);
            }
            // Two sessions within the race window are crossed dials: both sides keep the one the
            // lower id dialled and release the other (the first, when both came the same way).
            // A later one means the peer has lost the first (it restarted, or its path died
            // before our idle timer noticed): the first is released instead, so the peer is not
            // shut out until that timer runs out.
            const auto now = Clock::now();
            const bool preferred = e.dialled == (own_id_ < e.peer);
            bool accepted = false;
            if (auto it = sessions_.find(e.peer); it != sessions_.end()) {
              // One accepted before an address of ours went is no crossed dial: the new one,
              // made from where this device is now, replaces it.
              if (now - it->second.opened_at < in_.settings.session_race_window &&
                  (it->second.preferred || !preferred) && !moved_.count(e.peer)) {
                // Closed, not left for the peer to release: a peer that moved keeps the one it
                // dialled, and dials again once this one ends.
                e.connection.close(0, "the other of two crossed dials is kept");
                return;
              }
              // The same peer proved its key on both, so the replacement keeps the acceptance.
              accepted = it->second.accepted;
            } else if (auto h = held_.find(e.peer); h != held_.end()) {
              accepted = h->second.accepted;
            }
            // What waited for the session replaced never went out: it waits on for this one.
            std::vector<PeerMessage> waiting;
            if (auto it = sessions_.find(e.peer); it != sessions_.end() && it->second.awaiting_resend) {
              waiting = std::move(it->second.waiting);
            }
            auto& record = sessions_[e.peer] = SessionRecord{};
            record.queue = std::move(e.queue);
            record.accepted = accepted;
            record.number = e.number;
            record.opened_at = now;
            record.dialled = e.dialled;
            record.connection = std::move(e.connection);
            record.preferred = preferred;
            record.source = std::move(e.source);
            // Accepted already: the peer's Hello on it brings the PeerHello that ends the wait.
            record.awaiting_resend = accepted;
            record.waiting = std::move(waiting);
            if (auto h = held_.find(e.peer); h != held_.end()) {
              for (auto& m : h->second.held) put_on_session(record, std::move(m));
              held_.erase(h);
            }
            dials_.erase(e.peer);
            moved_.erase(e.peer);
            lost_.erase(e.peer);
            absent_.erase(e.peer);
            // What was queued goes on this session (the controller's resend), followed as sent.
            queued_.erase(e.peer);
            if (auto it = unreached_.find(e.peer); it != unreached_.end()) {
              if (it->second.logged->load()) {
                net_log()->info("reached {} again after {} failed dials", codec::hex_encode(e.peer), it->second.failed);
              }
              unreached_.erase(it);
            }
          } else if constexpr (std::is_same_v<T, sev::Hello>) {
            // A hello on a session let go (the loser of crossed dials) is no news of the one kept.
            auto it = sessions_.find(e.from);
            if (it == sessions_.end() || it->second.number != e.number) return;
            auto& record = it->second;
            if (record.accepted) {
              send_hello_events(e.from, record.number, e.name, e.text, e.key);
              ask_until_heard(e.from, record);
            } else if (accepted_.count(e.from)) {
              record.accepted = true;
              record.awaiting_resend = true;
              send_hello_events(e.from, record.number, e.name, e.text, e.key);
              ask_until_heard(e.from, record);
            } else {
              const auto now = Clock::now();
              if (record.first_asked == Clock::time_point{}) record.first_asked = now;
              const bool patient = now - record.first_asked >= in_.settings.requests.patience;
              if (requests_.admit(e.from, record.source, now, patient)) {
                in_.events.send(ev::ContactRequest{e.from, e.name});
              }
            }
          } else if constexpr (std::is_same_v<T, sev::Notice>) {
            if (!peer_accepted(e.from)) return;
            heard_from(e.from, sessions_.at(e.from));
            in_.events.send(ev::PeerVersion{e.from, e.text, e.key});
          } else if constexpr (std::is_same_v<T, sev::Message>) {
            // In the order the reader read them, after the Hello that may have accepted the session.
            if (!peer_accepted(e.from)) return;
            heard_from(e.from, sessions_.at(e.from));
            if (const auto* ack = std::get_if<msg::Ack>(&e.msg)) {
              if (auto it = unacked_.find(e.from); it != unacked_.end()) {
                it->second.erase(ack->msg_id);
                if (it->second.empty()) unacked_.erase(it);
              }
            }
            in_.events.send(ev::Incoming{std::move(e.msg), e.from, std::move(e.credit)});
          } else if constexpr (std::is_same_v<T, sev::Ended>) {
            // Each of its tasks, a session let go of (replaced, declined, removed) too: what they
            // held is freed once the last has ended.
            give_back_->session_ended(Clock::now());
            wake_at(give_back_->due());
            // Whichever of the session's tasks ends first, the closer alone knows why.
            if (e.declined && accepted_.count(e.peer)) {
              declined_.insert(e.peer);
              asks_.erase(e.peer);
            }
            // The peer went offline: no session comes in place of one held for it. (Of the
            // session's tasks, the closer alone knows, and it may end after another.)
            if (auto h = held_.find(e.peer); e.offline && h != held_.end() && h->second.session == e.number) {
              in_.events.send(ev::PeerGone{e.peer});
              held_.erase(h);
            }
            auto it = sessions_.find(e.peer);
            if (it == sessions_.end() || it->second.number != e.number) return;
            const auto now = Clock::now();
            const auto race_end = it->second.opened_at + in_.settings.session_race_window;
            if (!it->second.preferred && now < race_end && !e.offline) {
              auto& held = held_[e.peer] =
                  HeldPeer{e.number, race_end, it->second.accepted, std::move(it->second.unsure)};
              for (auto& m : it->second.waiting) held.held.push_back(std::move(m));
            } else {
              in_.events.send(ev::PeerGone{e.peer});
            }
            sessions_.erase(it);
            moved_.erase(e.peer);
            if (!e.offline && !e.declined) lost_.insert(e.peer);
            else lost_.erase(e.peer);
            if (accepted_.count(e.peer) && !declined_.count(e.peer)) {
              // Spread, so that two friends who lost each other at once do not redial in step.
              std::uniform_real_distribution<double> spread(0.75, 1.25);
              const auto wait = std::chrono::duration_cast<Clock::duration>(
                  std::chrono::duration<double, std::milli>(in_.settings.redial_after_end.count() * spread(rng_)));
              const auto& dial = dials_[e.peer] =
                  DialState{in_.settings.initial_backoff, std::max(now + wait, race_end), false};
              wake_at(dial.next_attempt);
            }
            if (auto h = held_.find(e.peer); h != held_.end()) wake_at(h->second.until);
            hurry_relays(now);
          } else if constexpr (std::is_same_v<T, sev::DialFailed>) {
            if (auto it = unreached_.find(e.peer); it != unreached_.end()) ++it->second.failed;
            auto flight = in_flight_.find(e.peer);
            if (flight == in_flight_.end() || flight->second.ticket->attempt != e.attempt) return;
            in_flight_.erase(flight);
            // Gone from the relay: nothing is lost in waiting for it to come back.
            if (e.absent) {
              lost_.erase(e.peer);
              absent_.insert(e.peer);
            }
            auto it = dials_.find(e.peer);
            if (it == dials_.end()) return;
            std::uniform_real_distribution<double> spread(0.75, 1.25);
            apply_backoff(it->second, in_.settings.max_backoff, Clock::now(), spread(rng_));
            wake_at(it->second.next_attempt);
          }
        },
        std::move(event));
  }

  // A released session still delivers what the peer wrote on it before it switched: the peer
  // is the one that proved its key on it, and it is accepted on the session kept.
  bool peer_accepted(const EndpointId& peer) const {
    auto it = sessions_.find(peer);
    return it != sessions_.end() && it->second.accepted;
  }

  EndpointTaskInputs in_;
  p2p::Endpoint endpoint_;
  asio::any_io_executor ex_;
  Sender<OwnedTaskEnded> owned_;
  EndpointId own_id_;
  std::mt19937_64 rng_;
  SessionEventSender sessions_tx_;
  std::set<EndpointId> accepted_;
  std::map<EndpointId, SessionRecord> sessions_;
  std::map<EndpointId, p2p::EndpointAddr> peer_addrs_;
  std::map<EndpointId, DialState> dials_;
  std::map<EndpointId, HeldPeer> held_;
  std::map<EndpointId, AskAgain> asks_;
  // Friends of ours that declined our request: neither dialled nor asked again this run.
  std::set<EndpointId> declined_;
  // Strangers whose request the user declined, and when they were last told so.
  std::map<EndpointId, Clock::time_point> told_declined_;
  RequestGate requests_{in_.settings.requests};
  const ReadLimits limits_{in_.store_room,
                           in_.budgets ? in_.budgets : std::make_shared<PeerBudgets>(in_.settings.budget)};
  const std::shared_ptr<MemoryGiveBack> give_back_ =
      in_.give_back ? in_.give_back : std::make_shared<MemoryGiveBack>(in_.settings.give_back);
  std::set<asio::ip::udp::endpoint> own_direct_;
  // Friends on a session accepted before an own address went: dialled until a new session comes.
  std::set<EndpointId> moved_;
  struct Flight {
    std::shared_ptr<DialTicket> ticket;
    p2p::EndpointAddr to;
    Clock::time_point relay_down_since{};  // set when it went out while the relay was not connected
  };
  std::map<EndpointId, Flight> in_flight_;  // the dial each friend waits for, and where it went
  std::uint64_t attempts_ = 0;
  std::shared_ptr<DueTimer> due_;
  Clock::time_point armed_ = DueTimer::kNever;  // what due_ was set to last
  // The chats sent to each friend that it has not acknowledged (up to kUnackedFollowed each).
  std::map<EndpointId, std::set<std::uint64_t>> unacked_;
  // Friends with messages queued from before this run, until a session with them opens.
  std::set<EndpointId> queued_;
  // Friends whose session ended without either side closing it, until they are reached again
  // or a relay says they are gone.
  std::set<EndpointId> lost_;
  // Friends whose last dial a relay answered with "not connected", until a session comes.
  std::set<EndpointId> absent_;
  // Friends dialled since they were last reached: whether a failure was logged, and how many.
  struct Unreached {
    std::shared_ptr<std::atomic<bool>> logged = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t failed = 0;
  };
  std::map<EndpointId, Unreached> unreached_;
  bool relay_up_ = false;
  Clock::time_point hurry_renew_ = DueTimer::kNever;  // when the hurry of the relays is renewed
};

}  // namespace

void apply_backoff(DialState& state, std::chrono::milliseconds max, Clock::time_point now, double factor) {
  state.dialing = false;
  state.backoff = std::min(state.backoff * 2, max);
  state.next_attempt =
      now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(
                static_cast<double>(state.backoff.count()) * factor));
}

asio::awaitable<void> close_going_offline(p2p::Endpoint endpoint) {
  co_await endpoint.close(kGoingOffline, "going offline");
}

asio::awaitable<Result<void>> run_endpoint(EndpointTaskInputs inputs) {
  auto ex = co_await asio::this_coro::executor;
  // Held to the end of this function: the next run starts once it is dropped.
  Sender<RunEnded> ended = std::move(inputs.turn.mine);
  const std::uint64_t run = inputs.turn.run;
  {
    Receiver<RunEnded> previous = std::move(inputs.turn.previous);
    co_await previous.recv();
  }
  auto options = inputs.settings.endpoint;
  options.secret_key = inputs.identity.key();
  inputs.identity.wipe();
  options.alpns = {kPeerAlpn};
  if (inputs.seeder) options.alpns.push_back(kUpdateAlpn);
  if (inputs.kept_ports) options.ports_if_free = load_kept_ports(*inputs.kept_ports);
  auto endpoint = p2p::Endpoint::bind(ex, std::move(options));
  sodium_memzero(options.secret_key->data(), options.secret_key->size());
  if (!endpoint) co_return fail(std::move(endpoint).error().context("bind endpoint"));
  if (inputs.kept_ports) keep_ports(*inputs.kept_ports, endpoint->bound_addrs());

  net_log()->info("our endpoint id: {}", codec::hex_encode(endpoint->id()));
  auto slot = inputs.endpoint_slot;
  if (slot) slot->put(run, *endpoint);
  inputs.events.send(ev::EndpointReady{endpoint->id()});
  asio::co_spawn(ex, watch_address(*endpoint, inputs.events), asio::detached);

  auto [owned_tx, owned_rx] = make_channel<OwnedTaskEnded>();
  {
    EndpointTask task(std::move(inputs), *endpoint, ex, std::move(owned_tx));
    co_await task.run();
  }
  if (slot) slot->clear();
  // Nobody can reach this endpoint through the program any more: take it off the network
  // rather than leave it answering peers until the process ends.
  co_await close_going_offline(*endpoint);
  // What they wait on has closed with the endpoint, so they end soon.
  co_await owned_rx.recv();
  co_return Result<void>{};
}

}  // namespace talvex::net
