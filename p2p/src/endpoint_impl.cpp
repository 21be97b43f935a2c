/*
 * Binds the UDP sockets and relay clients of one endpoint and shares them among its QUIC
 * connections. Datagrams from either kind of path reach route(), which finds the connection by
 * destination id or makes a server one, and are then handed to that connection. mu_ guards the
 * connection and id tables, the accept queues and the list of foreign relays; it is not recursive,
 * so callbacks, completions and closes run after it is released. Work on a connection is posted to
 * its strand, while address changes and the idle timer run on addr_strand_. Closing goes from
 * shutdown() through conn_done() for each connection to finalize_locked(), which closes the paths
 * and completes the waiters.
 */
#include "endpoint_impl.hpp"

#include <algorithm>
#include <cstring>

#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sodium.h>

#include "local_addrs.hpp"
#include "talvex/try.hpp"

namespace talvex::p2p::detail {

// The timer is built on addr_strand_, so its handler never overlaps on_local_addrs() or
// plan_idle_close() posted there; idle_armed_ and live_addrs_ rely on that instead of mu_.
EndpointImpl::EndpointImpl(asio::any_io_executor ex)
    : ex_(ex), addr_strand_(asio::make_strand(ex)), idle_timer_(addr_strand_) {}

EndpointImpl::~EndpointImpl() = default;

namespace {

// The endpoint and its connections hold each other until a close ends each connection: when the
// runtime goes first, its shutdown releases them.
class EndpointHold final : public ContextHold {
 public:
  EndpointHold(std::weak_ptr<EndpointImpl> e, asio::execution_context& context) : endpoint_(std::move(e)) {
    enlist(context);
  }

