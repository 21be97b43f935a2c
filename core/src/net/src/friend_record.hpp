#pragma once
// What the endpoint task knows and wants of each friend, in one record per friend, and the one
// function that says what is due for all of them: the dials to start, the held sessions to give
// up, the hellos to ask again, the relays that friends wait on. No sockets and no clock of its
// own: the task feeds each record its events through the functions below, does what plan()
// says, and wakes at next_deadline(), as a connection does with its path state.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "talvex/net/connections.hpp"
#include "talvex/net/endpoint_task.hpp"

namespace talvex::net {

using Clock = std::chrono::steady_clock;
inline constexpr Clock::time_point kNever = Clock::time_point::max();

// Held that long to know that something waits; a friend's chats beyond it are not followed.
inline constexpr std::size_t kUnackedFollowed = 4096;
inline constexpr std::size_t kHeldMessagesLimit = 256;

// One session with a peer (a friend's or a stranger's).
struct SessionRecord {
  Sender<PeerMessage> queue;
  bool accepted = false;
  std::uint64_t number = 0;
  Clock::time_point opened_at{};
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
struct HeldSession {
  std::uint64_t session = 0;  // the number of the session that ended
  Clock::time_point until{};
  bool accepted = false;
  std::vector<PeerMessage> held;
};

// Our hello goes again on this session at `at`, until the peer shows it has us.
struct AskAgain {
  std::uint64_t session = 0;
  std::chrono::milliseconds wait{};
  Clock::time_point at{};
};

// The dial a friend waits for, and where it went.
struct Flight {
  std::shared_ptr<DialTicket> ticket;
  p2p::EndpointAddr to;
  Clock::time_point relay_down_since{};  // set when it went out while the relay was not connected
};

struct FriendRecord {
  std::optional<SessionRecord> session;
  std::optional<p2p::EndpointAddr> addr;  // its dial address as last given (SetPeerAddr)
  // The redial backoff; none while a session holds (a dial is due at once without one).
  std::optional<DialState> dial;
  std::optional<Flight> flight;
  // A dial is due now whatever the backoff says: beside the one under way, which gave up on the
  // relay, and besides to this direct address alone (one its session last ran to).
  bool dial_owed = false;
  bool owed_beside = false;
  std::optional<asio::ip::udp::endpoint> owed_also;
  std::optional<HeldSession> held;
  std::optional<AskAgain> ask;
  bool declined = false;  // it declined our request: neither dialled nor asked again this run
  // Its session was accepted before an own address went: dialled until a new session comes.
  bool moved = false;
  // The chats sent to it (this run, and queued from before it) that it has not acknowledged
  // and that were not deleted meanwhile; up to kUnackedFollowed.
  std::set<std::uint64_t> unacked;
  // Its session ended without either side closing it, until it is reached again or a relay
  // says it is gone.
  bool lost = false;
  bool absent = false;  // its last dial a relay answered with "not connected", until a session
  // Once, at the next plan: it went away without closing, so the relays' links are checked; the
  // user wrote to it while it waits, so the relay clients start a burst.
  bool check_owed = false;
  bool rouse_owed = false;
  // Dialled since it was last reached: whether a failure was logged, and how many failed.
  struct Unreached {
    std::shared_ptr<std::atomic<bool>> logged = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t failed = 0;
  };
  std::optional<Unreached> unreached;
};

using Friends = std::map<EndpointId, FriendRecord>;

// What the task knows of the relays besides the records: the one every friend is dialled
// through besides its own (relay_map()).
struct RelayFacts {
  std::optional<std::string> home;
};

// What is due now.
struct Plan {
  struct Dial {
    EndpointId id;
    bool beside = false;  // the dial under way goes on beside it
    std::optional<asio::ip::udp::endpoint> also;
    bool operator==(const Dial&) const = default;
  };
  std::vector<Dial> dials;
  std::vector<EndpointId> gone;   // held sessions whose wait is over: the peer is offline
  std::vector<EndpointId> asks;   // our hello again
  std::set<std::string> want;     // the relays waiting friends are reached through; empty: none waits
  std::set<std::string> check;    // the relays of friends lost since the last plan
  bool rouse = false;             // the user wrote to a friend that waits
};

// Whether the friend wants a dial from here: it has no session, or ours may run to an address
// of ours that is gone. A friend that declined us is never dialled.
bool wants_dial(const FriendRecord& f);
// Whether a dial would carry something and the friend may be there: a chat of ours it has not
// acknowledged, or its session was lost, and no relay has said it is gone since.
bool waits(const FriendRecord& f);
// The relays a dial to it goes through.
std::set<std::string> relays_of(const FriendRecord& f, const RelayFacts& relays);

Plan plan(const Friends& friends, const RelayFacts& relays, Clock::time_point now);
// The soonest instant something falls due; kNever: none. After what plan() said is done.
Clock::time_point next_deadline(const Friends& friends);

// Events, each as the task sees it.
// A session with it is stored (the one before, if any, replaced).
void session_opened(FriendRecord& f, SessionRecord session);
// Its session ended (the task holds what waited on it, if the session on its way is waited
// for): redialled at `redial_at` unless it declined us.
void session_ended(FriendRecord& f, bool offline, bool declined, Clock::time_point redial_at,
                   std::chrono::milliseconds initial_backoff);
// A dial starts (the flight is the task's to set).
void dial_started(FriendRecord& f, Clock::time_point now, std::chrono::milliseconds initial_backoff);
// The dial under way failed; absent: a relay said the friend is not connected to it.
void dial_failed(FriendRecord& f, bool absent, Clock::time_point now, std::chrono::milliseconds max_backoff,
                 double factor);
// A dial is due at once with the backoff started over, beside the one under way or not.
void dial_now(FriendRecord& f, Clock::time_point now, std::chrono::milliseconds initial_backoff, bool beside);
// The user sent it a chat; it acknowledged one; one was deleted before it had it.
void chat_sent(FriendRecord& f, std::uint64_t msg_id);
void acked(FriendRecord& f, std::uint64_t msg_id);
void withdrawn(FriendRecord& f, std::uint64_t msg_id);
// The home relay's client connected again: a friend that waits for a dial is dialled through it
// at once, beside a dial that went out while the client was down and has given up on the relay
// (one that went out within `relay_wait` has its relay try still to come).
void relay_back(FriendRecord& f, Clock::time_point now, std::chrono::milliseconds relay_wait);
// An own address went: a session it dialled to us may run to it.
void own_address_lost(FriendRecord& f);
// The peer sent more than a hello: it has us as a friend.
void heard_from(FriendRecord& f);
// Our hello goes again on its session until it answers, first after `wait`.
void ask_until_heard(FriendRecord& f, Clock::time_point now, std::chrono::milliseconds wait);
// What plan() said was done.
void asked_again(FriendRecord& f, Clock::time_point now, std::chrono::milliseconds longest);
void settled(FriendRecord& f);  // check and rouse asked of the relay clients

}  // namespace talvex::net
