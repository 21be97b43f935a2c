// The public Endpoint, Incoming and AddrWatcher: thin handles over EndpointImpl.
#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <mutex>

#include "endpoint_impl.hpp"
#include "wake.hpp"
#include "talvex/p2p/endpoint.hpp"

namespace talvex::p2p {

using detail::EndpointImpl;
using detail::once_suspended;
using detail::Pending;

Result<Endpoint> Endpoint::bind(asio::any_io_executor executor, EndpointOptions options) {
  auto impl = EndpointImpl::bind(executor, std::move(options));
  if (!impl) return fail(impl.error().context("bind endpoint"));
  Endpoint e;
  e.impl_ = *impl;
  e.anchor_ = std::make_shared<detail::EndpointAnchor>(*impl);
  return e;
}

EndpointId Endpoint::id() const { return impl_->id(); }
std::vector<asio::ip::udp::endpoint> Endpoint::bound_addrs() const { return impl_->bound_addrs(); }
EndpointAddr Endpoint::addr() const { return impl_->addr(); }
bool Endpoint::is_closed() const { return impl_->closed(); }

AddrWatcher Endpoint::watch_addr() const {
  return AddrWatcher(std::make_shared<detail::AddrWatch>(impl_->hub()));
}

asio::awaitable<std::optional<EndpointAddr>> AddrWatcher::next() {
  // GCC 12 destroys closure temporaries inside co_await twice: operations are built beforehand.
  auto aw = asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<EndpointAddr>)>(
      [](auto handler, std::shared_ptr<detail::AddrWatch> w) {
        auto watch = [w](Pending<std::optional<EndpointAddr>> p) { w->hub_->next(w->seen_, std::move(p)); };
        once_suspended<std::optional<EndpointAddr>>(std::move(handler), std::move(watch));
      },
      asio::use_awaitable, w_);
  co_return co_await std::move(aw);
}

namespace {

using ConnResult = Result<std::shared_ptr<detail::ConnImpl>>;

// The attempts of one connect(): the first handshake to finish wins; the rest are closed.
struct Race {
  std::mutex mu;
  bool done = false;
  int running = 0;
  Error last{"no address to dial"};
  // A relay said the peer is not connected to it: what the race fails with, should none land.
  std::optional<Error> absent;
  std::vector<std::shared_ptr<detail::ConnImpl>> live;
  Pending<ConnResult> out;
  // The relay try's wait for its client, woken when the race is over.
  std::weak_ptr<detail::Wake> relay_wait;
  bool given_up = false;

