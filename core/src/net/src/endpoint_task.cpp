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
#include "friend_record.hpp"
#include "net_log.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/net/connections.hpp"
#include "talvex/net/kept_ports.hpp"
#include "talvex/net/transport.hpp"

namespace talvex::net {
namespace {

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

// How long a dial waits for a relay client that is still connecting, as the endpoint's connect()
// does: a dial that went out longer ago than this while the client was not connected has given
// up on the relay.
inline constexpr std::chrono::seconds kRelayConnectWait{2};

// A peer that is not a friend: its session (a request, until the user answers), when it was
// last told that its request was declined, and its address, should it become a friend.
struct StrangerRecord {
  std::optional<SessionRecord> session;
  std::optional<Clock::time_point> told_declined;
  std::optional<p2p::EndpointAddr> addr;
};

class EndpointTask {
 public:
  EndpointTask(EndpointTaskInputs in, p2p::Endpoint endpoint, asio::any_io_executor ex, Sender<OwnedTaskEnded> owned)
      : in_(std::move(in)), endpoint_(std::move(endpoint)), ex_(std::move(ex)), owned_(std::move(owned)),
        own_id_(endpoint_.id()), rng_(std::random_device{}()), relays_{relay_map()},
        timers_{in_.settings.initial_backoff, in_.settings.max_backoff, in_.settings.session_race_window,
                in_.settings.ask_again_first, in_.settings.ask_again_longest, kRelayConnectWait} {
    for (const auto& id : in_.friends) {
      if (id != own_id_) friends_.try_emplace(id);
    }
    const auto now = Clock::now();
    for (const auto& q : in_.queued) {
      if (auto it = friends_.find(q.to); it != friends_.end()) apply(it->second, fev::ChatSent{q.msg_id}, now, timers_);
    }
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

    // Every friend is dialled at once: none has a dial state yet.
    replan();
    while (auto item = co_await loop_rx.recv()) {
      const auto next = handle(std::move(*item));
      if (next == After::End) break;
      if (next == After::Replan) replan();
      co_await wait_for_room(in_.events, kQueueRoom);
    }
    due_->stop();
  }

 private:
  // What the loop does after an item: look at what is due, not (nothing due can have changed),
  // or end.
  enum class After { Replan, Quiet, End };

  After handle(LoopInput item) {
    return std::visit(
        [this](auto&& v) -> After {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Tick>) {
            armed_ = DueTimer::kNever;  // the timer waits for a new deadline once it has come
            return After::Replan;
          } else if constexpr (std::is_same_v<T, CommandItem>) {
            if (!v.command) return After::End;
            return handle_command(std::move(*v.command));
          } else if constexpr (std::is_same_v<T, OwnAddrItem>) {
            own_addr_changed(std::move(v.direct));
            relay_changed(v.relay_up);
            return After::Replan;
          } else if constexpr (std::is_same_v<T, AcceptItem>) {
            if (!v.incoming) return After::End;
            asio::co_spawn(ex_, route_connection(std::move(*v.incoming), in_.events, sessions_tx_,
                                                 in_.profile, in_.seeder, limits_),
                           asio::detached);
            return After::Quiet;
          } else {
            return handle_session_event(std::move(v));
          }
        },
        std::move(item));
  }

  // Does what is due and wakes when something next falls due.
  void replan() {
    const auto now = Clock::now();
    give_back_->give_back_if_due(now);
    const auto due = plan(friends_, relays_, now);
    for (const auto& d : due.dials) {
      auto& f = friends_.at(d.id);
      start_attempt(d.id, f, peer_dial_addr(d.id, f.addr), d.beside);
      // The address its session ran to, which its record may not list (a translated one): tried
      // on its own besides, direct only (the relay is the other dial's).
      if (d.also) {
        p2p::EndpointAddr to;
        to.id = d.id;
        to.direct_addrs = {*d.also};
        start_attempt(d.id, f, std::move(to), true);
      }
    }
    for (const auto& id : due.gone) {
      in_.events.send(ev::PeerGone{id});
      friends_.at(id).held.reset();
    }
    for (const auto& id : due.asks) {
      auto& f = friends_.at(id);
      f.session->queue.send(own_hello());
      asked_again(f, now, timers_);
    }
    if (due.want != wanted_) {
      wanted_ = due.want;
      endpoint_.want_relays(wanted_);
    }
    if (!due.check.empty()) endpoint_.check_relays(due.check);
    if (due.rouse) endpoint_.rouse_relays();
    for (const auto& id : due.owed) settled(friends_.at(id));
    if (const auto at = std::min(next_deadline(friends_), give_back_->due()); at != armed_) {
      armed_ = at;
      due_->set(at);
    }
  }

