#include "talvex/relay/relay_client.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "client_wait.hpp"
#include "first_of.hpp"
#include "frame_reader.hpp"
#include "log.hpp"
#include "op_result.hpp"
#include "relay_schedule.hpp"
#include "talvex/relay/identity.hpp"
#include "tls_stream.hpp"

namespace talvex::relay {

using Clock = std::chrono::steady_clock;
using Frame = std::vector<std::uint8_t>;
using Queue = asio::experimental::concurrent_channel<void(asio::error_code, Frame)>;

class RelayClient::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(asio::any_io_executor ex, RelayUrl url, Identity identity, RelayClientOptions opt,
       std::shared_ptr<TlsCredentials> tls)
      : strand_(asio::make_strand(ex)),
        url_(std::move(url)),
        identity_(std::move(identity)),
        opt_(std::move(opt)),
        tls_(std::move(tls)),
        queue_(strand_, opt_.send_queue),
        wait_(strand_),
        schedule_(timers_of(opt_), Clock::now(), [] { return randombytes_uniform(1001) / 1000.0; }) {}

  void start() {
    asio::co_spawn(strand_, [self = shared_from_this()] { return self->run(); },
                   asio::bind_cancellation_slot(stop_.slot(), asio::detached));
  }

  bool send(const EndpointId& dst, std::span<const std::uint8_t> datagram) {
    if (closed_ || state_ != RelayState::connected) return false;
    if (datagram.empty() || datagram.size() > wire::kMaxDatagram) return false;
    if (!queue_.try_send(asio::error_code{}, wire::encode_frame(wire::FrameType::send, {dst, datagram}))) return false;
    datagram_sent_ = Clock::now().time_since_epoch().count();
    return true;
  }

  void close() {
    if (strand_.running_in_this_thread()) {
      if (closed_.exchange(true)) return;
    } else {
      std::lock_guard lock(handler_mutex_);  // waits for a running handler
      if (closed_.exchange(true)) return;
    }
    asio::post(strand_, [self = shared_from_this()] {
      self->stop_.emit(asio::cancellation_type::terminal);
      self->wait_.wake();
      if (self->current_) self->current_->close();
    });
  }

  RelayState state() const { return state_; }
  std::optional<asio::ip::tcp::endpoint> local_endpoint() const {
    std::lock_guard lock(local_mu_);
    return local_;
  }
  void reconnect() {
    asio::post(strand_, [self = shared_from_this()] {
      if (self->closed_) return;
      self->feed(sev::Reconnect{});
      if (self->current_) self->current_->close();
    });
  }
  void tell(Sign sign) {
    asio::post(strand_, [self = shared_from_this(), sign] {
      if (!self->closed_) std::visit([&](const auto& s) { self->feed(s); }, sign);
    });
  }
  // A frame sent wakes the writer's receive by a handler on the strand, which runs ahead of this.
  void after_queued(std::function<void()> fn) { asio::post(strand_, std::move(fn)); }
  const EndpointId& id() const { return identity_.id(); }
  const RelayUrl& url() const { return url_; }

 private:
  using Due = RelaySchedule::Due;
  struct Link {
    std::unique_ptr<ByteStream> stream;
    std::unique_ptr<FrameReader> reader;
    asio::ip::tcp::endpoint local;
  };

  static ScheduleTimers timers_of(const RelayClientOptions& o) {
    ScheduleTimers t;
    t.backoff_initial = o.backoff_initial;
    t.backoff_max = o.backoff_max;
    t.backoff_hurried = o.backoff_hurried;
    t.hurry_burst = o.hurry_burst;
    t.connect_timeout = o.connect_timeout;
    t.keepalive_interval = o.keepalive_interval;
    t.syn_interval = o.syn_interval;
    return t;
  }

  void set_local(std::optional<asio::ip::tcp::endpoint> local) {
    std::lock_guard lock(local_mu_);
    local_ = local;
  }

  // An event for the schedule: the wait under way ends by its new deadline if that is sooner.
  void feed(const ScheduleEvent& e) {
    const auto now = Clock::now();
    schedule_.on(e, now);
    wait_.shorten(schedule_.next_deadline(now));
  }

  // Waits for what the schedule says is due next; none when woken (close(), a try's end) or
  // cancelled.
  asio::awaitable<std::optional<Due>> next_due() {
    for (;;) {
      const auto now = Clock::now();
      const Clock::time_point sent{Clock::duration(datagram_sent_.load())};
      if (const auto due = schedule_.due(now, sent); due != Due::nothing) co_return due;
      if (!co_await wait_.until(schedule_.next_deadline(now))) co_return std::nullopt;
    }
  }