  void started(const std::shared_ptr<detail::ConnImpl>& c) {
    std::lock_guard lock(mu);
    live.push_back(c);
  }
  bool over() {
    std::lock_guard lock(mu);
    return done || given_up;
  }
  // Whether a try besides the one asking is still under way.
  bool others_running() {
    std::lock_guard lock(mu);
    return !done && running > 1;
  }
  // The direct tries still under way end now, and none starts after this.
  void give_up() {
    std::vector<std::shared_ptr<detail::ConnImpl>> trying;
    {
      std::lock_guard lock(mu);
      if (done) return;
      given_up = true;
      trying = live;
    }
    for (auto& c : trying) {
      asio::post(c->strand(), [c] { c->close_app(0, "the peer is not at its relay", CloseReason::Kind::Local); });
    }
  }
  // Notifies `wake` when the race is over (at once when it is).
  void watch(const std::shared_ptr<detail::Wake>& wake) {
    {
      std::lock_guard lock(mu);
      if (!done) {
        relay_wait = wake;
        return;
      }
    }
    wake->notify();
  }
  // One attempt has ended, with a connection or an error; true if it won.
  bool report(ConnResult r) {
    bool won = false;
    std::vector<std::shared_ptr<detail::ConnImpl>> losers;
    Pending<ConnResult> p;
    std::shared_ptr<detail::Wake> waiting;
    {
      std::lock_guard lock(mu);
      --running;
      if (done) {
        if (r) losers.push_back(*r);
      } else if (r) {
        done = won = true;
        for (auto& c : live) {
          if (c != *r) losers.push_back(c);
        }
        p = std::move(out);
      } else {
        last = r.error();
        if (r.error().kind() == ErrorKind::Unreachable) absent = r.error();
        if (running == 0) {
          done = true;
          p = std::move(out);
        }
      }
      if (done) {
        live.clear();
        waiting = relay_wait.lock();
      }
    }
    if (waiting) waiting->notify();
    for (auto& c : losers) {
      asio::post(c->strand(), [c] { c->close_app(0, "", CloseReason::Kind::Local); });
    }
    if (p) p.complete(r ? r : ConnResult(fail(absent ? *absent : last)));
    return won;
  }
};

asio::awaitable<Result<void>> handshake(std::shared_ptr<detail::ConnImpl> c) {
  auto op = [c](Pending<Result<void>> p) { c->wait_handshake(std::move(p)); };
  auto aw = detail::on_strand<Result<void>>(c->strand(), std::move(op));
  co_return co_await std::move(aw);
}

// The direct tries start this far apart, each on one address: a first address that answers wins
// alone, and one that does not delays the next by this much rather than by the handshake's timeout.
constexpr std::chrono::milliseconds kDirectStagger{250};

asio::awaitable<void> try_direct(std::shared_ptr<EndpointImpl> impl, std::shared_ptr<Race> race,
                                 EndpointAddr addr, asio::ip::udp::endpoint remote, std::size_t place,
                                 std::string alpn) {
  if (place > 0) {
    asio::steady_timer turn(impl->executor(), kDirectStagger * static_cast<int>(place));
    asio::error_code ec;
    co_await turn.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (race->over() || impl->closed()) {
    race->report(fail("dial over"));
    co_return;
  }
  auto conn = impl->dial(remote, addr.id, alpn);
  if (!conn) {
    race->report(fail(conn.error()));
    co_return;
  }
  race->started(*conn);
  auto r = co_await handshake(*conn);
  if (r) {
    // The relays of addr are its way back should the direct path die.
    if (race->report(*conn)) impl->introduce(*conn, addr);
    co_return;
  }
  race->report(fail(r.error()));
}

// How long a dial waits for a relay client that is still connecting.
constexpr std::chrono::milliseconds kRelayConnectWait{2000};

// True once the relay client has connected; false when the race is over, the endpoint has closed
// (a closed endpoint ends its dials at once: each holds the endpoint until it ends) or the wait's
// time is up. Woken by the client's state changes, the race's end, the close and the deadline.
asio::awaitable<bool> relay_connected(std::shared_ptr<EndpointImpl> impl, std::shared_ptr<Race> race,
                                      std::shared_ptr<detail::RelayPath> path) {
  if (path->connected()) co_return true;
  auto wake = std::make_shared<detail::Wake>();
  impl->watch_relays(wake);
  race->watch(wake);
  const auto until = std::chrono::steady_clock::now() + kRelayConnectWait;
  asio::steady_timer deadline(impl->executor(), until);
  deadline.async_wait([wake](const asio::error_code&) { wake->notify(); });
  while (!path->connected() && !race->over() && !impl->closed() && std::chrono::steady_clock::now() < until) {
    co_await detail::Wake::wait(wake);
  }
  deadline.cancel();
  co_return path->connected();
}

// A relay said the peer is not connected to it: its program is most likely not running, and a
// direct address that has not answered by now (the direct tries had a head start) never will.
// What still tries gets this much more, not the rest of the handshake's timeout, whose
// retransmits a device with friends who stay away would otherwise send at each redial all day.
// A friend that runs off its relay and answers directly only later than this is not reached by
// this dial (its own dial to this device still is).
constexpr std::chrono::milliseconds kAbsentGrace{1500};

// Until the race is over or `span` has passed. The timer is this task's own: one shared with the
// task that ends the race would be touched from two threads at once.
asio::awaitable<void> while_racing(std::shared_ptr<EndpointImpl> impl, std::shared_ptr<Race> race,
                                   std::chrono::milliseconds span) {
  auto wake = std::make_shared<detail::Wake>();
  race->watch(wake);
  const auto until = std::chrono::steady_clock::now() + span;
  asio::steady_timer timer(impl->executor(), until);
  timer.async_wait([wake](const asio::error_code&) { wake->notify(); });
  while (!race->over() && std::chrono::steady_clock::now() < until) co_await detail::Wake::wait(wake);
  timer.cancel();
}

asio::awaitable<void> end_direct_tries_soon(std::shared_ptr<EndpointImpl> impl, std::shared_ptr<Race> race) {
  if (!race->others_running()) co_return;
  co_await while_racing(impl, race, kAbsentGrace);
  race->give_up();
}

// The direct tries get this much time alone before the relay is tried too.
constexpr std::chrono::milliseconds kDirectHeadStart{300};

asio::awaitable<void> try_relays(std::shared_ptr<EndpointImpl> impl, std::shared_ptr<Race> race,
                                 EndpointAddr addr, std::string alpn) {
  if (!addr.direct_addrs.empty()) co_await while_racing(impl, race, kDirectHeadStart);
  Error last("no relay to dial");
  for (const auto& url : addr.relay_urls) {
    if (race->over()) break;
    // A relay that cannot be reached fails the try soon rather than after the handshake timeout.
    auto path = impl->open_relay(url);
    if (!path) {
      last = path.error();
      continue;
    }
    if (!co_await relay_connected(impl, race, *path)) {
      last = Error("relay " + url + " not connected");
      continue;
    }
    auto conn = impl->dial_relay(url, addr.id, alpn);
    if (!conn) {
      last = conn.error();
      continue;
    }
    race->started(*conn);
    auto r = co_await handshake(*conn);
    if (r) {
      // Won through the relay: it moves to a direct address of addr once one answers.
      if (race->report(*conn)) impl->introduce(*conn, addr);
      co_return;
    }
    last = r.error();
  }
  if (last.kind() == ErrorKind::Unreachable) co_await end_direct_tries_soon(impl, race);
  race->report(fail(last));
}

}  // namespace

asio::awaitable<Result<Connection>> Endpoint::connect(EndpointAddr addr, std::string alpn) {
  auto impl = impl_;
  if (addr.direct_addrs.empty() && addr.relay_urls.empty()) co_return fail("no direct address to dial");
  auto race = std::make_shared<Race>();
  race->running = static_cast<int>(addr.direct_addrs.size()) + (addr.relay_urls.empty() ? 0 : 1);
  auto aw = asio::async_initiate<const asio::use_awaitable_t<>, void(ConnResult)>(
      [](auto handler, std::shared_ptr<Race> race, std::shared_ptr<EndpointImpl> impl,
         EndpointAddr addr, std::string alpn) {
        auto start = [race, impl, addr = std::move(addr), alpn = std::move(alpn)](Pending<ConnResult> p) {
          {
            std::lock_guard lock(race->mu);
            race->out = std::move(p);
          }
          auto ignore = [](std::exception_ptr) {};
          std::size_t place = 0;
          for (const auto& remote : addr.direct_addrs) {
            asio::co_spawn(impl->executor(), try_direct(impl, race, addr, remote, place++, alpn), ignore);
          }
          if (!addr.relay_urls.empty()) {
            asio::co_spawn(impl->executor(), try_relays(impl, race, addr, alpn), ignore);
          }
        };
        once_suspended<ConnResult>(std::move(handler), std::move(start));
      },
      asio::use_awaitable, race, impl, std::move(addr), std::move(alpn));
  auto r = co_await std::move(aw);
  if (!r) co_return fail(r.error());
  co_return Connection(std::make_shared<detail::ConnHandle>(*r));
}

void Endpoint::update_peer(const EndpointAddr& addr) { impl_->update_peer(addr); }

void Endpoint::want_relays(const std::set<std::string>& urls) { impl_->want_relays(urls); }
void Endpoint::rouse_relays() { impl_->rouse_relays(); }
void Endpoint::check_relays(const std::set<std::string>& urls) { impl_->check_relays(urls); }

asio::awaitable<std::optional<Incoming>> Endpoint::accept() {
  auto aw = asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<Incoming>)>(
      [](auto handler, std::shared_ptr<EndpointImpl> impl) {
        once_suspended<std::optional<Incoming>>(
            std::move(handler), [impl](Pending<std::optional<Incoming>> p) { impl->accept(std::move(p)); });
      },
      asio::use_awaitable, impl_);
  co_return co_await std::move(aw);
}

