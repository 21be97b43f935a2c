#pragma once
// A session: one "talvex/1" connection with one peer and its single bidirectional stream,
// run by a writer, a reader and a closer task. Sessions report only through the endpoint
// task's input channel; the endpoint task decides what reaches the controller.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <asio/any_io_executor.hpp>

#include "talvex/net/channel.hpp"
#include "talvex/net/net_types.hpp"
#include "talvex/net/peer_message.hpp"
#include "talvex/net/read_limits.hpp"
#include "talvex/p2p/connection.hpp"

namespace talvex::net {

inline constexpr const char* kPeerAlpn = "talvex/1";
inline constexpr const char* kUpdateAlpn = "talvex-update/0";

// Items waiting at most in each queue from the session readers through the endpoint task to
// the controller: past it the readers stop reading, and QUIC's flow control holds the peers
// back. Nothing a friend sends is dropped; it waits at the sender.
inline constexpr std::size_t kQueueRoom = 4096;

// A session is closed once this many of the last kRecentFrames frames it read were not messages
// at all (bad bodies of a known kind, or no kind): a working peer sends none, and one that mixes
// a good frame in now and then cannot keep its junk coming. A message of a kind this build does
// not know, as a newer peer sends, is skipped and counts as good.
inline constexpr std::size_t kRecentFrames = 16;
inline constexpr std::size_t kMalformedOfRecent = 8;

// The code a session is closed with when the user declines the peer's friend request: the
// peer's program then stops asking. Older programs read any code as a plain end.
inline constexpr std::uint64_t kRequestDeclined = 1;
// The code each session is closed with when this device goes offline (sign-out, quit): the peer
// shows it gone at once instead of waiting for a session it might dial in place of this one.
inline constexpr std::uint64_t kGoingOffline = 2;

// The own Hello fields.
struct OwnProfile {
  std::string name;
  std::string text;
  std::optional<Id32> key;
};

namespace sev {
struct Opened {
  Sender<PeerMessage> queue;
  std::uint64_t number = 0;
  EndpointId peer{};
  bool dialled = false;  // we dialled it, rather than accepted it
  std::string source = {};  // where the connection came from (request_source)
  p2p::Connection connection = {};
};
struct Hello {
  std::string name;
  std::string text;
  EndpointId from{};
  std::optional<Id32> key;
  std::uint64_t number = 0;
};
struct Notice {
  std::string text;
  EndpointId from{};
  std::optional<Id32> key;
  std::uint64_t number = 0;
};
// Any other message; forwarded to the controller only while the session is accepted.
struct Message {
  PeerMessage msg;
  EndpointId from{};
  std::uint64_t number = 0;
  Credit credit;
};
struct Ended {
  EndpointId peer{};
  std::uint64_t number = 0;
  bool declined = false;  // the peer closed it with kRequestDeclined
  bool offline = false;   // the peer closed it with kGoingOffline
};
struct DialFailed {
  EndpointId peer{};
  std::uint64_t attempt = 0;  // which dial (DialTicket)
  bool absent = false;        // a relay said the peer is not connected to it
};
}  // namespace sev

using SessionEvent =
    std::variant<sev::Opened, sev::Hello, sev::Notice, sev::Message, sev::Ended, sev::DialFailed>;
using SessionEventSender = Sender<SessionEvent>;

// Whether a message fits in one frame the peer will read.
bool fits_peer_frame(const PeerMessage& msg);

// Starts the three tasks of a session on `executor` and returns at once. The own Hello is
// the first frame written; `Opened` is sent before the tasks start. The reader keeps to `limits`.
void start_session(asio::any_io_executor executor, p2p::Connection connection, EndpointId peer,
                   bool dialled, p2p::BiStream stream, const OwnProfile& profile,
                   SessionEventSender events, ReadLimits limits = {});

// The session number the next session will take (numbers start at 1).
std::uint64_t peek_next_session_number();

}  // namespace talvex::net
