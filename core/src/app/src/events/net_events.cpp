/*
 * Applies events from the network layer to the shared state, the window and the database. A batch
 * is handled in order, each event going through one visitor. Incoming messages that must be stored
 * become store jobs, handed to the store writer through ModelUpdates, while address messages are
 * merged or answered directly. Names announced in a batch are written here, under one transaction
 * where it can be opened. A peer's hello or a change in the own address also wakes the address
 * publisher.
 */
#include "talvex/app/events/net_events.hpp"

#include <algorithm>
#include <utility>

#include "talvex/app/events/addr_merge.hpp"
#include "talvex/app/events/open_transaction.hpp"
#include "talvex/app/events/store_writer.hpp"
#include "talvex/app/events/model_updates.hpp"
#include "talvex/app/events/models.hpp"
#include "talvex/app/invite_handoff.hpp"
#include "talvex/app/log_failure.hpp"
#include "talvex/app/qt_text.hpp"
#include "talvex/discovery/reach.hpp"
#include "talvex/log.hpp"
#include "talvex/log_limit.hpp"
#include "talvex/overload.hpp"
#include "talvex/records/keys.hpp"
#include "talvex/records/seal.hpp"
#include "talvex/storage/endpoint_id.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/messages.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {
namespace {

// Most records sent in answer to one digest.
constexpr std::size_t kDigestAnswerMax = 32;

void on_net_status(SharedState& shared, p2p::EndpointAddr address) {
  // Read before the address is moved into the shared state below.
  const std::uint32_t global = discovery::has_direct_addr_flag(address);
  const bool changed = shared.my_net_info->with([&](std::optional<p2p::EndpointAddr>& stored) {
    const bool differs = !stored || stored->id != address.id ||
                         stored->relay_urls != address.relay_urls ||
                         stored->direct_addrs != address.direct_addrs;
    stored = std::move(address);
    return differs;
  });
  shared.has_direct_addr->set(global);
  // A status that repeats the known address wakes nobody. The wake comes after the new address is
  // stored, so a publisher that reads it then finds the new one.
  if (changed) wake_addr_publisher(shared);
}

void on_peer_hello(ui::AppState& state, SharedState& shared, const net::ev::PeerHello& hello) {
  shared.connected_peers->with([&](std::set<EndpointId>& peers) { peers.insert(hello.id); });
  // An empty name leaves the stored one untouched. A failed write is only logged, and the rest of
  // the hello still runs.
  if (!hello.name.empty()) {
    const auto kept =
        shared.db->with([&](storage::Connection& db) { return storage::set_announced_name(db, hello.id, hello.name); });
    log_failure_limited(kept, "store the name a peer announced", storage::endpoint_id_text(hello.id));
  }
  // The session holds back what is sent to it until this answer: the queued messages, oldest
  // first, then word that they are all on the way, so nothing newer overtakes them. The store
  // writer reads and sends them in turn with the own messages it writes and sends.
  ModelUpdates::of(state, shared).write(store_job::Resend{hello.id, hello.session});
  wake_addr_publisher(shared);
  ModelUpdates::of(state, shared).contact_changed(hello.id);
  refresh_chat_presence(state, shared);
}

// A record can carry two addresses, a plain signed one and a sealed one. The plain one is merged
// first and stands even if the sealed one is absent or cannot be opened.
void on_addr_record(SharedState& shared, const EndpointId& from, net::msg::AddrRecord record) {
  merge_addr_record(shared, records::SignedAddr{std::move(record.body_bytes), std::move(record.sig)}, from, true);
  if (!record.sealed) return;
  // Opening the sealed part needs the seed of the own identity key, so without a key it is skipped
  // silently.
  auto key = shared.identity_key->get();
  if (!key) return;
  auto opened = records::open_sealed_addr(key->seed(), from, *record.sealed);
  if (!opened) {
    const auto who = storage::endpoint_id_text(from);
    log::limited(log::get("talvex_core"), spdlog::level::debug, "unseal AddrAnnounce from", who,
                 "unseal AddrAnnounce from {}: {}", who, opened.error().full());
    return;
  }
  merge_addr_record(shared, std::move(*opened), from, true);
}

void on_incoming(ui::AppState& state, SharedState& shared, net::ev::Incoming incoming) {
  const EndpointId from = incoming.from;
  // store_job_of moves content out only when it returns a job, so a message that falls through to
  // the visitor below is still whole.
  if (auto job = store_job_of(incoming)) {
    ModelUpdates::of(state, shared).write(std::move(*job));
    return;
  }
  std::visit(Overload{
                 [&](net::msg::AddrRecord& m) { on_addr_record(shared, from, std::move(m)); },
                 [&](net::msg::AddrRecords& m) {
                   // These records are merged without naming a source peer, unlike a single
                   // AddrRecord, which is merged under its sender.
                   for (auto& r : m.records) merge_addr_record(shared, std::move(r), std::nullopt, true);
                 },
                 [&](net::msg::AddrQuery& m) { answer_addr_query(shared, from, m.id); },
                 [&](net::msg::AddrDigest& m) { answer_addr_digest(shared, from, m.ids, m.seqs); },
                 [](auto&) {},
             },
             incoming.msg);
}

void handle_one(const WindowRef& window, ui::AppState& state, net::NetEvent event, SharedState& shared) {
  std::visit(Overload{
                 [&](net::ev::EndpointReady& e) {
                   // The own id is in place, in the shared state and in the window, before a
                   // pending invite is taken up.
                   shared.my_id->set(e.id);
                   state.set_own_endpoint_id(qs(storage::endpoint_id_text(e.id)));
                   take_pending_invite(window);
                 },
                 [&](net::ev::NetStatus& e) { on_net_status(shared, std::move(e.address)); },
                 [&](net::ev::PeerHello& e) { on_peer_hello(state, shared, e); },
                 [&](net::ev::PeerGone& e) {
                   // The peer leaves the set before refresh_chat_presence reads it; the other way
                   // round, an open chat would go on showing the peer as connected.
                   shared.connected_peers->with([&](std::set<EndpointId>& peers) { peers.erase(e.id); });
                   shared.peer_versions->with([&](std::map<EndpointId, std::string>& v) { v.erase(e.id); });
                   ModelUpdates::of(state, shared).contact_changed(e.id);
                   refresh_chat_presence(state, shared);
                 },
                 [&](net::ev::ContactRequest& e) {
                   ModelUpdates::of(state, shared).write(store_job::Request{e.id, std::move(e.claimed_name)});
                 },
                 [&](net::ev::Incoming& e) { on_incoming(state, shared, std::move(e)); },
                 [&](net::ev::PeerVersion& e) {
                   shared.peer_versions->with(
                       [&](std::map<EndpointId, std::string>& v) { v[e.id] = std::move(e.version); });
                 },
                 [&](net::ev::NetError& e) { log::get("talvex_core")->warn("net error: {}", e.message); },
             },
             event);
}

}  // namespace

