/*
 * Builds the state the app's parts share, one separate holder per value, so that using one does
 * not hold up the others. Apart from the store, the values start empty or zero and are filled in
 * as an account comes up. The two helpers cope with that empty state.
 */
#include "talvex/app/shared_state.hpp"

namespace talvex::app {
namespace {

template <class T>
Shared<T> make_shared_value(T value = T{}) {
  return std::make_shared<Locked<T>>(std::move(value));
}

}  // namespace

SharedState SharedState::create(storage::Connection db) {
  SharedState s;
  // The UI thread commits to it: the log's checkpoints, which sync the files, run elsewhere.
  db.checkpoint_in_background();
  // db is moved from here on, so settings on it have to be made before.
  s.db = make_shared_value(std::move(db));
  s.at_rest_key = make_shared_value<std::optional<storage::AtRestKey>>();
  s.pending_secret = make_shared_value<std::optional<storage::IdentityKey>>();
  s.contact_order = make_shared_value<std::vector<EndpointId>>();
  s.connected_peers = make_shared_value<std::set<EndpointId>>();
  s.open_chat = make_shared_value<std::optional<EndpointId>>();
  s.my_id = make_shared_value<std::optional<EndpointId>>();
  s.identity_key = make_shared_value<std::optional<storage::IdentityKey>>();
  s.net_tx = make_shared_value<std::optional<net::NetCommandSender>>();
  s.endpoint_slot = std::make_shared<net::EndpointSlot>();
  s.peer_versions = make_shared_value<std::map<EndpointId, std::string>>();
  s.addr_map = make_shared_value<records::AddrMap>();
  s.my_net_info = make_shared_value<std::optional<p2p::EndpointAddr>>();
  s.has_direct_addr = make_shared_value<std::uint32_t>(0);
  s.addr_publish_tx = make_shared_value<std::optional<net::Sender<PublishWake>>>();
  return s;
}

void SharedState::send_net(net::NetCommand command) const {
  net_tx->with([&](std::optional<net::NetCommandSender>& tx) {
    // Without a sender the command is dropped and the caller is not told.
    if (tx) tx->send(std::move(command));
  });
}

std::optional<EndpointId> SharedState::own_id() const {
  // my_id wins when set; otherwise the public key of the loaded identity answers, and with neither
  // the result is empty.
  if (auto id = my_id->get()) return id;
  return identity_key->with([](std::optional<storage::IdentityKey>& key) -> std::optional<EndpointId> {
    if (!key) return std::nullopt;
    return key->public_key();
  });
}

}  // namespace talvex::app
