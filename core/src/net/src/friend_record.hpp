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
#include <variant>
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

// A friend dialled since it was last reached: whether a failure was logged, and how many failed.
struct Unreached {
  std::shared_ptr<std::atomic<bool>> logged = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t failed = 0;
};

struct FriendRecord {
  std::optional<SessionRecord> session;
  std::optional<p2p::EndpointAddr> addr;  // its dial address as last given (SetPeerAddr)
  // The redial backoff; none while a session holds (a dial is due at once without one).
  std::optional<DialState> dial;
  std::optional<Flight> flight;
  // A dial is due now whatever the backoff says: in place of the one under way or beside it
  // (owed_beside), and with one more to this direct address alone, which its session last ran
  // to (owed_also).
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
  // says it is gone, or the closer of that session, ending after its reader, says it closed.
  bool lost = false;
  std::uint64_t last_ended = 0;  // the number of its session that ended last
  bool absent = false;  // its last dial a relay answered with "not connected", until a session
  // Once, at the next plan: it went away without closing from a chat on a relay, so the relays'
  // links are checked (one on a direct path says nothing of them); the user wrote to it while it
  // waits, so the relay clients start a burst.
  bool check_owed = false;
  bool rouse_owed = false;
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
  };
  std::vector<Dial> dials;
  std::vector<EndpointId> gone;   // held sessions whose wait is over: the peer is offline
  std::vector<EndpointId> asks;   // our hello again
  std::set<std::string> want;     // the relays waiting friends are reached through; empty: none waits
  std::set<std::string> check;    // the relays of friends lost since the last plan
  bool rouse = false;             // the user wrote to a friend that waits
  std::vector<EndpointId> owed;   // whose check and rouse these are: settled() once asked
};

// The timers of the endpoint task's settings that the records follow.
struct FriendTimers {
  std::chrono::milliseconds initial_backoff{1000};
  std::chrono::milliseconds max_backoff{60000};
  // Two sessions opened this close together are a dial race: the first stays.
  std::chrono::milliseconds race_window{5000};
  std::chrono::milliseconds ask_first{60000};
  std::chrono::milliseconds ask_longest{900000};
  // A dial waits this long for a relay client still connecting.
  std::chrono::milliseconds relay_wait{2000};
};

// The events that change a record, as the task sees them.
namespace fev {
// A session with it is stored in place of any before (what was held for it is the task's to
// move onto it).
struct Opened {
  SessionRecord session;
};
// A session with it ended: the peer closed it going offline, or declining our request, or
// neither (it went away without closing). Redialled after `redial_wait` (or the race window).
struct Ended {
  std::uint64_t session = 0;
  bool offline = false;
  bool declined = false;
  std::chrono::milliseconds redial_wait{};
  bool relayed = false;  // its chat ran through a relay when it ended
};
// The dial `attempt` failed; absent: a relay said the friend is not connected to it.
struct DialFailed {
  std::uint64_t attempt = 0;
  bool absent = false;
  double factor = 1;  // the backoff's spread
};
// A dial is due at once with the backoff started over (the friend added, a newer address of its,
// an own address gone under its session), beside the one under way or in its place.
struct DialNow {
  bool beside = false;
};
// The user sent it a chat; it acknowledged one; one was deleted before it had it.
struct ChatSent {
  std::uint64_t msg_id = 0;
};
struct Acked {
  std::uint64_t msg_id = 0;
};
struct Withdrawn {
  std::uint64_t msg_id = 0;
};
// The home relay's client connected again: a friend that waits for a dial is dialled through it
// at once, beside a dial that went out while the client was down and has given up on the relay.
struct RelayBack {};
// An own address went: a session it dialled to us may run to it.
struct OwnAddressLost {};
// The peer sent more than a hello on its session: it has us as a friend.
struct HeardFrom {};
// Its hello on its session: ours goes again until it answers.
struct Greeted {};
}  // namespace fev

using FriendEvent = std::variant<fev::Opened, fev::Ended, fev::DialFailed, fev::DialNow, fev::ChatSent, fev::Acked,
                                 fev::Withdrawn, fev::RelayBack, fev::OwnAddressLost, fev::HeardFrom, fev::Greeted>;

// Applies an event; true when the controller is to hear at once that the friend went offline.
bool apply(FriendRecord& f, FriendEvent event, Clock::time_point now, const FriendTimers& timers);

// What plan() said, done: a dial started (its flight is the task's to set), our hello asked
// again, the relay clients asked to check and rouse (or not: the friend no longer waits).
void dial_started(FriendRecord& f, Clock::time_point now, const FriendTimers& timers);
void asked_again(FriendRecord& f, Clock::time_point now, const FriendTimers& timers);
void settled(FriendRecord& f);

// Whether the friend wants a dial from here: it has no session, or ours may run to an address
// of ours that is gone. A friend that declined us is never dialled.
bool wants_dial(const FriendRecord& f);

Plan plan(const Friends& friends, const RelayFacts& relays, Clock::time_point now);
// The soonest instant something falls due; kNever: none. After what plan() said is done.
Clock::time_point next_deadline(const Friends& friends);

// What a record amounts to, as one name.
enum class FriendState {
  Connected,  // a session
  Moved,      // a session that may run to an own address that went: dialled
  Held,       // a session released for the one on its way
  Dialling,   // no session, nothing waits, a dial under way
  Backoff,    // no session, nothing waits, the next dial on the backoff
  Waiting,    // no session, a chat of ours waits
  Lost,       // no session: it went away without closing
  Absent,     // no session, and a relay said it is not there
  Declined,   // it declined our request
  kCount,     // (the number of states: each one above has its place in the tests' tables)
};
FriendState state_of(const FriendRecord& f);

}  // namespace talvex::net
