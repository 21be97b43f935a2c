#pragma once
// The endpoint's shared state: its sockets, the table from connection id to connection, the queue of
// incoming connections and the shutdown. Guarded by one mutex; no connection work happens under it.
#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "addr_notices.hpp"
#include "addr_watch.hpp"
#include "batch_split.hpp"
#include "conn_impl.hpp"
#include "identity.hpp"
#include "pending.hpp"
#include "relay_path.hpp"
#include "talvex/p2p/endpoint.hpp"
#include "udp_path.hpp"
#include "wake.hpp"

namespace talvex::p2p::detail {

class EndpointImpl : public std::enable_shared_from_this<EndpointImpl> {
 public:
  // Relays besides the home relay with a client open at once.
  static constexpr std::size_t kMaxForeignRelays = 8;
  // Direct addresses of a peer a connection checks in one round: each check sends a packet to
  // what a record names.
  static constexpr std::size_t kMaxDirectRoutes = 4;
  static Result<std::shared_ptr<EndpointImpl>> bind(asio::any_io_executor ex, EndpointOptions options);
  ~EndpointImpl();

  asio::any_io_executor executor() const { return ex_; }
  const EndpointId& id() const { return identity_->id(); }
  std::vector<asio::ip::udp::endpoint> bound_addrs() const;
  EndpointAddr addr() const { return hub_->current(); }
  std::shared_ptr<AddrHub> hub() const { return hub_; }
  const TransportSettings& settings() const { return options_.transport; }

  // A new outgoing connection to remote, registered and started.
  Result<std::shared_ptr<ConnImpl>> dial(const asio::ip::udp::endpoint& remote, const EndpointId& id,
                                         const std::string& alpn);
  // The same through the relay at relay_url: the home relay, or a client opened for that relay.
  Result<std::shared_ptr<ConnImpl>> dial_relay(const std::string& relay_url, const EndpointId& id,
                                               const std::string& alpn);
  // The path through the relay at relay_url, its client started.
  Result<std::shared_ptr<RelayPath>> open_relay(const std::string& relay_url);
  // Notifies `wake` at each change of a relay client's state and at the shutdown (at once when
  // the endpoint has shut down), while the wake lives.
  void watch_relays(const std::shared_ptr<Wake>& wake);
  // The routes to these addresses over the endpoint's own sockets (those of a family it has),
  // leaving out the endpoint's own addresses; at most kMaxDirectRoutes.
  std::vector<ConnImpl::Route> direct_routes(const std::set<asio::ip::udp::endpoint>& addrs) const;
  // The routes to `id` through these relays, each client started; those not connected left out.
  std::vector<ConnImpl::Route> relay_routes(const std::set<std::string>& urls, const EndpointId& id);
  // The same through these relays and the home relay but the one behind `except`.
  std::vector<ConnImpl::Route> relay_routes_besides(const std::set<std::string>& urls, const EndpointId& id,
                                                    const PacketPath* except);
  // Whether one of these relays, or the home relay, is another than the one behind `except`.
  bool other_relay(const std::set<std::string>& urls, const PacketPath* except) const;
  // Tells the clients of these relays, and of the home relay, that a connection waits on them.
  void hurry_relays(const std::set<std::string>& urls, std::chrono::steady_clock::time_point until);
  // Endpoint::want_relays, rouse_relays and check_relays.
  void want_relays(const std::set<std::string>& urls);
  void rouse_relays();
  void check_relays(const std::set<std::string>& urls);
  // The route to `id` through the home relay while connected to it.
  std::optional<ConnImpl::Route> home_route(const EndpointId& id);
  // Gives a dialled connection the peer's ways besides the path it runs on.
  void introduce(const std::shared_ptr<ConnImpl>& conn, const EndpointAddr& addr) const;
  // A newer address of a peer, for every live connection to it.
  void update_peer(const EndpointAddr& addr);
  // Hands an accepted connection from `id` the direct addresses and relays last given for it.
  void introduce_accepted(const std::shared_ptr<ConnImpl>& conn, const EndpointId& id);
  void accept(Pending<std::optional<Incoming>> p);
  // Each connection is closed with this application code and reason.
  void shutdown(std::uint64_t code = 0, std::string reason = {});
  // The runtime ended under the endpoint: what its close would have let go of, it lets go of
  // here, as that close never runs. Its connections keep it until Asio frees their handlers.
  void release_at_runtime_end();
  void wait_closed(Pending<bool> p);
  // shutdown(code, reason), then completes `p` once each connection has sent its close and the
  // relays have taken what was queued for them.
  void leave(std::uint64_t code, std::string reason, Pending<bool> p);
  bool closed() const;