 private:
  // The endpoint is held weakly, so the hold itself does not keep it alive; if it is already gone,
  // nothing is left to release.
  void release_at_shutdown() override {
    if (auto e = endpoint_.lock()) e->release_at_runtime_end();
  }
  std::weak_ptr<EndpointImpl> endpoint_;
};

}  // namespace

// Keys and options are checked before the first socket opens, so those failures have nothing to
// undo. Once sockets are open, a failure closes the ones already in paths_ before it returns.
Result<std::shared_ptr<EndpointImpl>> EndpointImpl::bind(asio::any_io_executor ex,
                                                         EndpointOptions options) {
  if (sodium_init() < 0) return fail("libsodium failed to initialise");
  // The relay clients sign with the same key, so a fresh one is made here rather than inside Identity.
  auto seed = std::shared_ptr<SecretKey>(new SecretKey{}, [](SecretKey* k) {
    // The key bytes are wiped when the last holder lets go, as the relay paths share this same
    // seed.
    sodium_memzero(k->data(), k->size());
    delete k;
  });
  if (options.secret_key) *seed = *options.secret_key;
  else randombytes_buf(seed->data(), seed->size());
  auto identity = Identity::create(*seed);
  // The caller's key is wiped and dropped before options moves into the endpoint, so options_
  // never holds a copy of it.
  if (options.secret_key) sodium_memzero(options.secret_key->data(), options.secret_key->size());
  options.secret_key.reset();
  if (!identity) return fail(identity.error());
  if (options.bind_addrs.empty()) return fail("no socket address to bind");
  if (options.alpns.size() > 8) return fail("at most 8 protocol ids");
  std::optional<relay::RelayUrl> home;
  if (options.relay_url) {
    auto url = relay::parse_relay_url(*options.relay_url);
    if (!url) return fail(url.error().context("relay URL"));
    home = *url;
  }

  std::shared_ptr<EndpointImpl> e(new EndpointImpl(ex));
  e->runtime_hold_ = std::make_shared<EndpointHold>(e, asio::query(ex, asio::execution::context));
  e->options_ = std::move(options);
  e->identity_ = *identity;
  e->seed_ = seed;
  randombytes_buf(e->reset_secret_.data(), e->reset_secret_.size());
  for (std::size_t i = 0; i < e->options_.bind_addrs.size(); ++i) {
    const auto& b = e->options_.bind_addrs[i];
    // Starts as a failure, so the plain open below runs both when no preferred port was tried and
    // when the preferred one could not be opened. With a bind port of 0 and a preferred 40000,
    // 40000 is tried first, then 0 lets the system choose. A bind port other than 0 ignores
    // ports_if_free.
    Result<std::shared_ptr<UdpPath>> path = fail("not bound");
    if (b.port() == 0 && i < e->options_.ports_if_free.size() && e->options_.ports_if_free[i] != 0) {
      path = UdpPath::open(ex, {b.address(), e->options_.ports_if_free[i]});
    }
    if (!path) path = UdpPath::open(ex, b);
    if (!path) {
      for (auto& p : e->paths_) p->close();
      return fail(path.error());
    }
    e->paths_.push_back(*path);
  }
  e->live_addrs_ = interface_addresses(true);
  // Sorted here as in on_local_addrs(), so that comparing the two lists does not depend on the
  // order in which the system names the interfaces.
  std::sort(e->live_addrs_.begin(), e->live_addrs_.end());
  // The hub must exist before the home relay opens: that relay's state callback publishes to it
  // without a null check.
  e->hub_ = std::make_shared<AddrHub>(e->current_addr());
  std::weak_ptr<EndpointImpl> weak = e;
  for (auto& p : e->paths_) {
    // Lives as long as the endpoint, which the call holds.
    SocketRx* rx = e->socket_rx_.emplace_back(std::make_unique<SocketRx>()).get();
    // Only a weak pointer goes into the receiver, or the endpoint and its own sockets would keep
    // each other alive. The SocketRx is allocated on its own, so rx stays valid while socket_rx_
    // grows.
    p->start([weak, rx](UdpPath& path, std::span<const UdpPath::Datagram> batch) {
      if (auto self = weak.lock()) self->on_datagrams(path, *rx, batch);
    });
  }
  if (home) {
    e->home_ = e->make_relay_path(*home, 0);
    if (auto r = e->home_->open(); !r) {
      for (auto& p : e->paths_) p->close();
      return fail(r.error());
    }
  }
  // Without the kernel's notices (a sandbox that refuses netlink) the address stays as bound.
  auto notices = AddrNotices::open(e->addr_strand_, [weak] {
    if (auto self = weak.lock()) self->on_local_addrs();
  });
  if (notices) e->notices_ = *notices;
  // A change before the notices began shows here.
  asio::post(e->addr_strand_, [weak] {
    if (auto self = weak.lock()) self->on_local_addrs();
  });
  return e;
}

// The callbacks hold the endpoint weakly, since it owns the path. Slot 0 marks the home relay, the
// only one whose state changes the published address. open_relay() calls this with mu_ held, so
// nothing here may take that lock.
std::shared_ptr<RelayPath> EndpointImpl::make_relay_path(relay::RelayUrl url, std::uint8_t slot) {
  std::weak_ptr<EndpointImpl> weak = weak_from_this();
  auto receiver = [weak](RelayPath& path, const NetAddr& remote, std::span<const std::uint8_t> data) {
    if (auto self = weak.lock()) self->on_relay_datagram(path, remote, data);
  };
  auto on_state = [weak, home = slot == 0](RelayPath& path) {
    auto self = weak.lock();
    if (!self) return;
    if (home) self->hub_->publish(self->current_addr());
    self->notify_relay_watchers();
    if (!path.connected()) self->on_relay_lost(path);
    else self->on_relay_up(path);
  };
  auto on_absent = [weak](RelayPath& path, const EndpointId& peer) {
    if (auto self = weak.lock()) self->on_relay_absent(path, peer);
  };
  return std::make_shared<RelayPath>(ex_, std::move(url), slot, id(), seed_,
                                     options_.relay_trust_file_for_tests, options_.relay_timers_for_tests,
                                     std::move(receiver), std::move(on_state), std::move(on_absent));
}

// The home relay is named only while it is connected, so the address has to be published again
// whenever its state changes.
EndpointAddr EndpointImpl::current_addr() const {
  EndpointAddr a{id(), {}, direct_addrs(bound_addrs())};
  if (home_ && home_->connected()) a.relay_urls.insert(home_->url().str());
  return a;
}

// Registers a wake for relay state changes. After close no change will be announced any more, so
// the wake is notified at once, outside the lock, instead of being left to wait.
void EndpointImpl::watch_relays(const std::shared_ptr<Wake>& wake) {
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      // Swept once the list has doubled since the last sweep: a sweep per registration made
      // thousands of dials waiting on a relay at once cost the square of their number.
      if (relay_watchers_.size() >= 2 * std::max<std::size_t>(relay_watchers_swept_, 8)) {
        // With 0 to 8 survivors of the last sweep the next comes at 16 entries; with 100
        // survivors, at 200.
        std::erase_if(relay_watchers_, [](const std::weak_ptr<Wake>& w) { return w.expired(); });
        relay_watchers_swept_ = relay_watchers_.size();
      }
      relay_watchers_.push_back(wake);
      return;
    }
  }
  wake->notify();
}

// Live wakes are collected as strong pointers under mu_ and notified after it is released, so a
// woken party may call back into the endpoint, and none can expire between the check and the call.
void EndpointImpl::notify_relay_watchers() {
  std::vector<std::shared_ptr<Wake>> live;
  {
    std::lock_guard lock(mu_);
    // A woken wait stays on the list: it may go on waiting for another relay's change.
    std::erase_if(relay_watchers_, [&](const std::weak_ptr<Wake>& w) {
      auto wake = w.lock();
      if (!wake) return true;
      live.push_back(std::move(wake));
      return false;
    });
    relay_watchers_swept_ = relay_watchers_.size();
  }
  for (auto& wake : live) wake->notify();
}

