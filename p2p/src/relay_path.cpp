/*
 * Lets code that addresses peers by NetAddr exchange datagrams with them through a relay client
 * that knows them only by endpoint id. An incoming datagram has its source id turned into a
 * synthetic address and recorded in ids_ before receiver_ sees it; send() looks the address up
 * there and fails if it finds none. open() and close() make and drop the client. client_mu_ guards
 * client_ and wanted_, ids_mu_ guards ids_, and no method here takes one while holding the other.
 */
#include "relay_path.hpp"

#include <asio/post.hpp>
#include <algorithm>
#include <cstring>

namespace talvex::p2p::detail {
namespace {

// Ids remembered per relay; beyond this an arbitrary old entry goes. A live peer's entry comes
// back with its next datagram.
constexpr std::size_t kMaxIds = 8192;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Raw address bytes plus the port as stored, 18 bytes in all. Another family gives an empty key,
// which address_of() never stores because synthetic() makes only IPv6 addresses, so id_at() finds
// nothing for it.
std::string key_of(const NetAddr& a) {
  if (a.family() != AF_INET6) return {};
  const auto* s6 = reinterpret_cast<const sockaddr_in6*>(&a.storage);
  std::string k(reinterpret_cast<const char*>(&s6->sin6_addr), 16);
  k.append(reinterpret_cast<const char*>(&s6->sin6_port), 2);
  return k;
}

}  // namespace

RelayPath::RelayPath(asio::any_io_executor ex, relay::RelayUrl url, std::uint8_t slot,
                     const EndpointId& own, std::shared_ptr<const SecretKey> seed,
                     std::string trust_file, std::optional<RelayTimers> timers, Receiver receiver,
                     StateFn on_state, AbsentFn on_absent)
    : ex_(std::move(ex)),
      url_(std::move(url)),
      slot_(slot),
      seed_(std::move(seed)),
      trust_file_(std::move(trust_file)),
      timers_(timers),
      receiver_(std::move(receiver)),
      on_state_(std::move(on_state)),
      on_absent_(std::move(on_absent)) {
  local_ = synthetic(own);
}

RelayPath::~RelayPath() { close(); }

// fd00::/8, then the relay's slot, then 112 bits of the id; the port holds 16 more.
NetAddr RelayPath::synthetic(const EndpointId& id) const {
  NetAddr a;
  sockaddr_in6 s6{};
  s6.sin6_family = AF_INET6;
  s6.sin6_addr.s6_addr[0] = 0xfd;
  s6.sin6_addr.s6_addr[1] = slot_;
  std::memcpy(&s6.sin6_addr.s6_addr[2], id.data(), 14);
  // Copied without a byte swap, as key_of() reads the same raw bytes. The rest of the id is lost
  // here, which is why sending needs ids_.
  std::memcpy(&s6.sin6_port, id.data() + 14, 2);
  std::memcpy(&a.storage, &s6, sizeof s6);
  a.len = sizeof s6;
  return a;
}

NetAddr RelayPath::address_of(const EndpointId& id) {
  NetAddr a = synthetic(id);
  std::lock_guard lock(ids_mu_);
  auto [it, fresh] = ids_.try_emplace(key_of(a), id);
  if (fresh && ids_.size() > kMaxIds) {
    // An insert into a full map makes 8193 entries, and dropping one restores 8192. The new entry
    // must not be the victim, or the address returned below could not be sent to.
    auto victim = ids_.begin();
    if (victim == it) ++victim;
    ids_.erase(victim);
  }
  return a;
}

std::optional<EndpointId> RelayPath::id_at(const NetAddr& a) const {
  std::lock_guard lock(ids_mu_);
  auto it = ids_.find(key_of(a));
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

void RelayPath::touch() { last_active_ = now_ms(); }

std::optional<std::chrono::milliseconds> RelayPath::idle_left(std::chrono::milliseconds d) const {
  {
    std::lock_guard lock(client_mu_);
    if (!client_) return std::nullopt;
  }
  // With d at 30000 ms and the last activity 12000 ms ago this gives 18000; after 40000 ms it
  // gives 0, not a negative time.
  return std::max(std::chrono::milliseconds(0), d - std::chrono::milliseconds(now_ms() - last_active_));
}

void RelayPath::renew(const std::vector<asio::ip::address>& live) {
  std::lock_guard lock(client_mu_);
  if (!client_) return;
  const auto local = client_->local_endpoint();
  if (local && std::find(live.begin(), live.end(), local->address()) != live.end()) return client_->tell(relay::sign::WayBack{});
  client_->reconnect();
}

void RelayPath::want(bool wanted) {
  std::lock_guard lock(client_mu_);
  // Stored even without a client; open() passes on a stored true.
  wanted_ = wanted;
  if (client_) client_->tell(relay::sign::Wanted{wanted});
}

void RelayPath::rouse() {
  std::lock_guard lock(client_mu_);
  if (client_) client_->tell(relay::sign::WayBack{});
}

void RelayPath::check_link() {
  std::lock_guard lock(client_mu_);
  if (client_) client_->tell(relay::sign::PeerLost{});
}

Result<void> RelayPath::open() {
  std::lock_guard lock(client_mu_);
  if (client_) return {};
  relay::RelayClientOptions o;
  o.trust_file_for_tests = trust_file_;
  if (timers_) {
    o.backoff_initial = timers_->backoff_initial;
    o.backoff_max = timers_->backoff_max;
    o.backoff_hurried = timers_->backoff_hurried;
    o.hurry_burst = timers_->hurry_burst;
    o.connect_timeout = timers_->connect_timeout;
    o.keepalive_interval = timers_->keepalive_interval;
    o.syn_interval = timers_->syn_interval;
  }
  // The handlers hold a bare `this`, so the client must be closed before this object goes.
  o.on_datagram = [this](const relay::EndpointId& source, std::span<const std::uint8_t> data) {
    touch();
    NetAddr from = address_of(source);
    if (receiver_) receiver_(*this, from, data);
  };
  o.on_not_connected = [this](const relay::EndpointId& id) {
    if (on_absent_) on_absent_(*this, id);
  };
  o.on_state = [this](relay::RelayState s) {
    // Set before the callback, so that connected() already gives the new state inside it.
    connected_ = s == relay::RelayState::connected;
    if (on_state_) on_state_(*this);
  };
  auto c = relay::RelayClient::create(ex_, url_.str(), *seed_, std::move(o));
  if (!c) return fail(c.error().context("relay " + url_.str()));
  client_.emplace(std::move(*c));
  if (wanted_) client_->tell(relay::sign::Wanted{true});
  touch();
  return {};
}

void RelayPath::close() {
  std::optional<relay::RelayClient> c;
  {
    std::lock_guard lock(client_mu_);
    // Taken out under the lock but closed outside it: a handler still running may need client_mu_,
    // for instance to send.
    c.swap(client_);
  }
  if (!c) return;
  // No handler runs after this returns, so `this` is not touched by the client again.
  c->close();
  // The exchange keeps a disconnect that the client's on_state already reported from being
  // reported twice.
  bool was = connected_.exchange(false);
  if (was && on_state_) on_state_(*this);
}

SendStatus RelayPath::send(const NetAddr& remote, std::span<const std::uint8_t> data,
                           std::size_t segment) {
  auto id = id_at(remote);
  if (!id) return SendStatus::Failed;
  if (segment == 0) segment = data.size();
  std::lock_guard lock(client_mu_);
  if (!client_) return SendStatus::Failed;
  touch();
  // The relay drops what does not fit its queue, as a router would; QUIC sees a loss.
  bool any = false;
  // With 3000 bytes and a segment of 1200 this sends 1200, 1200 and 600. A refused segment does
  // not stop the later ones, and one accepted segment is enough for Sent; empty data gives Failed.
  for (std::size_t off = 0; off < data.size(); off += segment) {
    any |= client_->send(*id, data.subspan(off, std::min(segment, data.size() - off)));
  }
  return any ? SendStatus::Sent : SendStatus::Failed;
}

void RelayPath::hurry(std::chrono::steady_clock::time_point until) {
  std::lock_guard lock(client_mu_);
  if (client_) client_->tell(relay::sign::Waits{until});
}

void RelayPath::unanswered(std::chrono::steady_clock::time_point since) {
  std::lock_guard lock(client_mu_);
  if (client_) client_->tell(relay::sign::Unanswered{since});
}

void RelayPath::after_queued(std::function<void()> fn) {
  std::unique_lock lock(client_mu_);
  if (!client_) {
    // fn may call back into this object, and client_mu_ is not recursive.
    lock.unlock();
    return fn();
  }
  client_->after_queued(std::move(fn));
}

void RelayPath::when_writable(std::function<void()> fn) {
  // send() never reports Blocked; answer at once, off the caller's stack.
  asio::post(ex_, std::move(fn));
}

}  // namespace talvex::p2p::detail
