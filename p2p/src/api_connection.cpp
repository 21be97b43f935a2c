// The public Connection and stream halves: each operation runs on the connection's strand.
// Writes and reads are not coroutines: the caller awaits the operation itself, one frame fewer to
// make and resume per call.
#include "endpoint_impl.hpp"
#include "trace_mark.hpp"
#include "talvex/p2p/connection.hpp"

namespace talvex::p2p {

using detail::ConnImpl;
using detail::Pending;
using detail::on_strand;

namespace {

// Both halves name the same stream id and share the connection's handle; the flag tells the
// sending side (true) from the receiving one (false).
BiStream make_bi(const std::shared_ptr<detail::ConnHandle>& h, std::int64_t id) {
  return BiStream{SendStream(std::make_shared<detail::StreamHandle>(h, id, true)),
                  RecvStream(std::make_shared<detail::StreamHandle>(h, id, false))};
}

}  // namespace

// These four call the ConnImpl directly on the caller's thread, with no hop to the strand as the
// operations below make.
EndpointId Connection::remote_id() const { return h_->impl->remote_id(); }
const std::string& Connection::alpn() const { return h_->impl->alpn(); }
asio::ip::udp::endpoint Connection::remote_address() const { return h_->impl->remote_address(); }
std::uint64_t Connection::path_checks_ended() const { return h_->impl->path_checks_ended(); }

asio::awaitable<Result<BiStream>> Connection::open_bi() {
  // The body first runs when it is awaited, so the Connection must still exist then. After that
  // the copies in the coroutine frame keep the handle and the ConnImpl alive, even if the
  // Connection goes away during the wait.
  auto h = h_;
  auto c = h->impl;
  // The operation and its awaitable are named locals rather than temporaries inside the co_await,
  // which GCC 12 would destroy twice.
  auto op = [c](Pending<Result<std::int64_t>> p) { c->open_bi(std::move(p)); };
  auto aw = on_strand<Result<std::int64_t>>(c->strand(), std::move(op));
  auto id = co_await std::move(aw);
  if (!id) co_return fail(id.error());
  // Passes on the existing handle instead of making a new one, so the streams hold the same
  // ConnHandle as the Connection they came from.
  co_return make_bi(h, *id);
}

asio::awaitable<Result<BiStream>> Connection::accept_bi() {
  auto h = h_;
  auto c = h->impl;
  auto op = [c](Pending<Result<std::int64_t>> p) { c->accept_bi(std::move(p)); };
  auto aw = on_strand<Result<std::int64_t>>(c->strand(), std::move(op));
  auto id = co_await std::move(aw);
  if (!id) co_return fail(id.error());
  co_return make_bi(h, *id);
}

asio::awaitable<CloseReason> Connection::closed() {
  // Only the ConnImpl is copied, so a pending closed() keeps that alive but not the ConnHandle.
  auto c = h_->impl;
  auto op = [c](Pending<CloseReason> p) { c->wait_closed(std::move(p)); };
  auto aw = on_strand<CloseReason>(c->strand(), std::move(op));
  co_return co_await std::move(aw);
}

void Connection::close(std::uint64_t code, std::string_view reason) {
  auto c = h_->impl;
  // Returns before the close has happened; closed() is the way to wait for it. The reason is
  // copied into a string because the caller's view may be gone by the time the strand runs this.
  asio::post(c->strand(), [c, code, reason = std::string(reason)] {
    c->close_app(code, reason, CloseReason::Kind::Local);
  });
}

void Connection::use_told_by_caller() {
  auto c = h_->impl;
  asio::post(c->strand(), [c] { c->use_told_by_caller(); });
}

void Connection::in_use() {
  auto c = h_->impl;
  asio::post(c->strand(), [c] { c->in_use(); });
}

// ----- SendStream

std::int64_t SendStream::id() const { return h_->id; }

// `data` is passed on as a view, so the caller must keep the bytes in place until the awaited
// write completes. `c` is a reference, but capturing it by value copies the pointer, so the
// operation does not depend on this SendStream staying alive.
asio::awaitable<Result<void>> SendStream::write_all(std::span<const std::uint8_t> data) {
  trace::mark(trace::Step::app_write);
  const auto& c = h_->conn->impl;
  auto op = [c, id = h_->id, data](Pending<Result<void>> p) { c->write(id, data, std::move(p)); };
  return on_strand<Result<void>>(c->strand(), std::move(op));
}

asio::awaitable<Result<void>> SendStream::finish() {
  // Unlike write_all this is a coroutine, and its frame holds the stream handle until the result
  // is in.
  auto h = h_;
  auto c = h->conn->impl;
  auto op = [c, id = h->id](Pending<Result<void>> p) { c->finish(id, std::move(p)); };
  auto aw = on_strand<Result<void>>(c->strand(), std::move(op));
  co_return co_await std::move(aw);
}

void SendStream::reset(std::uint64_t code) {
  auto c = h_->conn->impl;
  // Nothing is reported back: the call returns once the reset is queued on the strand.
  asio::post(c->strand(), [c, id = h_->id, code] { c->reset(id, code); });
}

asio::awaitable<Result<bool>> SendStream::stopped() {
  auto h = h_;
  auto c = h->conn->impl;
  auto op = [c, id = h->id](Pending<Result<bool>> p) {
        c->stopped(id, std::move(p));
      };
  auto aw = on_strand<Result<bool>>(c->strand(), std::move(op));
  co_return co_await std::move(aw);
}

// ----- RecvStream

std::int64_t RecvStream::id() const { return h_->id; }

// Fills `out` in place, so the buffer must outlive the awaited read.
asio::awaitable<Result<std::size_t>> RecvStream::read_some(std::span<std::uint8_t> out) {
  const auto& c = h_->conn->impl;
  auto op = [c, id = h_->id, out](Pending<Result<std::size_t>> p) {
    detail::ReadOp op;
    // `kind` and the completion member go together: Some with `some`, Exact with `exact`, ToEnd
    // with `to_end`. A new kind of read needs both.
    op.kind = detail::ReadOp::Kind::Some;
    op.out = out;
    op.some = std::move(p);
    c->read(id, std::move(op));
  };
  return on_strand<Result<std::size_t>>(c->strand(), std::move(op), trace::Step::reader_resumed);
}

asio::awaitable<Result<void>> RecvStream::read_exact(std::span<std::uint8_t> out) {
  const auto& c = h_->conn->impl;
  auto op = [c, id = h_->id, out](Pending<Result<void>> p) {
    detail::ReadOp op;
    op.kind = detail::ReadOp::Kind::Exact;
    op.out = out;
    op.exact = std::move(p);
    c->read(id, std::move(op));
  };
  return on_strand<Result<void>>(c->strand(), std::move(op), trace::Step::reader_resumed);
}

// Needs no buffer from the caller, as the bytes come back in a vector of their own; `limit`
// travels with the operation to ConnImpl::read. The frame holds the stream handle until then.
asio::awaitable<Result<std::vector<std::uint8_t>>> RecvStream::read_to_end(std::size_t limit) {
  auto h = h_;
  auto c = h->conn->impl;
  auto op = [c, id = h->id, limit](Pending<Result<std::vector<std::uint8_t>>> p) {
        detail::ReadOp op;
        op.kind = detail::ReadOp::Kind::ToEnd;
        op.limit = limit;
        op.to_end = std::move(p);
        c->read(id, std::move(op));
      };
  auto aw = on_strand<Result<std::vector<std::uint8_t>>>(c->strand(), std::move(op));
  co_return co_await std::move(aw);
}

void RecvStream::stop(std::uint64_t code) {
  auto c = h_->conn->impl;
  // Queued on the strand like reset(), with no result for the caller.
  asio::post(c->strand(), [c, id = h_->id, code] { c->stop(id, code); });
}

}  // namespace talvex::p2p
