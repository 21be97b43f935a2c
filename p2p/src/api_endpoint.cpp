// The public Endpoint, Incoming and AddrWatcher: thin handles over EndpointImpl.
#include "endpoint_impl.hpp"
#include "talvex/p2p/endpoint.hpp"

namespace talvex::p2p {

using detail::EndpointImpl;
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
        w->hub_->next(w->seen_, Pending<std::optional<EndpointAddr>>::from(std::move(handler)));
      },
      asio::use_awaitable, w_);
  co_return co_await std::move(aw);
}

asio::awaitable<Result<Connection>> Endpoint::connect(EndpointAddr addr, std::string alpn) {
  auto impl = impl_;
  if (addr.direct_addrs.empty()) co_return fail("no direct address to dial");
  Error last("no direct address to dial");
  for (const auto& remote : addr.direct_addrs) {
    auto conn = impl->dial(remote, addr.id, alpn);
    if (!conn) {
      last = conn.error();
      continue;
    }
    auto c = *conn;
    auto op = [c](Pending<Result<void>> p) { c->wait_handshake(std::move(p)); };
    auto aw = detail::on_strand<Result<void>>(c->strand(), std::move(op));
    auto r = co_await std::move(aw);
    if (r) co_return Connection(std::make_shared<detail::ConnHandle>(c));
    last = r.error();
  }
  co_return fail(last);
}

asio::awaitable<std::optional<Incoming>> Endpoint::accept() {
  auto aw = asio::async_initiate<const asio::use_awaitable_t<>, void(std::optional<Incoming>)>(
      [](auto handler, std::shared_ptr<EndpointImpl> impl) {
        impl->accept(Pending<std::optional<Incoming>>::from(std::move(handler)));
      },
      asio::use_awaitable, impl_);
  co_return co_await std::move(aw);
}

asio::awaitable<void> Endpoint::close() {
  impl_->shutdown();
  auto aw = asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(
      [](auto handler, std::shared_ptr<EndpointImpl> impl) {
        impl->wait_closed(Pending<bool>::from(std::move(handler)));
      },
      asio::use_awaitable, impl_);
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
