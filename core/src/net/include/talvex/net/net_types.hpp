#pragma once
// The command queue from the controller to the endpoint task and the events back. Both
// live only inside the process; they are never encoded.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "talvex/net/channel.hpp"
#include "talvex/net/peer_message.hpp"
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
}  // namespace cmd

using NetCommand = std::variant<cmd::SetName, cmd::AddFriend, cmd::AcceptFriend, cmd::CloseSession,
                                cmd::RemoveFriend, cmd::Send, cmd::SetPeerAddr, cmd::PublishAddr,
                                cmd::ResendDone>;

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

// The bound endpoint, published for the rest of the program while the endpoint task runs.
struct EndpointSlot {
  std::mutex mutex;
  std::optional<p2p::Endpoint> endpoint;

  void put(p2p::Endpoint e) {
    std::lock_guard lock(mutex);
    endpoint = std::move(e);
  }
  void clear() {
    std::lock_guard lock(mutex);
    endpoint.reset();
  }
  std::optional<p2p::Endpoint> get() {
    std::lock_guard lock(mutex);
    return endpoint;
  }
};

}  // namespace talvex::net
