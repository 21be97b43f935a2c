#include "server_session.hpp"

#include <sodium.h>

#include <algorithm>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "first_of.hpp"
#include "log.hpp"
#include "stream_exceptions.hpp"
#include "talvex/relay/identity.hpp"
#include "talvex/relay/relay_url.hpp"

namespace talvex::relay {
namespace {

using Clock = std::chrono::steady_clock;

// A login the relay turned down; the client was told why.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string end_text(const std::exception& e) {
  if (auto* se = dynamic_cast<const asio::system_error*>(&e)) {
    if (se->code() == asio::error::eof) return "closed by the client";
    if (se->code() == asio::error::connection_reset) return "connection reset";
    return se->code().message();
  }
  return e.what();
}

// Enough for a few frames per read, small enough for many thousands of clients.
constexpr std::size_t kServerReadBuffer = 8 * 1024;

// What a queued frame costs: its bytes, its vector and its place in the channel.
std::size_t queued_cost(const Session::Frame& frame) { return frame.capacity() + 128; }

// However many clients there are, each may have two maximal frames waiting.
constexpr std::size_t kMinQueueShare = 2 * (wire::kHeaderSize + wire::kMaxPayload + 128);

}  // namespace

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
  if (auto it = state_->per_address.find(source_); it != state_->per_address.end() && --it->second == 0)
    state_->per_address.erase(it);
}

asio::awaitable<void> Session::run() {
  auto log = server_log();
  auto self = shared_from_this();
  std::string reason;
  log->debug("connection from {}", peer_);
  try {
    co_await first_of(login(), login_deadline());
  } catch (const Refused& e) {
    log->warn("login refused from {} for id {}: {}", peer_, short_id(id_), e.what());
  } catch (const std::exception& e) {
    log->info("connection from {} ended before login: {}", peer_, end_text(e));
  }
  if (!logged_in_) {
    if (stream_) stream_->close();
    co_return;
  }
  log->info("client {} logged in from {}", short_id(id_), peer_);
  try {
    co_await first_of(read_loop(), write_loop(), idle_loop());
  } catch (const ProtocolError& e) {
    reason = std::string("protocol error: ") + e.what();
  } catch (const std::exception& e) {
    reason = end_text(e);
  }
  if (!drop_reason_.empty()) reason = drop_reason_;
  stream_->close();
  if (auto it = state_->clients.find(id_); it != state_->clients.end() && it->second == self)
    state_->clients.erase(it);
  std::string counts;
  if (rate_dropped_ > 0) counts += "; " + std::to_string(rate_dropped_) + " frames over its rate dropped";
  if (queue_dropped_ > 0) counts += "; " + std::to_string(queue_dropped_) + " frames to it dropped on a full queue";
  log->info("client {} ({}) disconnected: {}{}", short_id(id_), peer_, reason, counts);
}

asio::awaitable<void> Session::login() {
  if (state_->tls)
    stream_ = or_throw(co_await tls_server_handshake(std::move(socket_), state_->tls));
  else
    stream_ = make_plain_stream(std::move(socket_));
  reader_ = std::make_unique<FrameReader>(*stream_, kServerReadBuffer);

  wire::Challenge challenge;
  randombytes_buf(challenge.data(), challenge.size());
  or_throw(co_await stream_->write_all(wire::encode_challenge(challenge)));

  auto f = or_throw(co_await reader_->next());
  if (f.type != wire::FrameType::auth) throw ProtocolError("expected a login frame");
  auto auth = wire::parse_auth(f.payload);
  if (!auth) throw ProtocolError(auth.error().full());
  id_ = auth->id;
  auto host = parse_authority(auth->authority);
  if (!host || !state_->name_allowed(host->host)) co_await refuse("the proof names another relay");
  if (!verify_signature(auth->id, wire::auth_message(auth->authority, challenge), auth->signature))
    co_await refuse("the signature does not match the id");
  if (state_->stopped) co_await refuse("the relay is shutting down");

  auto& slot = state_->clients[id_];
  if (slot) {
    server_log()->info("client {} logged in again from {}; dropping its older connection", short_id(id_), peer_);
    auto older = std::exchange(slot, shared_from_this());
    older->drop("replaced by a newer login");
  } else {
    slot = shared_from_this();
  }
  logged_in_ = true;
  auto ok = wire::encode_frame(wire::FrameType::auth_ok, {});
  or_throw(co_await stream_->write_all(ok));
}