void handle_net_events(const WindowRef& window, ui::AppState& state, std::vector<net::NetEvent> events,
                       SharedState& shared) {
  // Done before the loop, so ModelUpdates has the window by the time the handlers call it.
  ModelUpdates::of(state, shared).use_window(window);
  // One transaction for the names announced here, taken only when there are some: the store
  // writer's batches need the same lock. A failure to open it leaves each write its own.
  const bool writes = std::any_of(events.begin(), events.end(), [](const net::NetEvent& e) {
    // The same condition under which on_peer_hello writes a name; the two must stay in step, or
    // names would be written outside the transaction. It runs before the loop moves the events
    // away.
    const auto* hello = std::get_if<net::ev::PeerHello>(&e);
    return hello && !hello->name.empty();
  });
  const bool in_transaction = writes && shared.db->with(begin_unless_open);
  for (auto& event : events) handle_one(window, state, std::move(event), shared);
  // Commits only what was begun here. If the commit fails, the error is logged, but changes the
  // events already made to the shared state and the window remain.
  if (in_transaction) {
    auto committed = shared.db->with(
        [](storage::Connection& db) { return commit_or_roll_back(db, "the batch of net events"); });
    if (!committed) {
      log::limited(log::get("talvex_core"), spdlog::level::err, "store the batch of net events", "",
                   "store the batch of net events: {}", committed.error().full());
    }
  }
}