  // A dial to `to`, in place of any still under way to the friend; one that still fits may go on
  // beside it (whichever lands first is the session).
  void start_attempt(const EndpointId& id, FriendRecord& f, p2p::EndpointAddr to, bool keep_previous) {
    auto ticket = std::make_shared<DialTicket>();
    ticket->attempt = ++attempts_;
    if (keep_previous && f.flight) ticket->landed = f.flight->ticket->landed;
    if (!keep_previous) drop_dial(f);
    const auto now = Clock::now();
    dial_started(f, now, timers_);
    ticket->failure_logged = f.unreached->logged;
    f.flight = Flight{ticket, to, relay_up_ ? Clock::time_point{} : now};
    asio::co_spawn(ex_, connect_peer(endpoint_, id, std::move(to), in_.profile, sessions_tx_, limits_, std::move(ticket)),
                   asio::detached);
  }

  // Whether a dial under way tries only ways to the friend that its address still lists.
  static bool dial_still_fits(const FriendRecord& f, const p2p::EndpointAddr& now) {
    if (!f.flight) return false;
    const auto& to = f.flight->to;
    return std::includes(now.direct_addrs.begin(), now.direct_addrs.end(), to.direct_addrs.begin(),
                         to.direct_addrs.end()) &&
           std::includes(now.relay_urls.begin(), now.relay_urls.end(), to.relay_urls.begin(), to.relay_urls.end());
  }

  // The dial under way to the friend, if any, is no longer waited for.
  static void drop_dial(FriendRecord& f) {
    if (!f.flight) return;
    f.flight->ticket->dropped = true;
    f.flight.reset();
    if (f.dial) f.dial->dialing = false;
  }

  // A session this device accepted runs to an address of ours that the peer dialled; when one of
  // ours goes, that path may be gone with it, and only a dial from here can move it. Each such
  // friend is dialled at once, and again on the backoff and whenever an address comes, until a new
  // session replaces the old one.
  void own_addr_changed(std::set<asio::ip::udp::endpoint> direct) {
    const bool lost = std::any_of(own_direct_.begin(), own_direct_.end(), [&](const auto& a) { return !direct.count(a); });
    const bool gained = std::any_of(direct.begin(), direct.end(), [&](const auto& a) { return !own_direct_.count(a); });
    own_direct_ = std::move(direct);
    const auto now = Clock::now();
    if (lost) {
      for (auto& [id, f] : friends_) apply(f, fev::OwnAddressLost{}, now, timers_);
    }
    if (!lost && !gained) return;
    // A dial under way may have gone out from the address that went: each goes again.
    for (auto& [id, f] : friends_) {
      if (!f.moved) continue;
      apply(f, fev::DialNow{false}, now, timers_);
      if (!f.session) continue;
      const auto remote = f.session->connection.remote_address();
      if (!through_relay(remote) && !peer_dial_addr(id, f.addr).direct_addrs.count(remote)) f.owed_also = remote;
    }
  }

  // Once the home relay's client connects again, every friend waiting for a dial is dialled at
  // once through it, rather than after its backoff.
  void relay_changed(bool up) {
    const bool back = up && !relay_up_;
    relay_up_ = up;
    if (!back) return;
    const auto now = Clock::now();
    for (auto& [id, f] : friends_) apply(f, fev::RelayBack{}, now, timers_);
  }

  // The friend's record, made now if it is new; a stranger's session and address go into it.
  FriendRecord& befriend(const EndpointId& id) {
    auto [it, made] = friends_.try_emplace(id);
    if (made) {
      if (auto s = strangers_.find(id); s != strangers_.end()) {
        it->second.session = std::move(s->second.session);
        it->second.addr = std::move(s->second.addr);
        strangers_.erase(s);
      }
    }
    return it->second;
  }