  // From connections (any thread).
  bool offer_incoming(const std::shared_ptr<ConnImpl>& conn);
  void conn_done(const std::shared_ptr<ConnImpl>& conn, const std::vector<std::string>& cids);
  void add_cid(const std::string& cid, const std::shared_ptr<ConnImpl>& conn);
  void remove_cid(const std::string& cid);
  const std::array<std::uint8_t, 32>& reset_secret() const { return reset_secret_; }

 private:
  explicit EndpointImpl(asio::any_io_executor ex);
  // The connection a datagram's id last led to on one socket, kept while the table is unchanged:
  // most datagrams in a row are for the same connection, and this needs no lock.
  struct LastRoute {
    std::array<std::uint8_t, NGTCP2_MAX_CIDLEN> cid{};
    std::size_t len = 0;
    std::uint64_t version = 0;
    std::weak_ptr<ConnImpl> conn;
  };
  // What one socket's reads keep between batches.
  struct SocketRx {
    BatchSplit split;
    LastRoute last;
  };
  // The connection a datagram belongs to; a new incoming one for a fresh Initial. None: dropped.
  std::shared_ptr<ConnImpl> route(PacketPath& path, const NetAddr& remote, std::span<const std::uint8_t> data,
                                  LastRoute* last = nullptr);
  void on_datagrams(UdpPath& path, SocketRx& rx, std::span<const UdpPath::Datagram> batch);
  // A datagram came: the first after a silence longer than the keep-alive interval (this
  // device's network may have been away) rouses the relay clients.
  void heard();
  std::vector<std::shared_ptr<RelayPath>> relay_paths() const;
  // After each change of by_cid_, under mu_.
  void cids_changed() { cid_version_.fetch_add(1, std::memory_order_release); }
  void on_relay_datagram(RelayPath& path, const NetAddr& remote, std::span<const std::uint8_t> data);
  void on_relay_absent(RelayPath& path, const EndpointId& id);
  // The relay client lost its connection: every connection on it has lost its path.
  void on_relay_lost(RelayPath& path);
  // The relay client is connected (again): a connection without a live path tries it.
  void on_relay_up(RelayPath& path);
  // After the kernel's notice of an interface address that came or went.
  void on_local_addrs();
  std::vector<std::shared_ptr<ConnImpl>> dialled_conns() const;
  std::vector<std::shared_ptr<ConnImpl>> all_conns() const;
  bool own_address(const asio::ip::udp::endpoint& addr) const;
  UdpPath* socket_for(const asio::ip::udp::endpoint& remote) const;
  void refuse_initial(PacketPath& path, const NetAddr& remote, const ngtcp2_pkt_hd& hd);
  Result<std::shared_ptr<ConnImpl>> dial_on(PacketPath* path, const NetAddr& remote, const EndpointId& id,
                                            const std::string& alpn);
  std::shared_ptr<RelayPath> make_relay_path(relay::RelayUrl url, std::uint8_t slot);
  EndpointAddr current_addr() const;
  // The timer that closes idle clients of other peers' relays, armed while one runs.
  void plan_idle_close();
  void close_idle_relays();
  void notify_relay_watchers();
  void finalize_locked(std::unique_lock<std::mutex>& lock);