// Keeps at most one timer armed, for the foreign relay that runs out of idle time first: with 30 s
// and 5 s left, it fires after 5.01 s. A relay that gives no time left is passed over, and with
// none giving any the timer stays off until open_relay() plans again.
void EndpointImpl::plan_idle_close() {
  if (idle_armed_ || closed()) return;
  std::optional<std::chrono::milliseconds> next;
  {
    std::lock_guard lock(mu_);
    for (auto& p : foreign_) {
      if (auto left = p->idle_left(options_.relay_idle_close)) next = std::min(next.value_or(*left), *left);
    }
  }
  if (!next) return;
  idle_armed_ = true;
  // The extra 10 ms lets the time left reach zero before the timer fires, since
  // close_idle_relays() closes a relay only when exactly 0 ms is left.
  idle_timer_.expires_after(*next + std::chrono::milliseconds(10));
  idle_timer_.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    self->idle_armed_ = false;
    self->close_idle_relays();
    self->plan_idle_close();
  });
}

// Idle relays are closed but stay in foreign_: routes hold plain pointers to these paths, and
// open_relay() finds the same object again and reopens it. The close itself runs without mu_.
void EndpointImpl::close_idle_relays() {
  std::vector<std::shared_ptr<RelayPath>> idle;
  {
    std::lock_guard lock(mu_);
    for (auto& p : foreign_) {
      if (p->idle_left(options_.relay_idle_close) == std::chrono::milliseconds(0)) idle.push_back(p);
    }
  }
  for (auto& p : idle) p->close();
}

std::vector<asio::ip::udp::endpoint> EndpointImpl::bound_addrs() const {
  std::vector<asio::ip::udp::endpoint> out;
  for (const auto& p : paths_) out.push_back(p->bound());
  return out;
}

void EndpointImpl::on_local_addrs() {
  if (closed()) return;
  // Notices come also for addresses that stay (a router's advertisement renews their lifetimes).
  auto live = interface_addresses(true);
  std::sort(live.begin(), live.end());
  if (live == live_addrs_) return;
  live_addrs_ = live;
  hub_->publish(current_addr());
  // A relay connection that left from an address now gone is dead, though TCP would take long
  // to say so; one that could not connect may now.
  std::vector<std::shared_ptr<RelayPath>> relays;
  {
    std::lock_guard lock(mu_);
    relays = foreign_;
  }
  if (home_) relays.push_back(home_);
  for (auto& r : relays) r->renew(live);
  // Each connection learns of the change on its own strand, as its state may not be touched from
  // addr_strand_.
  for (auto& c : all_conns()) asio::post(c->strand(), [c] { c->local_addrs_changed(); });
}

std::vector<std::shared_ptr<ConnImpl>> EndpointImpl::dialled_conns() const {
  std::vector<std::shared_ptr<ConnImpl>> out;
  std::lock_guard lock(mu_);
  for (const auto& c : conns_) {
    if (c->dialled()) out.push_back(c);
  }
  return out;
}

// Returns a copy, so callers can post to every connection without holding mu_ and without minding
// conn_done() erasing from the set meanwhile.
std::vector<std::shared_ptr<ConnImpl>> EndpointImpl::all_conns() const {
  std::lock_guard lock(mu_);
  return {conns_.begin(), conns_.end()};
}

bool EndpointImpl::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