// Gives the job for a message that the store writer must handle, or nullopt for other kinds. On a
// match the credit, and the body where there is one, move out of the argument into the job, so the
// caller must not use that message afterwards. On nullopt the argument is unchanged.
std::optional<StoreJob> store_job_of(net::ev::Incoming& incoming) {
  const EndpointId& from = incoming.from;
  net::Credit& credit = incoming.credit;
  return std::visit(Overload{
                        [&](net::msg::LegacyText& m) -> std::optional<StoreJob> {
                          // A LegacyText job gets message id 0 and is never silent.
                          return store_job::Incoming{from, m.ts, std::move(m.body), 0, false, std::move(credit)};
                        },
                        [&](net::msg::Chat& m) -> std::optional<StoreJob> {
                          return store_job::Incoming{from, m.ts, std::move(m.body), m.msg_id, m.silent, std::move(credit)};
                        },
                        [&](net::msg::Ack& m) -> std::optional<StoreJob> { return store_job::Ack{from, m.msg_id, std::move(credit)}; },
                        [&](net::msg::DeleteMessage& m) -> std::optional<StoreJob> {
                          return store_job::PeerDelete{from, m.msg_id, std::move(credit)};
                        },
                        [](auto&) -> std::optional<StoreJob> { return std::nullopt; },
                    },
                    incoming.msg);
}

// Wraps the event in a batch of one, so it follows the same window and transaction steps as a
// larger batch.
void handle_net_event(const WindowRef& window, ui::AppState& state, net::NetEvent event,
                      SharedState& shared) {
  std::vector<net::NetEvent> one;
  one.push_back(std::move(event));
  handle_net_events(window, state, std::move(one), shared);
}

// Sends back the records held here that are newer than the peer's. ids and seqs run in parallel,
// and an id without a seq counts as 0. With three ids, seqs {5} and held seqs 7, 0 and 2, the
// first and third are sent: 7 is above 5, 0 is not above 0, and 2 is above 0.
void answer_addr_digest(SharedState& shared, const EndpointId& from, const std::vector<net::Id32>& ids,
                        const std::vector<std::uint64_t>& seqs) {
  std::vector<records::SignedAddr> taken;
  shared.addr_map->with([&](records::AddrMap& map) {
    // The limit counts records taken, not ids examined, so ids that yield nothing do not use it
    // up.
    for (std::size_t i = 0; i < ids.size() && taken.size() < kDigestAnswerMax; ++i) {
      const std::uint64_t theirs = i < seqs.size() ? seqs[i] : 0;
      if (!records::is_edwards_point(ids[i])) continue;
      auto it = map.find(ids[i]);
      // Private entries are left out whatever their seq, and an equal seq means the peer is
      // already up to date.
      if (it == map.end() || it->second.body.private_ || it->second.seq <= theirs) continue;
      // Copied, since the map keeps its own record.
      taken.push_back(it->second.record);
    }
  });
  // With nothing newer to offer, the peer gets no reply. Sending waits until the work on the map
  // is done.
  if (taken.empty()) return;
  shared.send_net(net::cmd::Send{from, net::msg::AddrRecords{std::move(taken)}});
}

// Does nothing while no sender has been set.
void wake_addr_publisher(SharedState& shared) {
  shared.addr_publish_tx->with([](std::optional<net::Sender<PublishWake>>& tx) {
    if (tx) tx->send(PublishWake{});
  });
}

}  // namespace talvex::app
