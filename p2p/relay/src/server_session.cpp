/*
 * Serves one client's connection from its login to its end. run() first has login() race
 * login_deadline(), then read_loop(), write_loop() and idle_loop() race one another; the first to
 * end decides why the session ends. A frame read goes through forward() to deliver() of the
 * session it is meant for, which queues it, and that session's write_loop() sends it. Sessions
 * find each other through the shared State, whose `clients` maps an id to the session logged in
 * under it.
 */
#include "server_session.hpp"

#include <sodium.h>

#include <algorithm>

#include "first_of.hpp"
#include "log.hpp"
#include "op_result.hpp"
#include "talvex/log_limit.hpp"
#include "talvex/relay/identity.hpp"
#include "talvex/relay/relay_url.hpp"

namespace talvex::relay {
namespace {

using Clock = std::chrono::steady_clock;

std::string end_text(const Error& e) {
  if (e.kind() == ErrorKind::Closed) return "closed by the client";
  if (e.kind() == ErrorKind::Reset) return "connection reset";
  return e.full();
}

// Enough for a few frames per read, small enough for many thousands of clients.
constexpr std::size_t kServerReadBuffer = 8 * 1024;

// What a queued frame costs: its bytes, its vector and its place in the channel.
std::size_t queued_cost(const Session::Frame& frame) { return frame.capacity() + 128; }

// However many clients there are, each may have two maximal frames waiting.
constexpr std::size_t kMinQueueShare = 2 * (wire::kHeaderSize + wire::kMaxPayload + 128);

}  // namespace

// peer_ and source_ are read from the socket before it is moved into socket_. Members are
// initialized in the order of their declaration, so the header must keep them ahead of socket_,
// and socket_ ahead of what uses its executor.
Session::Session(std::shared_ptr<RelayServer::State> state, asio::ip::tcp::socket socket)
    : state_(std::move(state)),
      peer_(peer_name(socket)),
      source_(RelayServer::State::source_of(socket)),
      socket_(std::move(socket)),
      login_timer_(socket_.get_executor()),
      queue_(socket_.get_executor(), state_->config.client_queue),
      rate_(state_->config.rate_bytes_per_second, state_->config.burst_bytes) {
  state_->sessions.insert(this);
  ++state_->per_address[source_];
}

Session::~Session() {
  state_->sessions.erase(this);
  // An entry goes when its count reaches zero, so the map holds only addresses with a live
  // connection.
  if (auto it = state_->per_address.find(source_); it != state_->per_address.end() && --it->second == 0)
    state_->per_address.erase(it);
}

asio::awaitable<void> Session::run() {
  auto log = server_log();
  // Keeps the session alive until run() returns, though it may have left `clients` by then.
  auto self = shared_from_this();
  log->debug("connection from {}", peer_);
  if (auto in = co_await first_of(login(), login_deadline()); !in) {
    // Limited per address: anyone can connect and fail as often as it likes.
    const auto source = source_.to_string();
    if (in.error().kind() == ErrorKind::Refused)
      talvex::log::limited(log, spdlog::level::warn, "login refused from", source, "login refused from {} for id {}: {}",
                           peer_, short_id(id_), in.error().full());
    else
      talvex::log::limited(log, spdlog::level::info, "connection ended before login from", source,
                           "connection from {} ended before login: {}", peer_, end_text(in.error()));
  }
  // The flag decides, not the result above: writing auth_ok can fail after login() has put the
  // session into `clients`. Such a session must go on to the code below, which takes it out again.
  if (!logged_in_) {
    // Still null when the TLS handshake failed or had not finished.
    if (stream_) stream_->close();
    co_return;
  }
  log->info("client {} logged in from {}", short_id(id_), peer_);
  auto served = co_await first_of(read_loop(), write_loop(), idle_loop());
  std::string reason;
  if (!served)
    reason = served.error().kind() == ErrorKind::Protocol ? "protocol error: " + served.error().full()
                                                          : end_text(served.error());
  // drop() closes the stream, so the loops end with a mere socket error; the reason given to
  // drop() says more.
  if (!drop_reason_.empty()) reason = drop_reason_;
  stream_->close();
  // After a newer login under the same id, the slot holds that newer session and must stay.
  if (auto it = state_->clients.find(id_); it != state_->clients.end() && it->second == self)
    state_->clients.erase(it);
  std::string counts;
  if (rate_dropped_ > 0) counts += "; " + std::to_string(rate_dropped_) + " frames over its rate dropped";
  if (queue_dropped_ > 0) counts += "; " + std::to_string(queue_dropped_) + " frames to it dropped on a full queue";
  log->info("client {} ({}) disconnected: {}{}", short_id(id_), peer_, reason, counts);
}

asio::awaitable<Result<void>> Session::login() {
  if (state_->tls) {
    // The socket is moved away here, and stream_ is set only after the handshake. In between,
    // drop() can end the login only by cancelling login_timer_.
    auto tls = co_await tls_server_handshake(std::move(socket_), state_->tls);
    if (!tls) co_return fail(std::move(tls).error());
    stream_ = std::move(*tls);
  } else {
    stream_ = make_plain_stream(std::move(socket_));
  }
  reader_ = std::make_unique<FrameReader>(*stream_, kServerReadBuffer);

  wire::Challenge challenge;
  // Fresh for each connection, and part of what the client signs, so a signature seen on one
  // connection does not fit another.
  randombytes_buf(challenge.data(), challenge.size());
  if (auto sent = co_await stream_->write_all(wire::encode_challenge(challenge)); !sent) co_return sent;

  auto f = co_await reader_->next();
  if (!f) co_return fail(std::move(f).error());
  if (f->type != wire::FrameType::auth) co_return fail(Error(ErrorKind::Protocol, "expected a login frame"));
  auto auth = wire::parse_auth(f->payload);
  if (!auth) co_return fail(Error(auth.error()).with_kind(ErrorKind::Protocol));
  // Only a claim until the signature is verified; set this early so that a refusal can be logged
  // with it.
  id_ = auth->id;
  auto host = parse_authority(auth->authority);
  // The signature covers the authority, so a proof made out to another relay's name is refused
  // here and cannot be passed on to this one.
  if (!host || !state_->name_allowed(host->host)) co_return co_await refuse("the proof names another relay");
  if (!verify_signature(auth->id, wire::auth_message(auth->authority, challenge), auth->signature))
    co_return co_await refuse("the signature does not match the id");
  if (state_->stopped) co_return co_await refuse("the relay is shutting down");

  // Creates an empty slot for an id not connected yet. From here until logged_in_ is set nothing
  // suspends, so no other coroutine on this thread sees a session in `clients` that is not marked
  // as logged in.
  auto& slot = state_->clients[id_];
  if (slot) {
    server_log()->info("client {} logged in again from {}; dropping its older connection", short_id(id_), peer_);
    // The slot changes hands before the older session is dropped, so that its cleanup in run()
    // finds another session there and leaves the slot alone.
    auto older = std::exchange(slot, shared_from_this());
    older->drop("replaced by a newer login");
  } else {
    slot = shared_from_this();
  }
  // Others may queue frames from now on, even while auth_ok is being written. They wait, since
  // run() starts write_loop() only after login() has returned, so auth_ok still goes out first.
  logged_in_ = true;
  auto ok = wire::encode_frame(wire::FrameType::auth_ok, {});
  co_return co_await stream_->write_all(ok);
}

// Has no success to return: it ends by the timer running out, or by a cancel, as from drop().
asio::awaitable<Result<void>> Session::login_deadline() {
  login_timer_.expires_after(state_->config.auth_timeout);
  auto [ec] = co_await unless_cancelled(login_timer_.async_wait(as_result));
  co_return fail(ec ? "dropped while logging in" : "no login in time");
}

// Fails even when the frame was sent: the Refused kind makes run() log a warning. The client gets
// the reason cut to kMaxReason bytes, the log the whole of it. If the write fails, its error is
// returned instead.
asio::awaitable<Result<void>> Session::refuse(const std::string& reason) {
  auto n = std::min(reason.size(), wire::kMaxReason);
  std::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(reason.data()), n);
  auto frame = wire::encode_frame(wire::FrameType::refused, {text});
  if (auto sent = co_await stream_->write_all(frame); !sent) co_return sent;
  co_return fail(Error(ErrorKind::Refused, reason));
}