// Finds the connection for a datagram, or makes one if it is a valid first packet from a client.
// Null means the datagram is finished with: unreadable, for an unknown connection, or refused. The
// lookup and the insertion of a new connection happen under one hold of mu_, so two copies of the
// same first packet read on different threads cannot make two connections.
std::shared_ptr<ConnImpl> EndpointImpl::route(PacketPath& path, const NetAddr& remote,
                                               std::span<const std::uint8_t> data, LastRoute* last) {
  // Debian's ngtcp2 asserts on an empty datagram: drop it first.
  if (data.empty()) return nullptr;
  ngtcp2_version_cid vc;
  if (ngtcp2_pkt_decode_version_cid(&vc, data.data(), data.size(), ConnImpl::kCidLen) != 0) return nullptr;
  std::string_view key(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen);
  // Packets in a row mostly carry the same id, so a match here skips mu_ and the table. The
  // remembered version must equal cid_version_, as the id may since have been removed or given to
  // another connection; the weak pointer covers a connection that has ended.
  if (last && last->version == cid_version_.load(std::memory_order_acquire) && last->len == vc.dcidlen &&
      std::memcmp(last->cid.data(), vc.dcid, vc.dcidlen) == 0) {
    if (auto conn = last->conn.lock()) return conn;
  }
  std::shared_ptr<ConnImpl> conn;
  {
    std::unique_lock lock(mu_);
    auto it = by_cid_.find(key);
    if (it != by_cid_.end()) {
      conn = it->second;
      // An id longer than the cache's array is not remembered and goes through the table each
      // time. The version is read while mu_ is held, so it belongs to the table state that gave
      // this connection.
      if (last && vc.dcidlen <= last->cid.size()) {
        std::memcpy(last->cid.data(), vc.dcid, vc.dcidlen);
        last->len = vc.dcidlen;
        last->version = cid_version_.load(std::memory_order_relaxed);
        last->conn = conn;
      }
    } else {
      ngtcp2_pkt_hd hd;
      if (ngtcp2_accept(&hd, data.data(), data.size()) != 0) return nullptr;
      if (closed_ || options_.alpns.empty() || conns_.size() >= options_.transport.max_connections) {
        // The refusal is written and sent without the lock, so a flood of refused clients does not
        // hold up the routing of live connections.
        lock.unlock();
        refuse_initial(path, remote, hd);
        return nullptr;
      }
      ConnImpl::Setup setup{shared_from_this(), identity_, options_.transport, &path, remote};
      auto made = ConnImpl::server(std::move(setup), hd, options_.alpns);
      if (!made) return nullptr;
      conn = *made;
      conns_.insert(conn);
      // Every id the peer may use at first leads to this connection, so its next packets find it
      // and are not taken for a new client.
      for (const auto& cid : conn->initial_cids()) by_cid_[cid] = conn;
      cids_changed();
    }
  }
  return conn;
}

// Takes mu_ itself, so it must not be called with that lock held.
std::vector<std::shared_ptr<RelayPath>> EndpointImpl::relay_paths() const {
  std::lock_guard lock(mu_);
  auto relays = foreign_;
  if (home_) relays.push_back(home_);
  return relays;
}

// Notes that something arrived, and rouses the relay clients when the silence before it was longer
// than a live connection would leave, as after the machine slept or lost its network.
void EndpointImpl::heard() {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  const std::int64_t before = last_heard_ms_.load(std::memory_order_relaxed);
  // One store a second at most: datagrams come from every thread that reads.
  if (now - before < 1000) return;
  last_heard_ms_.store(now, std::memory_order_relaxed);
  // A live connection is heard at least once a keep-alive interval.
  const auto keep_alive = options_.transport.keep_alive.count() > 0 ? options_.transport.keep_alive
                                                                     : std::chrono::milliseconds(15000);
  // The bound is the keep-alive interval and a third: with 15000 ms, a gap of 20000 ms is still
  // normal and 20001 ms rouses the relays. A value of 0 means nothing was heard before, so there
  // is no gap to measure.
  if (before == 0 || now - before <= (keep_alive + keep_alive / 3).count()) return;
  for (auto& r : relay_paths()) r->rouse();
}

void EndpointImpl::want_relays(const std::set<std::string>& urls) {
  // Opened for a peer that waits on another relay: its client is hurried too.
  for (const auto& url : urls) (void)open_relay(url);
  // Tells every relay whether it is wanted, so relays from an earlier call that are no longer
  // named are released. The home relay counts as wanted while any url is given; an empty set
  // clears them all.
  for (auto& r : relay_paths()) r->want(!urls.empty() && (r == home_ || urls.count(r->url().str()) > 0));
}

void EndpointImpl::rouse_relays() {
  for (auto& r : relay_paths()) r->rouse();
}

void EndpointImpl::check_relays(const std::set<std::string>& urls) {
  for (auto& r : relay_paths()) {
    if (r == home_ || urls.count(r->url().str()) > 0) r->check_link();
  }
}

// Sorts a batch by connection first and hands over at the end, so that a connection with many
// datagrams in the batch need not be woken for each one. rx belongs to this socket alone and
// carries the last route over to its next batch.
void EndpointImpl::on_datagrams(UdpPath& path, SocketRx& rx, std::span<const UdpPath::Datagram> batch) {
  heard();
  for (const auto& d : batch) {
    auto conn = route(path, *d.remote, d.data, &rx.last);
    if (conn) rx.split.add(std::move(conn), &path, *d.remote, d.data);
  }
  rx.split.hand_over();
}

void EndpointImpl::on_relay_datagram(RelayPath& path, const NetAddr& remote,
                                     std::span<const std::uint8_t> data) {
  heard();
  auto conn = route(path, remote, data);
  if (!conn) return;
  DatagramBatch batch;
  batch.path = &path;
  batch.add(remote, data);
  asio::post(conn->strand(), [conn, batch = std::move(batch)] { conn->on_datagrams(batch); });
}