  // Logged once an outage: the first failure as a warning, the rest only for debugging.
  void unreachable(const std::string& what) {
    if (schedule_.warn()) client_log()->warn("relay {}: {}", url_.str(), what);
    else client_log()->debug("relay {}: {}", url_.str(), what);
  }

  asio::awaitable<void> run() {
    // close() sets closed_, then cancels this coroutine: the operation pending then ends with an
    // error, and closed_ is checked before each next one.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto log = client_log();
    while (!closed_) {
      if (co_await next_due() != Due::try_now) continue;
      if (closed_) break;
      Link link;
      if (auto in = co_await login(link); !in) {
        if (closed_) break;
        feed(sev::Failed{});
        // Silence is not a refusal: it may be a far relay as well as a dead one.
        if (schedule_.unanswered() > 0) {
          const std::chrono::duration<double> given = schedule_.try_given();
          unreachable(fmt::format("did not answer within {:.1f} s", given.count()));
        } else {
          unreachable("cannot connect: " + in.error().full());
        }
        continue;
      }
      if (const auto failed = schedule_.failed(); failed == 0) {
        log->info("relay {}: connected as {}", url_.str(), short_id(identity_.id()));
      } else {
        log->info("relay {}: connected as {} after {} failed tries", url_.str(), short_id(identity_.id()), failed);
      }
      feed(sev::LoggedIn{});
      current_ = link.stream.get();
      set_local(link.local);
      set_state(RelayState::connected);
      if (!closed_) {
        if (auto served = co_await first_of(read_loop(*link.reader), write_loop(*link.stream), keepalive_loop());
            !served && !closed_) {
          // Dropped on purpose (reconnect()): no outage of the relay.
          if (schedule_.reconnecting()) log->info("relay {}: connecting again: {}", url_.str(), served.error().full());
          else unreachable("connection lost: " + served.error().full());
        }
      }
      current_ = nullptr;
      set_local(std::nullopt);
      set_state(RelayState::disconnected);
      while (queue_.try_receive([](asio::error_code, Frame) {})) {
      }
      feed(sev::Ended{});
    }
    current_ = nullptr;
    state_ = RelayState::disconnected;
    queue_.close();
  }

  // A try: the relay's address, its SYNs, TLS, the login.
  asio::awaitable<Result<void>> login(Link& link) {
    asio::ip::tcp::resolver::results_type endpoints;
    auto resolve = [&]() -> asio::awaitable<Result<void>> {
      asio::ip::tcp::resolver resolver(strand_);
      auto [ec, found] = co_await unless_cancelled(resolver.async_resolve(url_.host, std::to_string(url_.port), as_result));
      if (ec) co_return fail(socket_error(ec));
      endpoints = std::move(found);
      co_return Result<void>{};
    };
    // The try starts with its SYN; a name that does not resolve fails it all the same.
    auto resolved = co_await first_of(resolve(), deadline(opt_.connect_timeout, "login timed out"));
    feed(sev::Tried{});
    if (!resolved) co_return resolved;
    asio::ip::tcp::socket socket(strand_);
    if (auto connected = co_await connect(socket, endpoints); !connected) co_return connected;
    feed(sev::TcpUp{});
    co_return co_await first_of(handshake(link, std::move(socket)), given_up("login timed out"));
  }