asio::awaitable<void> Session::login_deadline() {
  login_timer_.expires_after(state_->config.auth_timeout);
  auto [ec] = co_await login_timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  throw Timeout(ec ? "dropped while logging in" : "no login in time");
}

asio::awaitable<void> Session::refuse(const std::string& reason) {
  auto n = std::min(reason.size(), wire::kMaxReason);
  std::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(reason.data()), n);
  auto frame = wire::encode_frame(wire::FrameType::refused, {text});
  or_throw(co_await stream_->write_all(frame));
  throw Refused(reason);
}

asio::awaitable<void> Session::read_loop() {
  last_rx_ = Clock::now();
  for (;;) {
    auto f = or_throw(co_await reader_->next());
    auto now = Clock::now();
    last_rx_ = now;
    if (!rate_.take(std::max<std::size_t>(64, wire::kHeaderSize + f.payload.size()))) {
      ++rate_dropped_;
      if (now - last_rate_log_ >= std::chrono::seconds(10)) {
        server_log()->warn("client {} is over its rate: dropping frames ({} so far)", short_id(id_), rate_dropped_);
        last_rate_log_ = now;
      }
      continue;
    }
    forward(f);
  }
}

void Session::forward(const wire::FrameView& f) {
  switch (f.type) {
    case wire::FrameType::send: {
      auto dst = wire::payload_id(f.payload);
      auto it = state_->clients.find(dst);
      if (it == state_->clients.end())
        deliver(wire::encode_frame(wire::FrameType::not_connected, {dst}));
      else
        it->second->deliver(wire::encode_frame(wire::FrameType::recv, {id_, wire::payload_datagram(f.payload)}));
      return;
    }
    case wire::FrameType::ping: deliver(wire::encode_frame(wire::FrameType::pong, {f.payload})); return;
    case wire::FrameType::pong: return;
    default: throw ProtocolError("frame type " + std::to_string(static_cast<int>(f.type)) + " not allowed here");
  }
}

asio::awaitable<void> Session::write_loop() {
  Frame batch;
  for (;;) {
    batch = co_await queue_.async_receive(asio::use_awaitable);
    queued_bytes_ -= queued_cost(batch);
    while (batch.size() < 32 * 1024 && queue_.try_receive([&](asio::error_code, Frame f) {
      queued_bytes_ -= queued_cost(f);
      batch.insert(batch.end(), f.begin(), f.end());
    })) {
    }
    writing_since_ = Clock::now();
    or_throw(co_await stream_->write_all(batch));
    writing_since_ = {};
  }
}

asio::awaitable<void> Session::idle_loop() {
  const auto idle = state_->config.idle_timeout;
  const auto stall = state_->config.stall_timeout;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::max<Clock::duration>(std::min(idle, stall) / 4, std::chrono::milliseconds(10)));
    co_await timer.async_wait(asio::use_awaitable);
    auto now = Clock::now();
    if (now - last_rx_ > idle) throw Timeout("idle for too long");
    if (writing_since_ != Clock::time_point{} && now - writing_since_ > stall) {
      server_log()->warn("client {} ({}) dropped: not reading (a write stalled)", short_id(id_), peer_);
      throw Timeout("not reading");
    }
  }
}

void Session::deliver(Frame frame) {
  if (!drop_reason_.empty() || !logged_in_) return;
  const std::size_t cost = queued_cost(frame);
  // Each client's share of the memory for queues, so that clients that do not read cannot
  // take the room of those that do.
  const auto& cfg = state_->config;
  const std::size_t share = std::max(cfg.queue_memory / std::max<std::size_t>(state_->clients.size(), 1),
                                     kMinQueueShare);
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

void Session::drop(const std::string& reason) {
  if (!drop_reason_.empty()) return;
  drop_reason_ = reason;
  login_timer_.cancel();
  if (stream_) stream_->close();
}

}  // namespace talvex::relay