  // Marks a live session accepted. When it was not before, the controller learns the peer is
  // online and the peer gets our Hello again, so it re-sends what it queued for us.
  void accept_live_session(const EndpointId& id, FriendRecord& f) {
    if (!f.session || f.session->accepted) return;
    f.session->accepted = true;
    f.session->awaiting_resend = true;
    in_.events.send(ev::PeerHello{id, "", f.session->number});
    f.session->queue.send(own_hello());
    apply(f, fev::Greeted{}, Clock::now(), timers_);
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

  FriendRecord* friend_of(const EndpointId& id) {
    auto it = friends_.find(id);
    return it == friends_.end() ? nullptr : &it->second;
  }

  // The session with the peer, a friend's or a stranger's.
  std::optional<SessionRecord>* session_slot(const EndpointId& id) {
    if (auto* f = friend_of(id)) return &f->session;
    if (auto it = strangers_.find(id); it != strangers_.end()) return &it->second.session;
    return nullptr;
  }

  After handle_command(NetCommand command) {
    return std::visit(
        [this](auto&& c) -> After {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, cmd::SetName>) {
            in_.profile.name = c.name;
            for (auto& [id, f] : friends_) {
              if (f.session) f.session->queue.send(own_hello());
            }
            for (auto& [id, s] : strangers_) {
              if (s.session) s.session->queue.send(own_hello());
            }
            return After::Quiet;
          } else if constexpr (std::is_same_v<T, cmd::AddFriend>) {
            if (c.id == own_id_) return After::Quiet;
            auto& f = befriend(c.id);
            f.declined = false;
            if (f.session) {
              accept_live_session(c.id, f);
            } else {
              apply(f, fev::DialNow{false}, Clock::now(), timers_);
            }
            return After::Replan;
          } else if constexpr (std::is_same_v<T, cmd::AcceptFriend>) {
            if (c.id == own_id_) return After::Quiet;
            // Without a session, the plan dials it.
            accept_live_session(c.id, befriend(c.id));
            return After::Replan;
          } else if constexpr (std::is_same_v<T, cmd::CloseSession>) {
            // Closed with the code that tells the peer's program to ask no more.
            if (auto* f = friend_of(c.id)) {
              if (f->session) f->session->connection.close(kRequestDeclined, "friend request declined");
              f->session.reset();
              return After::Replan;
            }
            // An older program dials again at once and never stops asking: told as often as
            // this one asks at its slowest, not at each of its hellos.
            const auto now = Clock::now();
            auto& s = strangers_[c.id];
            if (c.declined_before && s.told_declined && now - *s.told_declined < in_.settings.ask_again_longest) {
              return After::Quiet;
            }
            s.told_declined = now;
            if (s.session) s.session->connection.close(kRequestDeclined, "friend request declined");
            s.session.reset();
            return After::Quiet;
          } else if constexpr (std::is_same_v<T, cmd::RemoveFriend>) {
            if (auto* f = friend_of(c.id)) {
              drop_dial(*f);
              friends_.erase(c.id);
            }
            strangers_.erase(c.id);
            return After::Replan;
          } else if constexpr (std::is_same_v<T, cmd::Send>) {
            auto* f = friend_of(c.to);
            if (!f) return After::Quiet;  // a stranger's session is never accepted
            if (const auto* chat = std::get_if<msg::Chat>(&c.msg)) apply(*f, fev::ChatSent{chat->msg_id}, Clock::now(), timers_);
            if (f->session && f->session->accepted) {
              put_on_session(*f->session, std::move(c.msg));
            } else if (f->held && f->held->accepted && f->held->held.size() < kHeldMessagesLimit) {
              f->held->held.push_back(std::move(c.msg));
            }
            return f->session ? After::Quiet : After::Replan;
          } else if constexpr (std::is_same_v<T, cmd::Withdraw>) {
            if (auto* f = friend_of(c.to)) apply(*f, fev::Withdrawn{c.msg_id}, Clock::now(), timers_);
            return After::Replan;
          } else if constexpr (std::is_same_v<T, cmd::SetPeerAddr>) {
            // A live connection to the friend learns it too: one on a relay checks the direct
            // addresses new in it.
            endpoint_.update_peer(c.address);
            auto* f = friend_of(c.id);
            if (!f) {
              strangers_[c.id].addr = std::move(c.address);
              return After::Quiet;
            }
            const bool newer = !f->addr || *f->addr != c.address;
            f->addr = std::move(c.address);
            // A friend we are trying to reach is tried at its newer address at once, rather than
            // after a dial to a way it no longer lists has run out its time, or after the backoff.
            if (newer && wants_dial(*f)) {
              const bool fits = dial_still_fits(*f, peer_dial_addr(c.id, f->addr));
              apply(*f, fev::DialNow{fits}, Clock::now(), timers_);
            }
            return After::Replan;
          } else if constexpr (std::is_same_v<T, cmd::PublishAddr>) {
            if (in_.publish_addr) {
              auto publish = in_.publish_addr(endpoint_, std::move(c.record));
              asio::co_spawn(ex_, owned_by_run(std::move(publish), owned_), asio::detached);
            }
            return After::Quiet;
          } else if constexpr (std::is_same_v<T, cmd::ResendDone>) {
            // An answer to an earlier session's hello says nothing about this one.
            auto* f = friend_of(c.id);
            if (f && f->session && f->session->number == c.session && f->session->awaiting_resend) {
              release_waiting(*f->session);
            }
            return After::Quiet;
          }
        },
        std::move(command));
  }