  asio::any_io_executor ex_;
  EndpointOptions options_;
  std::shared_ptr<const Identity> identity_;
  std::vector<std::shared_ptr<UdpPath>> paths_;
  // The seed, kept for the relay clients' proofs of key; wiped when the endpoint goes.
  std::shared_ptr<const SecretKey> seed_;
  std::shared_ptr<RelayPath> home_;
  // Relays of peers other than the home relay, opened on demand (guarded by mu_). Never removed
  // before the endpoint goes, as ngtcp2 may still point at them; an idle one only stops its client.
  std::vector<std::shared_ptr<RelayPath>> foreign_;
  // One per socket, beside paths_, used only by that socket's reads.
  std::vector<std::unique_ptr<SocketRx>> socket_rx_;
  std::shared_ptr<AddrHub> hub_;
  asio::strand<asio::any_io_executor> addr_strand_;
  std::shared_ptr<AddrNotices> notices_;
  asio::steady_timer idle_timer_;  // addr_strand_ only, as is idle_armed_
  bool idle_armed_ = false;
  std::vector<asio::ip::address> live_addrs_;  // addr_strand_ only: the interfaces' addresses, sorted
  std::array<std::uint8_t, 32> reset_secret_{};

  mutable std::mutex mu_;
  bool closed_ = false;
  bool finalized_ = false;
  // Looked up by a view of the packet's bytes: no string made per packet.
  struct CidHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view cid) const { return std::hash<std::string_view>{}(cid); }
  };
  std::unordered_map<std::string, std::shared_ptr<ConnImpl>, CidHash, std::equal_to<>> by_cid_;
  std::atomic<std::uint64_t> cid_version_{1};
  std::unordered_set<std::shared_ptr<ConnImpl>> conns_;
  std::deque<Incoming> backlog_;
  std::deque<Pending<std::optional<Incoming>>> acceptors_;
  std::vector<Pending<bool>> close_waiters_;
  // The direct addresses each peer was last given with (update_peer), for the connections it
  // makes to this endpoint later.
  std::map<EndpointId, std::set<asio::ip::udp::endpoint>> peer_direct_;
  // The same for the relays each peer was last given with.
  std::map<EndpointId, std::set<std::string>> peer_relays_;
  std::vector<std::weak_ptr<Wake>> relay_watchers_;
  // How many were left at the last sweep of the ended ones.
  std::size_t relay_watchers_swept_ = 0;
  std::shared_ptr<ContextHold> runtime_hold_;
  // Milliseconds on the steady clock when a datagram last came, to a second.
  std::atomic<std::int64_t> last_heard_ms_{0};
};

// The handles the public classes hold.
// Their destructors release what they stand for, so they are made in place and never copied.
struct EndpointAnchor {
  explicit EndpointAnchor(std::shared_ptr<EndpointImpl> i) : impl(std::move(i)) {}
  EndpointAnchor(const EndpointAnchor&) = delete;
  EndpointAnchor& operator=(const EndpointAnchor&) = delete;
  ~EndpointAnchor() { impl->shutdown(); }
  std::shared_ptr<EndpointImpl> impl;
};

struct ConnHandle {
  explicit ConnHandle(std::shared_ptr<ConnImpl> i) : impl(std::move(i)) {}
  ConnHandle(const ConnHandle&) = delete;
  ConnHandle& operator=(const ConnHandle&) = delete;
  ~ConnHandle();
  std::shared_ptr<ConnImpl> impl;
};

struct StreamHandle {
  StreamHandle(std::shared_ptr<ConnHandle> c, std::int64_t i, bool send)
      : conn(std::move(c)), id(i), send_half(send) {}
  StreamHandle(const StreamHandle&) = delete;
  StreamHandle& operator=(const StreamHandle&) = delete;
  ~StreamHandle();
  std::shared_ptr<ConnHandle> conn;
  std::int64_t id;
  bool send_half;
};

class IncomingState {
 public:
  explicit IncomingState(std::shared_ptr<ConnImpl> conn) : conn_(std::move(conn)) {}
  ~IncomingState();
  std::shared_ptr<ConnImpl> take() {
    taken_ = true;
    return conn_;
  }
  const std::shared_ptr<ConnImpl>& conn() const { return conn_; }

 private:
  std::shared_ptr<ConnImpl> conn_;
  std::atomic<bool> taken_{false};
};

}  // namespace talvex::p2p::detail
