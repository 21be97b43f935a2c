#include "endpoint_impl.hpp"

#include <asio/post.hpp>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sodium.h>

#include "local_addrs.hpp"

namespace talvex::p2p::detail {

EndpointImpl::EndpointImpl(asio::any_io_executor ex)
    : ex_(ex), poll_strand_(asio::make_strand(ex)), poll_timer_(poll_strand_) {}

EndpointImpl::~EndpointImpl() = default;

Result<std::shared_ptr<EndpointImpl>> EndpointImpl::bind(asio::any_io_executor ex,
                                                         EndpointOptions options) {
  auto identity = Identity::create(options.secret_key);
  if (options.secret_key) sodium_memzero(options.secret_key->data(), options.secret_key->size());
  options.secret_key.reset();
  if (!identity) return fail(identity.error());
  if (options.bind_addrs.empty()) return fail("no socket address to bind");
  if (options.alpns.size() > 8) return fail("at most 8 protocol ids");

  std::shared_ptr<EndpointImpl> e(new EndpointImpl(ex));
  e->options_ = std::move(options);
  e->identity_ = *identity;
  randombytes_buf(e->reset_secret_.data(), e->reset_secret_.size());
  for (const auto& b : e->options_.bind_addrs) {
    auto path = UdpPath::open(ex, b);
    if (!path) {
      for (auto& p : e->paths_) p->close();
      return fail(path.error());
    }
    e->paths_.push_back(*path);
  }
  e->hub_ = std::make_shared<AddrHub>(EndpointAddr{e->id(), {}, direct_addrs(e->bound_addrs())});
  std::weak_ptr<EndpointImpl> weak = e;
  for (auto& p : e->paths_) e->rx_[p.get()];
  for (auto& p : e->paths_) {
    p->start(
        [weak](UdpPath& path, const NetAddr& remote, std::span<const std::uint8_t> data) {
          if (auto self = weak.lock()) self->on_datagram(path, remote, data);
        },
        [weak](UdpPath& path) {
          if (auto self = weak.lock()) self->on_batch_end(path);
        });
  }
  asio::post(e->poll_strand_, [e] { e->poll_addrs(); });
  return e;
}

std::vector<asio::ip::udp::endpoint> EndpointImpl::bound_addrs() const {
  std::vector<asio::ip::udp::endpoint> out;
  for (const auto& p : paths_) out.push_back(p->bound());
  return out;
}

void EndpointImpl::poll_addrs() {
  if (closed()) return;
  hub_->publish(EndpointAddr{id(), {}, direct_addrs(bound_addrs())});
  poll_timer_.expires_after(options_.addr_poll_interval);
  poll_timer_.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->poll_addrs();
  });
}

bool EndpointImpl::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void EndpointImpl::on_datagram(UdpPath& path, const NetAddr& remote, std::span<const std::uint8_t> data) {
  // Debian's ngtcp2 asserts on an empty datagram: drop it first.
  if (data.empty()) return;
  ngtcp2_version_cid vc;
  if (ngtcp2_pkt_decode_version_cid(&vc, data.data(), data.size(), ConnImpl::kCidLen) != 0) return;
  std::string key(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen);
  std::shared_ptr<ConnImpl> conn;
  {
    std::unique_lock lock(mu_);
    auto it = by_cid_.find(key);
    if (it != by_cid_.end()) {
      conn = it->second;
    } else {
      ngtcp2_pkt_hd hd;
      if (ngtcp2_accept(&hd, data.data(), data.size()) != 0) return;
      if (closed_ || options_.alpns.empty() || conns_.size() >= options_.transport.max_connections) {
        lock.unlock();
        return refuse_initial(path, remote, hd);
      }
      ConnImpl::Setup setup{shared_from_this(), identity_, options_.transport, &path, remote};
      auto made = ConnImpl::server(std::move(setup), hd, options_.alpns);
      if (!made) return;
      conn = *made;
      conns_.insert(conn);
      for (const auto& cid : conn->initial_cids()) by_cid_[cid] = conn;
    }
  }
  auto& batch = rx_.at(&path)[conn];
  batch.path = &path;
  batch.add(remote, data);
}