  void send_hello_events(const EndpointId& peer, std::uint64_t session, const std::string& name,
                         const std::string& text, const std::optional<Id32>& key) {
    in_.events.send(ev::PeerHello{peer, name, session});
    in_.events.send(ev::PeerVersion{peer, text, key});
  }

  After handle_session_event(SessionEvent event) {
    return std::visit(
        [this](auto&& e) -> After {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, sev::Opened>) {
            opened(std::move(e));
            return After::Replan;
          } else if constexpr (std::is_same_v<T, sev::Hello>) {
            hello(e);
            return After::Replan;
          } else if constexpr (std::is_same_v<T, sev::Notice>) {
            auto* f = accepted_friend(e.from);
            if (!f) return After::Quiet;
            apply(*f, fev::HeardFrom{}, Clock::now(), timers_);
            in_.events.send(ev::PeerVersion{e.from, e.text, e.key});
            return After::Replan;
          } else if constexpr (std::is_same_v<T, sev::Message>) {
            // In the order the reader read them, after the Hello that may have accepted the session.
            auto* f = accepted_friend(e.from);
            if (!f) return After::Quiet;
            // A friend with a session waits on nothing: what is due stays as it was, but for an
            // ask of ours that is over, which the next plan lets go of.
            const auto now = Clock::now();
            apply(*f, fev::HeardFrom{}, now, timers_);
            if (const auto* ack = std::get_if<msg::Ack>(&e.msg)) apply(*f, fev::Acked{ack->msg_id}, now, timers_);
            in_.events.send(ev::Incoming{std::move(e.msg), e.from, std::move(e.credit)});
            return After::Quiet;
          } else if constexpr (std::is_same_v<T, sev::Ended>) {
            ended(e);
            return After::Replan;
          } else if constexpr (std::is_same_v<T, sev::DialFailed>) {
            auto* f = friend_of(e.peer);
            if (!f) return After::Quiet;
            std::uniform_real_distribution<double> spread(0.75, 1.25);
            apply(*f, fev::DialFailed{e.attempt, e.absent, spread(rng_)}, Clock::now(), timers_);
            return After::Replan;
          }
        },
        std::move(event));
  }

  void opened(sev::Opened e) {
    if (e.peer == own_id_) return;
    auto* f = friend_of(e.peer);
    // The friend reached us on its own with the session both sides keep of two crossed dials: a
    // dial still under way to it is pointless. (Of the other kind, our dial is the one the peer
    // keeps, should it land within the race window.)
    if (f && e.dialled) {
      f->flight.reset();
      if (f->dial) f->dial->dialing = false;
    } else if (f && e.peer < own_id_) {
      drop_dial(*f);
    }
    auto& slot = f ? f->session : strangers_[e.peer].session;
    // Two sessions within the race window are crossed dials: both sides keep the one the lower id
    // dialled and release the other (the first, when both came the same way). A later one means
    // the peer has lost the first (it restarted, or its path died before our idle timer noticed):
    // the first is released instead, so the peer is not shut out until that timer runs out.
    const auto now = Clock::now();
    const bool preferred = e.dialled == (own_id_ < e.peer);
    bool accepted = false;
    if (slot) {
      // Within the window the same rule holds on both sides, though an address of ours went: the
      // peer cannot know it did, and a side that kept the one it dialled while the peer closed it
      // would lose both sessions. Closed, not left for the peer to release.
      const auto race_end = slot->opened_at + in_.settings.session_race_window;
      if (now < race_end && (slot->preferred || !preferred)) {
        e.connection.close(0, "the other of two crossed dials is kept");
        // A session accepted before an address of ours went is replaced by the next dial, which
        // lands past the window on both sides.
        if (f && f->moved && f->dial) f->dial->next_attempt = std::max(f->dial->next_attempt, race_end);
        return;
      }
      // The same peer proved its key on both, so the replacement keeps the acceptance.
      accepted = slot->accepted;
    } else if (f && f->held) {
      accepted = f->held->accepted;
    }
    SessionRecord record;
    // What waited for the session replaced never went out: it waits on for this one.
    if (slot && slot->awaiting_resend) record.waiting = std::move(slot->waiting);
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
    if (!f) {
      slot = std::move(record);
      return;
    }
    std::vector<PeerMessage> held;
    if (f->held) held = std::move(f->held->held);
    if (f->unreached && f->unreached->logged->load()) {
      net_log()->info("reached {} again after {} failed dials", codec::hex_encode(e.peer), f->unreached->failed);
    }
    // What was queued goes on this session (the controller's resend), followed as sent.
    apply(*f, fev::Opened{std::move(record)}, now, timers_);
    for (auto& m : held) put_on_session(*f->session, std::move(m));
  }