asio::awaitable<Result<void>> Session::read_loop() {
  // Starts the idle time at the end of the login, before idle_loop() first looks at it.
  last_rx_ = Clock::now();
  for (;;) {
    auto next = co_await reader_->next();
    if (!next) co_return fail(std::move(next).error());
    const auto& f = *next;
    auto now = Clock::now();
    // Noted before the rate check: a client over its rate loses frames but does not count as idle.
    last_rx_ = now;
    // A frame is charged at least 64 bytes, so that a flood of tiny ones uses up the rate too: an
    // empty ping costs 64, not just its header.
    if (!rate_.take(std::max<std::size_t>(64, wire::kHeaderSize + f.payload.size()))) {
      ++rate_dropped_;
      if (now - last_rate_log_ >= std::chrono::seconds(10)) {
        server_log()->warn("client {} is over its rate: dropping frames ({} so far)", short_id(id_), rate_dropped_);
        last_rate_log_ = now;
      }
      continue;
    }
    if (auto forwarded = forward(f); !forwarded) co_return forwarded;
  }
}

Result<void> Session::forward(const wire::FrameView& f) {
  switch (f.type) {
    case wire::FrameType::send: {
      auto dst = wire::payload_id(f.payload);
      auto it = state_->clients.find(dst);
      if (it == state_->clients.end())
        deliver(wire::encode_frame(wire::FrameType::not_connected, {dst}));
      else
        it->second->deliver(wire::encode_frame(wire::FrameType::recv, {id_, wire::payload_datagram(f.payload)}));
      return {};
    }
    // Answered through the client's own queue, so a pong is lost like any other frame when that
    // queue is full.
    case wire::FrameType::ping: deliver(wire::encode_frame(wire::FrameType::pong, {f.payload})); return {};
    case wire::FrameType::pong: return {};
    default:
      return fail(Error(ErrorKind::Protocol,
                        "frame type " + std::to_string(static_cast<int>(f.type)) + " not allowed here"));
  }
}