  // Ends with `what` when the schedule gives the try under way up.
  asio::awaitable<Result<void>> given_up(const char* what) {
    for (;;) {
      const auto due = co_await next_due();
      if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none || closed_)
        co_return fail(socket_error(asio::error::operation_aborted));
      if (due == Due::give_up) co_return fail(what);
    }
  }

  asio::awaitable<Result<void>> handshake(Link& link, asio::ip::tcp::socket socket) {
    asio::error_code ec;
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    if (ec) co_return fail("set_option: " + ec.message());
    link.local = socket.local_endpoint(ec);
    // (no co_await inside ?: here: g++ 12 miscompiles it)
    if (url_.tls) {
      auto tls = co_await tls_client_handshake(std::move(socket), tls_, url_.host);
      if (!tls) co_return fail(std::move(tls).error());
      link.stream = std::move(*tls);
    } else {
      link.stream = make_plain_stream(std::move(socket));
    }
    link.reader = std::make_unique<FrameReader>(*link.stream);

    auto first = co_await link.reader->next();
    if (!first) co_return fail(std::move(first).error());
    if (first->type != wire::FrameType::challenge)
      co_return fail(Error(ErrorKind::Protocol, "relay did not send a challenge"));
    auto challenge = wire::parse_challenge(first->payload);
    if (!challenge) co_return fail(Error(challenge.error()).with_kind(ErrorKind::Protocol));
    wire::Auth auth{identity_.id(), identity_.sign(wire::auth_message(url_.authority(), *challenge)),
                    url_.authority()};
    if (auto sent = co_await link.stream->write_all(wire::encode_auth(auth)); !sent) co_return sent;

    auto answer = co_await link.reader->next();
    if (!answer) co_return fail(std::move(answer).error());
    if (answer->type == wire::FrameType::refused)
      co_return fail(Error(ErrorKind::Refused, "relay refused the login: " +
                                                   std::string(answer->payload.begin(), answer->payload.end())));
    if (answer->type != wire::FrameType::auth_ok)
      co_return fail(Error(ErrorKind::Protocol, "unexpected answer to login"));
    co_return Result<void>{};
  }

  // The TCP connection to one of the relay's addresses (the next one each try), given up by the
  // schedule before the kernel would send the SYN once more than the try is given. The kernel's
  // own retries grow apart (from 1 s to 2, 4 and more) and would leave a relay that answers again
  // unasked for long; the schedule's next try sends a fresh SYN instead. TCP_SYNCNT=2 lets the
  // longest try (3.9 s) run and keeps one given up late to the kernel's first few SYNs.
  asio::awaitable<Result<void>> connect(asio::ip::tcp::socket& socket,
                                        const asio::ip::tcp::resolver::results_type& endpoints) {
    if (endpoints.empty()) co_return fail(socket_error(asio::error::host_not_found));
    auto it = endpoints.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(next_endpoint_++ % endpoints.size()));
    const asio::ip::tcp::endpoint to = *it;
    asio::error_code ec;
    socket.open(to.protocol(), ec);
    if (ec) co_return fail(socket_error(ec));
    socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_SYNCNT>(2), ec);
    struct Try {
      ClientWait* wait = nullptr;  // woken by the try's end while the connect lasts
      std::optional<asio::error_code> ended;
    };
    auto attempt = std::make_shared<Try>();
    attempt->wait = &wait_;
    socket.async_connect(to, [attempt](asio::error_code e) {
      attempt->ended = e;
      if (attempt->wait) attempt->wait->wake();
    });
    // A try given up ends with the error of its closed socket, on the strand, later: by then the
    // client's wait is another's.
    struct Forget {
      Try& t;
      ~Forget() { t.wait = nullptr; }
    } forget{*attempt};
    for (;;) {
      if (attempt->ended) {
        if (*attempt->ended) co_return fail(socket_error(*attempt->ended));
        co_return Result<void>{};
      }
      const auto due = co_await next_due();
      if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none || closed_) {
        socket.close(ec);
        co_return fail(socket_error(asio::error::operation_aborted));
      }
      if (due == Due::give_up && !attempt->ended) {
        socket.close(ec);
        co_return fail(socket_error(asio::error::timed_out));
      }
    }
  }

  asio::awaitable<Result<void>> read_loop(FrameReader& reader) {
    for (;;) {
      auto next = co_await reader.next();
      if (!next) co_return fail(std::move(next).error());
      const auto& f = *next;
      feed(sev::Heard{f.type == wire::FrameType::recv});
      switch (f.type) {
        case wire::FrameType::recv:
          call_handler(opt_.on_datagram, wire::payload_id(f.payload), wire::payload_datagram(f.payload));
          break;
        case wire::FrameType::not_connected:
          call_handler(opt_.on_not_connected, wire::payload_id(f.payload));
          break;
        case wire::FrameType::ping:
          // A full queue drops the pong: the relay asks again.
          if (!queue_.try_send(asio::error_code{}, wire::encode_frame(wire::FrameType::pong, {f.payload}))) {
            client_log()->debug("relay {}: send queue full, pong dropped", url_.str());
          }
          break;
        case wire::FrameType::pong: break;
        default: co_return fail(Error(ErrorKind::Protocol, "unexpected frame from relay"));
      }
    }
  }

  asio::awaitable<Result<void>> write_loop(ByteStream& stream) {
    Frame batch;
    for (;;) {
      auto [ec, first] = co_await unless_cancelled(queue_.async_receive(as_result));
      if (ec) co_return fail(socket_error(ec));
      batch = std::move(first);
      // Coalesce what is already queued into one write.
      while (batch.size() < 32 * 1024 &&
             queue_.try_receive([&](asio::error_code, Frame f) { batch.insert(batch.end(), f.begin(), f.end()); })) {
      }
      if (auto sent = co_await stream.write_all(batch); !sent) co_return sent;
    }
  }

  // Pings when the schedule says so; ends when it gives the link up.
  asio::awaitable<Result<void>> keepalive_loop() {
    std::array<std::uint8_t, wire::kPingSize> token{};
    for (;;) {
      const auto due = co_await next_due();
      if (!due) co_return fail(socket_error(asio::error::operation_aborted));
      if (*due == Due::replace) co_return fail("relay stopped answering");
      if (*due != Due::ping) continue;
      randombytes_buf(token.data(), token.size());
      // A full queue drops the ping: what fills it also shows the link is alive.
      if (!queue_.try_send(asio::error_code{}, wire::encode_frame(wire::FrameType::ping, {token}))) {
        client_log()->debug("relay {}: send queue full, ping dropped", url_.str());
        continue;
      }
      feed(sev::Pinged{});
    }
  }

  void set_state(RelayState s) {
    state_ = s;
    call_handler(opt_.on_state, s);
  }

  template <class Handler, class... Args>
  void call_handler(const Handler& h, Args&&... args) {
    if (!h) return;
    std::lock_guard lock(handler_mutex_);
    if (closed_) return;
    // The handlers are the caller's code: what they throw ends here, not the connection.
    try {
      h(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
      client_log()->error("relay {}: handler threw: {}", url_.str(), e.what());
    }
  }

  asio::strand<asio::any_io_executor> strand_;
  const RelayUrl url_;
  const Identity identity_;
  const RelayClientOptions opt_;
  const std::shared_ptr<TlsCredentials> tls_;
  Queue queue_;
  ClientWait wait_;          // strand only
  RelaySchedule schedule_;   // strand only
  asio::cancellation_signal stop_;
  std::atomic<RelayState> state_{RelayState::disconnected};
  std::atomic<bool> closed_{false};
  std::mutex handler_mutex_;
  ByteStream* current_ = nullptr;  // strand only
  std::size_t next_endpoint_ = 0;  // strand only: the relay's address the next try goes to
  mutable std::mutex local_mu_;
  std::optional<asio::ip::tcp::endpoint> local_;
  std::atomic<Clock::rep> datagram_sent_{0};  // the last datagram queued, any thread
};