  void hello(const sev::Hello& e) {
    // A hello on a session let go (the loser of crossed dials) is no news of the one kept.
    auto* slot = session_slot(e.from);
    if (!slot || !*slot || (*slot)->number != e.number) return;
    auto& record = **slot;
    if (auto* f = friend_of(e.from)) {
      if (!record.accepted) {
        record.accepted = true;
        record.awaiting_resend = true;
      }
      send_hello_events(e.from, record.number, e.name, e.text, e.key);
      apply(*f, fev::Greeted{}, Clock::now(), timers_);
      return;
    }
    const auto now = Clock::now();
    if (record.first_asked == Clock::time_point{}) record.first_asked = now;
    const bool patient = now - record.first_asked >= in_.settings.requests.patience;
    if (requests_.admit(e.from, record.source, now, patient)) in_.events.send(ev::ContactRequest{e.from, e.name});
  }

  void ended(const sev::Ended& e) {
    // Each of its tasks, a session let go of (replaced, declined, removed) too: what they held is
    // freed once the last has ended.
    give_back_->session_ended(Clock::now());
    auto* f = friend_of(e.peer);
    if (!f) {
      // A stranger's session: no session comes in place of it.
      auto it = strangers_.find(e.peer);
      if (it == strangers_.end() || !it->second.session || it->second.session->number != e.number) return;
      in_.events.send(ev::PeerGone{e.peer});
      it->second.session.reset();
      if (!it->second.told_declined && !it->second.addr) strangers_.erase(it);
      return;
    }
    // Spread, so that two friends who lost each other at once do not redial in step.
    std::uniform_real_distribution<double> spread(0.75, 1.25);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double, std::milli>(in_.settings.redial_after_end.count() * spread(rng_)));
    // Where its chat ran at the end, while the session is still there to ask.
    const bool relayed = f->session && f->session->number == e.number && through_relay(f->session->connection.remote_address());
    if (apply(*f, fev::Ended{e.number, e.offline, e.declined, wait, relayed}, Clock::now(), timers_)) {
      in_.events.send(ev::PeerGone{e.peer});
    }
  }

  // A released session still delivers what the peer wrote on it before it switched: the peer
  // is the one that proved its key on it, and it is accepted on the session kept.
  FriendRecord* accepted_friend(const EndpointId& peer) {
    auto* f = friend_of(peer);
    return f && f->session && f->session->accepted ? f : nullptr;
  }

  EndpointTaskInputs in_;
  p2p::Endpoint endpoint_;
  asio::any_io_executor ex_;
  Sender<OwnedTaskEnded> owned_;
  EndpointId own_id_;
  std::mt19937_64 rng_;
  const RelayFacts relays_;
  const FriendTimers timers_;
  SessionEventSender sessions_tx_;
  Friends friends_;
  std::map<EndpointId, StrangerRecord> strangers_;
  RequestGate requests_{in_.settings.requests};
  const ReadLimits limits_{in_.store_room,
                           in_.budgets ? in_.budgets : std::make_shared<PeerBudgets>(in_.settings.budget)};
  const std::shared_ptr<MemoryGiveBack> give_back_ =
      in_.give_back ? in_.give_back : std::make_shared<MemoryGiveBack>(in_.settings.give_back);
  std::set<asio::ip::udp::endpoint> own_direct_;
  std::uint64_t attempts_ = 0;
  std::shared_ptr<DueTimer> due_;
  Clock::time_point armed_ = DueTimer::kNever;  // what due_ was set to last
  std::set<std::string> wanted_;                // the relays the endpoint was last told friends wait on
  bool relay_up_ = false;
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
