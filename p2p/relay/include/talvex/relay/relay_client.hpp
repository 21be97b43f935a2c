#pragma once
// Keeps one endpoint connected to its home relay and carries datagrams through it by endpoint id.
//
// The client connects, proves its id by signing the relay's challenge, then runs until close():
// it reconnects on a backoff whenever the connection fails or goes quiet. An outage
// is logged twice: a warning when the relay becomes unreachable, a line when it is back. send() may
// be called from any thread; the handlers run one at a time on the client's strand and must not
// block. Destroying the last RelayClient handle closes it.
#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "talvex/error.hpp"
#include "talvex/relay/endpoint_id.hpp"
#include "talvex/relay/relay_url.hpp"

namespace talvex::relay {

enum class RelayState { disconnected, connected };

// What those who use the client tell it: each is an event of its schedule (relay_schedule.hpp).
namespace sign {
// A connection waits on this relay until `until`: while not connected, the client tries again
// within backoff_hurried rather than on its backoff (within a burst: hurry_burst); while
// connected, the link is asked as for Unanswered about what waits since the wait began.
struct Waits {
  std::chrono::steady_clock::time_point until;
};
// What was sent through the relay from `since` on waits for an answer: unless a question is
// under way, or the relay answered a ping in the later half of the wait, it is asked at once,
// then every backoff_hurried until any frame of its comes; the link that leaves three pings
// unanswered is replaced at once. Asked again and again about one wait, the relay is so asked
// each time the wait has doubled. Nothing while not connected.
struct Unanswered {
  std::chrono::steady_clock::time_point since;
};
// Whether something waits to be reached through this relay (a friend to dial): while it does,
// the client is hurried as by Waits, in bursts of hurry_burst only.
struct Wanted {
  bool wanted = false;
};
// Something that may mean the way to the relay is back (an address of this device changed, a
// packet came after a silence, the user wrote): a new burst.
struct WayBack {};
// A peer went away without closing: a connected client that is wanted checks its link with a
// burst of pings (the link may have died with it).
struct PeerLost {};
}  // namespace sign
using Sign = std::variant<sign::Waits, sign::Unanswered, sign::Wanted, sign::WayBack, sign::PeerLost>;

struct RelayClientOptions {
  // Called with each datagram the relay forwards to us; the span is valid during the call.
  std::function<void(const EndpointId& source, std::span<const std::uint8_t> datagram)> on_datagram;
  // Called when the relay reports that a destination we sent to is not connected to it.
  std::function<void(const EndpointId& destination)> on_not_connected;
  // Called on every change of state() (not for the initial disconnected state).
  std::function<void(RelayState)> on_state;

  // Waits between tries: as long as the relay has gone unheard (since its last frame, or since
  // the client started), at least backoff_initial and at most backoff_max, so that they double
  // at the start of an outage and one noticed late (a link that went silent) is not tried as if
  // it had just begun; the first try after a lost connection waits backoff_initial. Each wait is
  // drawn from [3d/4, d] and counts from the start of the try before: at the cap, a try every
  // 6-8 s (8.6 s once the relay has been silent a minute, see syn_interval), most of them one SYN
  // given up before the kernel would send it again.
  std::chrono::milliseconds backoff_initial{500};
  std::chrono::milliseconds backoff_max{8000};
  // While something waits on the relay (sign::Waits, sign::Wanted), no wait is longer than this
  // (drawn from [3d/4, d] as well)...
  std::chrono::milliseconds backoff_hurried{1000};
  // ...for at most this long without progress: hurried tries go on only this long after the relay
  // was last heard (a frame, a login) or the client was roused (sign::WayBack, reconnect()); then
  // the waits above. A connected client that is wanted pings at backoff_hurried only this long
  // after its login, a sign::WayBack or a sign::PeerLost.
  std::chrono::milliseconds hurry_burst{30'000};
  // Connect + TLS + login must finish within this, and three more of the TCP connection's round
  // trips (a far relay's login takes that much longer).
  std::chrono::milliseconds connect_timeout{10'000};
  // A ping goes out at this interval; no frame from the relay for three times
  // this long counts as a dead connection.
  std::chrono::milliseconds keepalive_interval{15'000};
  // The kernel's wait before it sends a SYN again at a connect's start (a second). A try is given
  // up a tenth of it before its next SYN: the first of a run after one SYN (0.9 s), each further
  // one left unanswered one SYN later, up to four (3.9 s: a relay that far is reached), then one
  // SYN a try but now and then four. Past a silence's first 60 of these (a minute) tries come a
  // seventh of 60 apart at least, and send three SYNs beyond their first in any 60 at most: no 60
  // hold more than 10 SYNs. Tests shorten it with the other waits.
  std::chrono::milliseconds syn_interval{1000};
  // Datagrams waiting to be written; send() drops what does not fit.
  std::size_t send_queue = 512;
  // Tests only: trust this PEM CA file for https:// relays instead of the system trust store.
  std::string trust_file_for_tests;
};

class RelayClient {
 public:
  // Starts connecting at once. `seed` is the 32-byte Ed25519 private key (RFC 8032 seed, not
  // libsodium's 64-byte secret key); the endpoint id is its public key. Fails only on a bad URL
  // or unusable TLS settings.
  static Result<RelayClient> create(asio::any_io_executor executor, std::string_view url,
                                    std::span<const std::uint8_t, 32> seed, RelayClientOptions options);

  RelayClient(RelayClient&&) noexcept;
  RelayClient& operator=(RelayClient&&) noexcept;
  ~RelayClient();

  // Queues one datagram (1..1500 bytes) for `destination`. Returns false, and drops it, when not
  // connected, when the queue is full, or when the size is out of range. Never blocks.
  bool send(const EndpointId& destination, std::span<const std::uint8_t> datagram);

  RelayState state() const;
  // This side's address of the connection to the relay while connected.
  std::optional<asio::ip::tcp::endpoint> local_endpoint() const;
  // Drops the connection, if any, and connects again at once, without the backoff: the
  // connection's local address has gone, or a new one has come. A new burst, as sign::WayBack.
  void reconnect();
  // Feeds a sign to the client's schedule (on its strand): the waits under way follow it.
  void tell(Sign sign);
  // Runs `fn` on the client's strand after the frames queued before this call: by then its
  // writer has taken them and handed them to the connection as far as it takes them without
  // waiting (a frozen relay with a full buffer gets none). At once when not running.
  void after_queued(std::function<void()> fn);
  const EndpointId& id() const;
  const RelayUrl& url() const;

  // Stops for good and closes the connection. No handler runs after close() returns (called from
  // another thread it waits for a running handler to finish; a handler may call it). Idempotent.
  void close();

  class Impl;

 private:
  explicit RelayClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace talvex::relay