// Fails early only the dials whose first route was this peer through this relay; a connection that
// began on another path may still succeed there, and accepted ones are not told.
void EndpointImpl::on_relay_absent(RelayPath& path, const EndpointId& peer) {
  const NetAddr to = path.synthetic(peer);
  std::vector<std::shared_ptr<ConnImpl>> dials;
  {
    std::lock_guard lock(mu_);
    for (const auto& c : conns_) {
      if (c->dialled() && c->first_route().path == &path && c->first_route().remote == to) dials.push_back(c);
    }
  }
  const std::string why = "not connected to relay " + path.url().str();
  for (auto& c : dials) asio::post(c->strand(), [c, why] { c->peer_absent(why); });
}

void EndpointImpl::on_relay_lost(RelayPath& path) {
  PacketPath* lost = &path;
  for (auto& c : all_conns()) asio::post(c->strand(), [c, lost] { c->path_down(lost); });
}

void EndpointImpl::on_relay_up(RelayPath& path) {
  // The way out is back: the other relays' clients try again too.
  for (auto& r : relay_paths()) {
    if (r.get() != &path) r->rouse();
  }
  const PacketPath* up = &path;
  for (auto& c : all_conns()) asio::post(c->strand(), [c, up] { c->path_up(up); });
}

void EndpointImpl::refuse_initial(PacketPath& path, const NetAddr& remote, const ngtcp2_pkt_hd& hd) {
  std::array<std::uint8_t, 256> buf{};
  // Answers without making any connection state. The ids swap roles: the client's source id
  // becomes the destination, and the destination id it chose goes back as the source, from which
  // both sides derive the keys of this first exchange.
  auto n = ngtcp2_crypto_write_connection_close(buf.data(), buf.size(), hd.version, &hd.scid, &hd.dcid,
                                                NGTCP2_CONNECTION_REFUSED, nullptr, 0);
  if (n > 0) path.send(remote, {buf.data(), static_cast<std::size_t>(n)}, static_cast<std::size_t>(n));
}

UdpPath* EndpointImpl::socket_for(const asio::ip::udp::endpoint& remote) const {
  for (const auto& p : paths_) {
    if (p->bound().address().is_v4() == remote.address().is_v4()) return p.get();
  }
  return nullptr;
}

bool EndpointImpl::own_address(const asio::ip::udp::endpoint& addr) const {
  const auto bound = bound_addrs();
  const bool own_port = std::any_of(bound.begin(), bound.end(), [&](const auto& b) { return b.port() == addr.port(); });
  if (!own_port) return false;
  const auto& a = addr.address();
  return a.is_loopback() || a.is_unspecified() || direct_addrs(bound).count(addr) > 0;
}

std::vector<ConnImpl::Route> EndpointImpl::direct_routes(const std::set<asio::ip::udp::endpoint>& addrs) const {
  std::vector<ConnImpl::Route> out;
  for (const auto& a : addrs) {
    // The limit counts routes that were kept, so own addresses and those of a family without a
    // socket do not use it up.
    if (out.size() >= kMaxDirectRoutes) break;
    if (own_address(a)) continue;
    if (auto* path = socket_for(a)) out.push_back({path, NetAddr::from(a)});
  }
  return out;
}

std::vector<ConnImpl::Route> EndpointImpl::relay_routes(const std::set<std::string>& urls, const EndpointId& id) {
  std::vector<ConnImpl::Route> out;
  for (const auto& url : urls) {
    auto path = open_relay(url);
    // A relay that was only now opened gives no route yet; the connections hear of it through
    // path_up() once it connects.
    if (path && (*path)->connected()) out.push_back({path->get(), (*path)->address_of(id)});
  }
  return out;
}