asio::awaitable<Result<void>> Session::write_loop() {
  Frame batch;
  for (;;) {
    auto [ec, first] = co_await unless_cancelled(queue_.async_receive(as_result));
    if (ec) co_return fail(socket_error(ec));
    batch = std::move(first);
    // Must equal the cost deliver() added. It is reckoned from the capacity, which a move keeps,
    // so a frame has to be moved all the way and not copied.
    queued_bytes_ -= queued_cost(batch);
    // Gathers what is already waiting into one write. The size is tested before a frame is taken,
    // so the last one may carry the batch past 32 KiB, but no frame is split.
    while (batch.size() < 32 * 1024 && queue_.try_receive([&](asio::error_code, Frame f) {
      queued_bytes_ -= queued_cost(f);
      batch.insert(batch.end(), f.begin(), f.end());
    })) {
    }
    writing_since_ = Clock::now();
    if (auto sent = co_await stream_->write_all(batch); !sent) co_return sent;
    // The zero time means that no write is under way; idle_loop() then has no stall to measure.
    writing_since_ = {};
  }
}

asio::awaitable<Result<void>> Session::idle_loop() {
  const auto idle = state_->config.idle_timeout;
  const auto stall = state_->config.stall_timeout;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // Looks four times within the shorter limit, so a breach is found up to a quarter of that
    // late: with 60 s idle and 10 s stall it wakes every 2.5 s and finds a stall after 10 to 12.5
    // s. The floor of 10 ms keeps tiny limits from spinning.
    timer.expires_after(std::max<Clock::duration>(std::min(idle, stall) / 4, std::chrono::milliseconds(10)));
    if (auto [ec] = co_await unless_cancelled(timer.async_wait(as_result)); ec) co_return fail(socket_error(ec));
    auto now = Clock::now();
    if (now - last_rx_ > idle) co_return fail("idle for too long");
    // Counts from the start of the batch's write, so a client with nothing to receive cannot
    // stall.
    if (writing_since_ != Clock::time_point{} && now - writing_since_ > stall) {
      server_log()->warn("client {} ({}) dropped: not reading (a write stalled)", short_id(id_), peer_);
      co_return fail("not reading");
    }
  }
}

void Session::deliver(Frame frame) {
  if (!drop_reason_.empty() || !logged_in_) return;
  const std::size_t cost = queued_cost(frame);
  // Each client's share of the memory for queues, so that clients that do not read cannot
  // take the room of those that do.
  const auto& cfg = state_->config;
  // With 64 MiB for all and 1000 clients, a share is 67,108 bytes. It shrinks as clients log in,
  // down to kMinQueueShare; with very many clients these floors may add up to more than
  // queue_memory.
  const std::size_t share = std::max(cfg.queue_memory / std::max<std::size_t>(state_->clients.size(), 1),
                                     kMinQueueShare);
  // Bytes are tested first, then try_send() fails if the queue already holds client_queue frames.
  // A frame that does not fit is dropped, and the sender is not told.
  if (queued_bytes_ + cost <= std::min(cfg.client_queue_bytes, share) &&
      queue_.try_send(asio::error_code{}, std::move(frame))) {
    queued_bytes_ += cost;
    return;
  }
  ++queue_dropped_;
  auto now = Clock::now();
  if (now - last_queue_log_ >= std::chrono::seconds(10)) {
    server_log()->warn("client {} reads slower than it is sent to: queue full, dropping frames ({} so far)",
                       short_id(id_), queue_dropped_);
    last_queue_log_ = now;
  }
}

// Only starts the end: the closed stream or cancelled timer makes run() finish and clean up. The
// first reason is kept, and it must not be empty, since an empty drop_reason_ means not dropped.
void Session::drop(const std::string& reason) {
  if (!drop_reason_.empty()) return;
  drop_reason_ = reason;
  login_timer_.cancel();
  if (stream_) stream_->close();
}

}  // namespace talvex::relay