void EndpointImpl::on_batch_end(UdpPath& path) {
  auto& pending = rx_.at(&path);
  for (auto& [conn, batch] : pending) {
    asio::post(conn->strand(), [conn, batch = std::move(batch)] { conn->on_datagrams(batch); });
  }
  pending.clear();
}

void EndpointImpl::refuse_initial(UdpPath& path, const NetAddr& remote, const ngtcp2_pkt_hd& hd) {
  std::array<std::uint8_t, 256> buf{};
  auto n = ngtcp2_crypto_write_connection_close(buf.data(), buf.size(), hd.version, &hd.scid, &hd.dcid,
                                                NGTCP2_CONNECTION_REFUSED, nullptr, 0);
  if (n > 0) path.send(remote, {buf.data(), static_cast<std::size_t>(n)}, static_cast<std::size_t>(n));
}

Result<std::shared_ptr<ConnImpl>> EndpointImpl::dial(const asio::ip::udp::endpoint& remote,
                                                     const EndpointId& id, const std::string& alpn) {
  PacketPath* path = nullptr;
  for (auto& p : paths_) {
    if (p->bound().address().is_v4() == remote.address().is_v4()) {
      path = p.get();
      break;
    }
  }
  if (!path) return fail("no socket for " + std::string(remote.address().is_v4() ? "IPv4" : "IPv6"));
  std::shared_ptr<ConnImpl> conn;
  {
    std::lock_guard lock(mu_);
    if (closed_) return fail("endpoint closed");
    if (conns_.size() >= options_.transport.max_connections) return fail("too many connections");
    ConnImpl::Setup setup{shared_from_this(), identity_, options_.transport, path, NetAddr::from(remote)};
    auto made = ConnImpl::client(std::move(setup), id, alpn);
    if (!made) return fail(made.error());
    conn = *made;
    conns_.insert(conn);
    for (const auto& cid : conn->initial_cids()) by_cid_[cid] = conn;
  }
  asio::post(conn->strand(), [conn] { conn->start(); });
  return conn;
}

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
  if (conns_.count(conn)) by_cid_[cid] = conn;
}

void EndpointImpl::remove_cid(const std::string& cid) {
  std::lock_guard lock(mu_);
  by_cid_.erase(cid);
}

void EndpointImpl::conn_done(const std::shared_ptr<ConnImpl>& conn, const std::vector<std::string>& cids) {
  std::unique_lock lock(mu_);
  for (const auto& cid : cids) {
    auto it = by_cid_.find(cid);
    if (it != by_cid_.end() && it->second == conn) by_cid_.erase(it);
  }
  for (const auto& cid : conn->initial_cids()) {
    auto it = by_cid_.find(cid);
    if (it != by_cid_.end() && it->second == conn) by_cid_.erase(it);
  }
  conns_.erase(conn);
  if (closed_ && conns_.empty()) finalize_locked(lock);
}

void EndpointImpl::shutdown() {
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
    asio::post(c->strand(), [c] { c->close_app(0, "", CloseReason::Kind::EndpointClosed); });
  }
  hub_->close();
  asio::post(poll_strand_, [self = shared_from_this()] { self->poll_timer_.cancel(); });
}

void EndpointImpl::finalize_locked(std::unique_lock<std::mutex>& lock) {
  if (finalized_) return;
  finalized_ = true;
  auto waiters = std::move(close_waiters_);
  close_waiters_.clear();
  lock.unlock();
  for (auto& p : paths_) p->close();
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

// ----- handles

ConnHandle::~ConnHandle() {
  asio::post(impl->strand(), [c = impl] { c->close_app(0, "", CloseReason::Kind::Local); });
}

StreamHandle::~StreamHandle() {
  asio::post(conn->impl->strand(), [c = conn->impl, id = id, send = send_half] { c->release_half(id, send); });
}

IncomingState::~IncomingState() {
  if (!taken_) asio::post(conn_->strand(), [c = conn_] { c->refuse(); });
}

}  // namespace talvex::p2p::detail