std::vector<ConnImpl::Route> EndpointImpl::relay_routes_besides(const std::set<std::string>& urls,
                                                                 const EndpointId& id, const PacketPath* except) {
  std::vector<ConnImpl::Route> out;
  if (home_ && home_.get() != except && home_->connected()) out.push_back({home_.get(), home_->address_of(id)});
  // The home relay may also be among the peer's urls, and open_relay() then returns the same path,
  // so the route is looked for before it is added again.
  for (auto& r : relay_routes(urls, id)) {
    if (r.path != except && std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
  }
  return out;
}

// Tells whether some relay besides except could be tried, connected or not. URLs are compared in
// parsed form and invalid ones do not count. If except is not a relay, left stays empty and the
// first valid url is enough.
bool EndpointImpl::other_relay(const std::set<std::string>& urls, const PacketPath* except) const {
  if (home_ && home_.get() != except) return true;
  std::optional<relay::RelayUrl> left;
  for (const auto& r : relay_paths()) {
    if (r.get() == except) left = r->url();
  }
  for (const auto& url : urls) {
    auto u = relay::parse_relay_url(url);
    if (u && (!left || !(*u == *left))) return true;
  }
  return false;
}

void EndpointImpl::hurry_relays(const std::set<std::string>& urls, std::chrono::steady_clock::time_point until) {
  if (home_) home_->hurry(until);
  for (const auto& url : urls) {
    if (auto path = open_relay(url)) (*path)->hurry(until);
  }
}

std::optional<ConnImpl::Route> EndpointImpl::home_route(const EndpointId& id) {
  if (!home_ || !home_->connected()) return std::nullopt;
  return ConnImpl::Route{home_.get(), home_->address_of(id)};
}

void EndpointImpl::introduce(const std::shared_ptr<ConnImpl>& conn, const EndpointAddr& addr) const {
  auto routes = direct_routes(addr.direct_addrs);
  asio::post(conn->strand(), [conn, routes = std::move(routes), relays = addr.relay_urls]() mutable {
    conn->learn_peer(std::move(routes), std::move(relays));
  });
}

// Remembers the peer's addresses for connections it may open later, and passes them to those it
// has now. An empty set leaves what was stored before, so an update with only relay urls does not
// lose the direct addresses.
void EndpointImpl::update_peer(const EndpointAddr& addr) {
  std::vector<std::shared_ptr<ConnImpl>> to_peer;
  std::vector<std::shared_ptr<ConnImpl>> accepted;
  {
    std::lock_guard lock(mu_);
    if (!addr.direct_addrs.empty()) peer_direct_[addr.id] = addr.direct_addrs;
    if (!addr.relay_urls.empty()) peer_relays_[addr.id] = addr.relay_urls;
    for (const auto& c : conns_) {
      if (c->dialled_id() == addr.id) to_peer.push_back(c);
      else if (!c->dialled()) accepted.push_back(c);
    }
  }
  for (const auto& c : to_peer) introduce(c, addr);
  // Which peer an accepted connection is from shows on its strand.
  for (const auto& c : accepted) introduce_accepted(c, addr.id);
}

// Uses the stored addresses rather than those of the latest update, so it also serves a connection
// accepted after the update came.
void EndpointImpl::introduce_accepted(const std::shared_ptr<ConnImpl>& conn, const EndpointId& id) {
  std::set<asio::ip::udp::endpoint> addrs;
  std::set<std::string> relays;
  {
    std::lock_guard lock(mu_);
    auto it = peer_direct_.find(id);
    if (it != peer_direct_.end()) addrs = it->second;
    auto r = peer_relays_.find(id);
    if (r != peer_relays_.end()) relays = r->second;
  }
  if (addrs.empty() && relays.empty()) return;
  asio::post(conn->strand(), [conn, id, routes = direct_routes(addrs), relays = std::move(relays)]() mutable {
    conn->learn_accepted(id, std::move(routes), std::move(relays));
  });
}

Result<std::shared_ptr<ConnImpl>> EndpointImpl::dial(const asio::ip::udp::endpoint& remote,
                                                     const EndpointId& id, const std::string& alpn) {
  PacketPath* path = socket_for(remote);
  if (!path) return fail("no socket for " + std::string(remote.address().is_v4() ? "IPv4" : "IPv6"));
  return dial_on(path, NetAddr::from(remote), id, alpn);
}

Result<std::shared_ptr<ConnImpl>> EndpointImpl::dial_relay(const std::string& relay_url,
                                                           const EndpointId& id, const std::string& alpn) {
  TALVEX_TRY(auto path, open_relay(relay_url));
  return dial_on(path.get(), path->address_of(id), id, alpn);
}

// Returns the one path for a relay, making it on first use. Lookup and insertion share one hold of
// mu_, so two callers naming the same relay get the same path. open() comes after the release,
// because the path's callbacks take mu_ themselves.
Result<std::shared_ptr<RelayPath>> EndpointImpl::open_relay(const std::string& relay_url) {
  auto url = relay::parse_relay_url(relay_url);
  if (!url) return fail(url.error().context("relay URL"));
  std::shared_ptr<RelayPath> path;
  {
    std::lock_guard lock(mu_);
    if (closed_) return fail("endpoint closed");
    if (home_ && home_->url() == *url) {
      path = home_;
    } else {
      for (auto& p : foreign_) {
        if (p->url() == *url) path = p;
      }
      if (!path) {
        if (foreign_.size() >= kMaxForeignRelays) return fail("too many relays in use");
        // Slots follow the order of first use: the first foreign relay gets 1, the next 2, with 0
        // left for the home relay. They stay unique because closed relays keep their place in
        // foreign_, where they still count towards the limit.
        path = make_relay_path(*url, static_cast<std::uint8_t>(foreign_.size() + 1));
        foreign_.push_back(path);
      }
    }
  }
  if (auto r = path->open(); !r) return fail(r.error());
  if (path != home_) asio::post(addr_strand_, [self = shared_from_this()] { self->plan_idle_close(); });
  return path;
}

Result<std::shared_ptr<ConnImpl>> EndpointImpl::dial_on(PacketPath* path, const NetAddr& remote,
                                                        const EndpointId& id, const std::string& alpn) {
  std::shared_ptr<ConnImpl> conn;
  {
    std::lock_guard lock(mu_);
    if (closed_) return fail("endpoint closed");
    if (conns_.size() >= options_.transport.max_connections) return fail("too many connections");
    ConnImpl::Setup setup{shared_from_this(), identity_, options_.transport, path, remote};
    auto made = ConnImpl::client(std::move(setup), id, alpn);
    if (!made) return fail(made.error());
    conn = *made;
    conns_.insert(conn);
    // The ids are in the table before start() is posted, so even the fastest answer finds its
    // connection.
    for (const auto& cid : conn->initial_cids()) by_cid_[cid] = conn;
    cids_changed();
  }
  asio::post(conn->strand(), [conn] { conn->start(); });
  return conn;
}

// Takes a waiting connection or queues the caller. backlog_ and acceptors_ are never both filled:
// each grows only when the other is found empty under the same lock. After close the caller gets
// an empty result.
void EndpointImpl::accept(Pending<std::optional<Incoming>> p) {
  std::unique_lock lock(mu_);
  if (!backlog_.empty()) {
    Incoming in = std::move(backlog_.front());
    backlog_.pop_front();
    lock.unlock();
    return p.complete(std::move(in));
  }
  if (closed_) {
    lock.unlock();
    return p.complete(std::nullopt);
  }
  acceptors_.push_back(std::move(p));
}

// Returns false when the endpoint is closed or the backlog is full, and the caller then has to
// refuse the connection itself.
bool EndpointImpl::offer_incoming(const std::shared_ptr<ConnImpl>& conn) {
  std::unique_lock lock(mu_);
  if (closed_) return false;
  Incoming in(std::make_shared<IncomingState>(conn));
  if (!acceptors_.empty()) {
    auto p = std::move(acceptors_.front());
    acceptors_.pop_front();
    lock.unlock();
    p.complete(std::move(in));
    return true;
  }
  if (backlog_.size() >= options_.transport.accept_backlog) {
    // Not refused by the dropped Incoming: the caller refuses at once.
    in = Incoming();
    return false;
  }
  backlog_.push_back(std::move(in));
  return true;
}

void EndpointImpl::add_cid(const std::string& cid, const std::shared_ptr<ConnImpl>& conn) {
  std::lock_guard lock(mu_);
  // An id that arrives after conn_done() is dropped; otherwise the table would hold a finished
  // connection with nothing left to remove it.
  if (conns_.count(conn)) {
    by_cid_[cid] = conn;
    cids_changed();
  }
}

void EndpointImpl::remove_cid(const std::string& cid) {
  std::lock_guard lock(mu_);
  if (by_cid_.erase(cid)) cids_changed();
}

void EndpointImpl::conn_done(const std::shared_ptr<ConnImpl>& conn, const std::vector<std::string>& cids) {
  std::unique_lock lock(mu_);
  for (const auto& cid : cids) {
    auto it = by_cid_.find(cid);
    // An id is erased only while it still leads to this connection, so one that now belongs to
    // another stays routable.
    if (it != by_cid_.end() && it->second == conn) by_cid_.erase(it);
  }
  for (const auto& cid : conn->initial_cids()) {
    auto it = by_cid_.find(cid);
    if (it != by_cid_.end() && it->second == conn) by_cid_.erase(it);
  }
  cids_changed();
  conns_.erase(conn);
  // The last connection to end after shutdown() finishes the close. finalize_locked() releases the
  // lock, so nothing guarded by it may be touched afterwards.
  if (closed_ && conns_.empty()) finalize_locked(lock);
}

// Starts the close; only the first call counts, so its code and reason are the ones peers see.
// Without connections it finishes here, otherwise the last conn_done() does. The accept queues are
// moved out under the lock and dealt with after it, as completions may call back in.
void EndpointImpl::shutdown(std::uint64_t code, std::string reason) {
  std::unique_lock lock(mu_);
  if (closed_) return;
  closed_ = true;
  auto acceptors = std::move(acceptors_);
  acceptors_.clear();
  auto backlog = std::move(backlog_);
  backlog_.clear();
  std::vector<std::shared_ptr<ConnImpl>> conns(conns_.begin(), conns_.end());
  if (conns.empty()) finalize_locked(lock);
  else lock.unlock();
  for (auto& a : acceptors) a.complete(std::nullopt);
  backlog.clear();  // each dropped Incoming refuses its connection
  for (auto& c : conns) {
    asio::post(c->strand(), [c, code, reason] { c->close_app(code, reason, CloseReason::Kind::EndpointClosed); });
  }
  hub_->close();
  notify_relay_watchers();
  if (notices_) notices_->close();
  asio::post(addr_strand_, [self = shared_from_this()] { self->idle_timer_.cancel(); });
}

// Breaks the ownership cycle between endpoint and connections when the runtime ends first. No
// close is sent and no waiter is completed, since nothing can run any more; finalized_ keeps
// finalize_locked() from doing its work later.
void EndpointImpl::release_at_runtime_end() {
  std::unique_lock lock(mu_);
  closed_ = finalized_ = true;
  auto conns = std::exchange(conns_, {});
  auto by_cid = std::exchange(by_cid_, {});
  cids_changed();
  auto backlog = std::exchange(backlog_, {});
  auto acceptors = std::exchange(acceptors_, {});
  auto waiters = std::exchange(close_waiters_, {});
  // Released before the moved-out containers are destroyed at the end of the function, because
  // destructors that run then may call into the endpoint and take mu_.
  lock.unlock();
}

// Must be called with mu_ held, and returns with it released if this call did the work. The flag
// makes it run once. Waiters are completed last, so a caller that waited finds the sockets already
// closed.
void EndpointImpl::finalize_locked(std::unique_lock<std::mutex>& lock) {
  if (finalized_) return;
  finalized_ = true;
  auto waiters = std::move(close_waiters_);
  close_waiters_.clear();
  auto foreign = foreign_;
  lock.unlock();
  for (auto& p : paths_) p->close();
  if (home_) home_->close();
  for (auto& p : foreign) p->close();
  for (auto& w : waiters) w.complete(true);
}

void EndpointImpl::wait_closed(Pending<bool> p) {
  std::unique_lock lock(mu_);
  if (finalized_) {
    lock.unlock();
    return p.complete(true);
  }
  close_waiters_.push_back(std::move(p));
}

// Shuts down and completes p once every connection has run its close and every relay client has
// passed on what was queued before. With 2 connections, a home relay and 1 foreign one, both
// counts start at 3.
void EndpointImpl::leave(std::uint64_t code, std::string reason, Pending<bool> p) {
  // Counts down the connections, then the relays; one more of each for the caller's own turn,
  // so that a step that ends at once does not end the wait before the others have begun.
  struct Left {
    std::mutex mu;
    std::size_t conns = 1;
    std::size_t relays = 1;
    std::vector<std::shared_ptr<RelayPath>> paths;
    Pending<bool> p;

    static void conn_done(const std::shared_ptr<Left>& left) {
      {
        std::lock_guard lock(left->mu);
        if (--left->conns > 0) return;
      }
      // The relays are asked only after the last connection has run its close, so those closes are
      // already in the queues being waited for. paths is not changed after the first post, so it
      // is read here without the lock.
      for (auto& path : left->paths) path->after_queued([left] { relay_done(left); });
      relay_done(left);
    }
    static void relay_done(const std::shared_ptr<Left>& left) {
      std::unique_lock lock(left->mu);
      if (--left->relays > 0) return;
      auto done = std::move(left->p);
      lock.unlock();
      done.complete(true);
    }
  };
  // Must come before the posts below: a strand runs handlers in the order they were posted, so
  // each count-down follows the close of its connection.
  shutdown(code, std::move(reason));
  auto left = std::make_shared<Left>();
  std::vector<std::shared_ptr<ConnImpl>> conns;
  {
    // Those not yet done: the close that shutdown posted to each is still to run.
    std::lock_guard lock(mu_);
    conns.assign(conns_.begin(), conns_.end());
    left->paths = foreign_;
  }
  if (home_) left->paths.push_back(home_);
  left->conns += conns.size();
  left->relays += left->paths.size();
  left->p = std::move(p);
  // On each connection's strand after that close, which has sent it (to a socket, or into a
  // relay client's queue).
  for (auto& c : conns) asio::post(c->strand(), [left] { Left::conn_done(left); });
  Left::conn_done(left);
}

// ----- handles

ConnHandle::~ConnHandle() {
  // The last handle may be dropped on any thread, so the close is posted to the strand. The
  // handler keeps its own copy of impl and does not touch the handle, which is gone by then.
  asio::post(impl->strand(), [c = impl] { c->close_app(0, "", CloseReason::Kind::Local); });
}

StreamHandle::~StreamHandle() {
  // Copies the id and the direction, as the handler runs after this object is destroyed; only this
  // half of the stream is released.
  asio::post(conn->impl->strand(), [c = conn->impl, id = id, send = send_half] { c->release_half(id, send); });
}

IncomingState::~IncomingState() {
  // An incoming connection that was dropped without being taken is refused, so its peer gets an
  // answer instead of waiting for a timeout.
  if (!taken_) asio::post(conn_->strand(), [c = conn_] { c->refuse(); });
}

}  // namespace talvex::p2p::detail
