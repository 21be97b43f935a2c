#pragma once
// The command queue from the controller to the endpoint task and the events back. Both
// live only inside the process; they are never encoded.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "talvex/net/channel.hpp"
#include "talvex/net/peer_message.hpp"
#include "talvex/net/session_credit.hpp"
#include "talvex/p2p/connection.hpp"
#include "talvex/p2p/endpoint.hpp"
#include "talvex/p2p/endpoint_addr.hpp"
#include "talvex/records/envelope.hpp"

namespace talvex::net {

using p2p::EndpointAddr;
using p2p::EndpointId;

namespace cmd {
struct SetName {
  std::string name;
};
struct AddFriend {
  EndpointId id;
};
struct AcceptFriend {
  EndpointId id;
};
struct CloseSession {
  EndpointId id;
  // The user declined the key's request before, and it asks again: closed only if it was not
  // told so within the slowest asking interval, so that a program which dials again at once is
  // not told at each of its hellos.
  bool declined_before = false;
};
struct RemoveFriend {
  EndpointId id;
};
struct Send {
  EndpointId to;
  PeerMessage msg;
};
struct SetPeerAddr {
  EndpointId id;
  EndpointAddr address;
};
struct PublishAddr {
  records::SignedAddr record;
};
// The answer to a PeerHello: every message still queued for `id` has been put on this queue
// before it. Until then the session it names passes nothing on, so that what waited since
// before that session goes first.
struct ResendDone {
  EndpointId id;
  std::uint64_t session = 0;
};
// A chat to `to` that waits no more: it was deleted before the friend acknowledged it.
struct Withdraw {
  EndpointId to;
  std::uint64_t msg_id = 0;
};
}  // namespace cmd

using NetCommand = std::variant<cmd::SetName, cmd::AddFriend, cmd::AcceptFriend, cmd::CloseSession,
                                cmd::RemoveFriend, cmd::Send, cmd::SetPeerAddr, cmd::PublishAddr,
                                cmd::ResendDone, cmd::Withdraw>;

namespace ev {
struct EndpointReady {
  EndpointId id;
};
struct NetStatus {
  EndpointAddr address;
};
struct PeerHello {
  EndpointId id;
  std::string name;
  // The session that greeted; cmd::ResendDone names it back.
  std::uint64_t session = 0;
};
struct PeerGone {
  EndpointId id;
};
struct ContactRequest {
  EndpointId id;
  std::string claimed_name;
};
struct Incoming {
  PeerMessage msg;
  EndpointId from;
  Credit credit;  // the sending session's, back once the controller is done with it
};
struct PeerVersion {
  EndpointId id;
  std::string version;
  std::optional<Id32> key;
};
struct NetError {
  std::string message;
};
}  // namespace ev

using NetEvent = std::variant<ev::EndpointReady, ev::NetStatus, ev::PeerHello, ev::PeerGone,
                              ev::ContactRequest, ev::Incoming, ev::PeerVersion, ev::NetError>;

using NetCommandSender = Sender<NetCommand>;
using NetEventSender = Sender<NetEvent>;

// An update-protocol connection handed to the in-process seeder, with the caller's id.
struct SeederConnection {
  p2p::Connection connection;
  EndpointId remote;
};
using SeederSender = Sender<SeederConnection>;

// The end of a run of the endpoint task: only the close of the channel matters.
struct RunEnded {};

// A run's place in the line of runs with one identity. A run binds its endpoint only once the
// run before has closed its own: the relay keeps only the newer of two logins with one id, and
// an endpoint still closing would log in again and again, each time taking the newer's place.
struct EndpointTurn {
  Receiver<RunEnded> previous;  // yields none once the run before has ended (none before: at once)
  Sender<RunEnded> mine;        // dropped once this run's endpoint has closed
  std::uint64_t run = 0;        // its number in the line, from 1 (0: a run outside the line)
};

// The bound endpoint, published for the rest of the program while the endpoint task runs, and
// the line of runs.
struct EndpointSlot {
  std::mutex mutex;
  std::optional<p2p::Endpoint> endpoint;
  Receiver<RunEnded> last_run_ended;
  std::uint64_t runs_begun = 0;
  std::uint64_t runs_ended = 0;  // the runs up to this number may publish no endpoint

  // Refused for a run already ended: its endpoint came up after the session it was for.
  void put(std::uint64_t run, p2p::Endpoint e) {
    std::lock_guard lock(mutex);
    if (run != 0 && run <= runs_ended) return;
    endpoint = std::move(e);
  }
  // Ends every run begun so far, as a sign-out does: the endpoint they published, taken off the
  // slot; one that comes up later is not published.
  std::optional<p2p::Endpoint> end_runs() {
    std::lock_guard lock(mutex);
    runs_ended = runs_begun;
    return std::exchange(endpoint, std::nullopt);
  }
  // A run a sign-out (or the network's stop) has ended: what it still reports is stale.
  bool ended(std::uint64_t run) {
    std::lock_guard lock(mutex);
    return run != 0 && run <= runs_ended;
  }
  void clear() {
    std::lock_guard lock(mutex);
    endpoint.reset();
  }
  std::optional<p2p::Endpoint> get() {
    std::lock_guard lock(mutex);
    return endpoint;
  }
  // The turn of the next run, after the run of the turn taken last.
  EndpointTurn next_turn() {
    auto [mine, ended] = make_channel<RunEnded>();
    std::lock_guard lock(mutex);
    return EndpointTurn{std::exchange(last_run_ended, std::move(ended)), std::move(mine), ++runs_begun};
  }
  // The end of the last run, which follows the ends of those before it; for one waiter.
  Receiver<RunEnded> take_last_run_end() {
    std::lock_guard lock(mutex);
    return std::exchange(last_run_ended, Receiver<RunEnded>());
  }
};

}  // namespace talvex::net
