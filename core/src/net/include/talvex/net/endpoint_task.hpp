#pragma once
// The endpoint task: binds the device's endpoint with the identity key, keeps a session with
// every friend, routes incoming connections, and turns the controller's commands into
// traffic. It alone owns its records of friends and strangers, so none of them needs a lock.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "talvex/error.hpp"
#include "talvex/net/identity_seed.hpp"
#include "talvex/net/memory_give_back.hpp"
#include "talvex/net/net_types.hpp"
#include "talvex/net/request_gate.hpp"
#include "talvex/net/session.hpp"

namespace talvex::net {

struct EndpointTaskSettings {
  std::chrono::milliseconds initial_backoff{1000};
  std::chrono::milliseconds max_backoff{60000};
  // A friend whose session ended is dialled again this much later.
  std::chrono::milliseconds redial_after_end{2000};
  // Two sessions with one peer opened this close together are a dial race: the first stays.
  std::chrono::milliseconds session_race_window{5000};
  // How fast strangers' hellos from one source become friend requests.
  RequestRate requests;
  // A peer we have as a friend that has sent nothing but hellos on its session may not have
  // our request yet (it was refused for its source's rate, or pushed out by newer ones): our
  // hello goes again this much later, then at twice the wait, up to the longest.
  std::chrono::milliseconds ask_again_first{60000};
  std::chrono::milliseconds ask_again_longest{900000};
  // Each peer's frames per second and bytes per second.
  ReadBudget budget;
  // When what ended sessions freed goes back to the system.
  GiveBackTimes give_back;
  p2p::EndpointOptions endpoint;  // key and protocol ids are set by the task
};

// The deposit of the own record at the directory from the main endpoint. The run owns the task:
// it ends only after each one has, once its endpoint has closed under them.
using PublishAddrHook = std::function<asio::awaitable<void>(p2p::Endpoint, records::SignedAddr)>;

// A chat queued from before this run (the outbox), to a friend.
struct QueuedChat {
  EndpointId to;
  std::uint64_t msg_id = 0;
};

struct EndpointTaskInputs {
  std::vector<EndpointId> friends;
  // The chats queued from before this run (the outbox): their friends wait for them, as for a
  // chat sent this run, until each is acknowledged or withdrawn.
  std::vector<QueuedChat> queued;
  OwnProfile profile;
  Receiver<NetCommand> commands;
  NetEventSender events;
  std::shared_ptr<EndpointSlot> endpoint_slot;
  // Where this run stands in the line of runs (EndpointSlot::next_turn); by default first.
  EndpointTurn turn;
  IdentitySeed identity;
  std::optional<SeederSender> seeder;
  // The directory publish of the own record; none: PublishAddr is dropped.
  PublishAddrHook publish_addr;
  // Where the endpoint's ports are kept from one run to the next (kept_ports.hpp); none: the
  // system chooses them each run.
  std::optional<std::filesystem::path> kept_ports;
  // Closed while the store has no room for friends' messages: the sessions read no more of
  // them until it opens. None: always room.
  std::shared_ptr<StoreRoom> store_room;
  EndpointTaskSettings settings;
  // The peers' budgets and shares; none: made of settings.budget (tests look at theirs).
  std::shared_ptr<PeerBudgets> budgets;
  // What gives back the memory ended sessions freed; none: made of settings.give_back (tests
  // wait for theirs).
  std::shared_ptr<MemoryGiveBack> give_back;
};

// Waits for the run before (inputs.turn), then runs until the command queue closes or the
// endpoint stops accepting, closes the endpoint and waits for its publishes; fails only to bind.
asio::awaitable<Result<void>> run_endpoint(EndpointTaskInputs inputs);

// Closes a run's endpoint as the device goes offline (sign-out, quit): each friend's session
// ends with kGoingOffline, so the friend shows this device gone at once.
asio::awaitable<void> close_going_offline(p2p::Endpoint endpoint);

// The redial backoff step: doubles the backoff up to `max` and spreads the next attempt
// by a factor drawn from [0.75, 1.25).
struct DialState {
  std::chrono::milliseconds backoff{1000};
  std::chrono::steady_clock::time_point next_attempt{};
  bool dialing = false;
};
void apply_backoff(DialState& state, std::chrono::milliseconds max,
                   std::chrono::steady_clock::time_point now, double factor);

}  // namespace talvex::net