asio::awaitable<void> Endpoint::close(std::uint64_t code, std::string_view reason) {
  impl_->shutdown(code, std::string(reason));
  auto aw = asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(
      [](auto handler, std::shared_ptr<EndpointImpl> impl) {
        once_suspended<bool>(std::move(handler), [impl](Pending<bool> p) { impl->wait_closed(std::move(p)); });
      },
      asio::use_awaitable, impl_);
  co_await std::move(aw);
}

asio::awaitable<void> Endpoint::close_and_leave(std::uint64_t code, std::string_view reason) {
  auto aw = asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(
      [](auto handler, std::shared_ptr<EndpointImpl> impl, std::uint64_t code, std::string reason) {
        once_suspended<bool>(std::move(handler), [impl, code, reason = std::move(reason)](Pending<bool> p) {
          impl->leave(code, reason, std::move(p));
        });
      },
      asio::use_awaitable, impl_, code, std::string(reason));
  co_await std::move(aw);
}

asio::ip::udp::endpoint Incoming::remote_address() const { return s_->conn()->remote_address(); }

asio::awaitable<Result<Connection>> Incoming::connection() {
  auto s = s_;
  auto c = s->take();
  auto op = [c](Pending<Result<void>> p) { c->wait_handshake(std::move(p)); };
  auto aw = detail::on_strand<Result<void>>(c->strand(), std::move(op));
  auto r = co_await std::move(aw);
  if (!r) co_return fail(r.error());
  co_return Connection(std::make_shared<detail::ConnHandle>(c));
}

}  // namespace talvex::p2p