Result<RelayClient> RelayClient::create(asio::any_io_executor executor, std::string_view url_text,
                                        std::span<const std::uint8_t, 32> seed, RelayClientOptions options) {
  auto url = parse_relay_url(url_text);
  if (!url) return fail(url.error());
  if (options.backoff_initial.count() < 1) options.backoff_initial = std::chrono::milliseconds(1);
  if (options.backoff_max < options.backoff_initial) options.backoff_max = options.backoff_initial;
  if (options.backoff_hurried.count() < 1) options.backoff_hurried = std::chrono::milliseconds(1);
  if (options.hurry_burst.count() < 0) options.hurry_burst = std::chrono::milliseconds(0);
  if (options.syn_interval.count() < 10) options.syn_interval = std::chrono::milliseconds(10);
  if (options.send_queue == 0) options.send_queue = 1;
  std::shared_ptr<TlsCredentials> tls;
  if (url->tls) {
    auto cred = TlsCredentials::client(options.trust_file_for_tests);
    if (!cred) return fail(cred.error().context("relay " + url->str()));
    tls = *cred;
  } else {
    client_log()->warn("relay {}: plain TCP without TLS, for loopback and private tests only", url->str());
  }
  auto impl = std::make_shared<Impl>(std::move(executor), *url, Identity::from_seed(seed), std::move(options),
                                     std::move(tls));
  impl->start();
  return RelayClient(std::move(impl));
}

RelayClient::RelayClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
RelayClient::RelayClient(RelayClient&&) noexcept = default;
RelayClient& RelayClient::operator=(RelayClient&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
RelayClient::~RelayClient() {
  if (impl_) impl_->close();
}

bool RelayClient::send(const EndpointId& destination, std::span<const std::uint8_t> datagram) {
  return impl_ && impl_->send(destination, datagram);
}
RelayState RelayClient::state() const { return impl_ ? impl_->state() : RelayState::disconnected; }
std::optional<asio::ip::tcp::endpoint> RelayClient::local_endpoint() const {
  return impl_ ? impl_->local_endpoint() : std::nullopt;
}
void RelayClient::reconnect() {
  if (impl_) impl_->reconnect();
}

void RelayClient::tell(Sign sign) {
  if (impl_) impl_->tell(std::move(sign));
}
const EndpointId& RelayClient::id() const { return impl_->id(); }
const RelayUrl& RelayClient::url() const { return impl_->url(); }
void RelayClient::close() {
  if (impl_) impl_->close();
}

void RelayClient::after_queued(std::function<void()> fn) {
  if (impl_) impl_->after_queued(std::move(fn));
  else fn();
}

}  // namespace talvex::relay
