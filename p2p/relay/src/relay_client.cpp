#include "talvex/relay/relay_client.hpp"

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
        roused_(Clock::now()),
        last_rx_(roused_) {}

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
      self->skip_backoff_ = self->reconnect_asked_ = true;
      self->roused_ = Clock::now();
      if (self->wait_.current() && self->wait_.current()->purpose == Purpose::backoff) self->wait_.wake();
      if (self->current_) self->current_->close();
    });
  }
  void hurry(Clock::time_point until) {
    asio::post(strand_, [self = shared_from_this(), until] {
      if (self->closed_) return;
      const auto now = Clock::now();
      if (until > self->hurry_until_) {
        if (self->hurry_until_ <= now) self->hurry_since_ = now;
        self->hurry_until_ = until;
        self->cut_short();
      }
      // Connected, the link is asked as for what waits on it since the hurry began.
      if (now < self->hurry_until_) self->question(self->hurry_since_);
    });
  }
  void want(bool wanted) {
    asio::post(strand_, [self = shared_from_this(), wanted] {
      if (self->closed_ || self->wanted_ == wanted) return;
      self->wanted_ = wanted;
      self->cut_short();
    });
  }
  void rouse() {
    asio::post(strand_, [self = shared_from_this()] {
      if (self->closed_) return;
      self->roused_ = Clock::now();
      self->cut_short();
    });
  }
  void check_link() {
    asio::post(strand_, [self = shared_from_this()] {
      if (self->closed_) return;
      self->checked_ = Clock::now();
      self->cut_short();
    });
  }
  void ask(Clock::time_point since) {
    asio::post(strand_, [self = shared_from_this(), since] {
      if (!self->closed_) self->question(since);
    });
  }
  // A frame sent wakes the writer's receive by a handler on the strand, which runs ahead of this.
  void after_queued(std::function<void()> fn) { asio::post(strand_, std::move(fn)); }
  const EndpointId& id() const { return identity_.id(); }
  const RelayUrl& url() const { return url_; }

 private:
  using Purpose = ClientWait::Purpose;
  struct Link {
    std::unique_ptr<ByteStream> stream;
    std::unique_ptr<FrameReader> reader;
    asio::ip::tcp::endpoint local;
  };

  void set_local(std::optional<asio::ip::tcp::endpoint> local) {
    std::lock_guard lock(local_mu_);
    local_ = local;
  }

  // A delay drawn from [3d/4, d].
  static std::chrono::milliseconds drawn(std::chrono::milliseconds d) {
    auto low = d * 3 / 4;
    return low + std::chrono::milliseconds(randombytes_uniform(static_cast<std::uint32_t>((d - low).count()) + 1));
  }

  // What was sent through the relay from `since` on waits for an answer.
  void question(Clock::time_point since) {
    if (state_ != RelayState::connected) return;
    const auto now = Clock::now();
    // The relay answered a ping from the later half of the wait: its link carried then, and the
    // wait is the peer's. Asked again each time the wait has doubled, so that a link that died
    // since is still found, and a peer away costs a few pings, not one a second.
    if (answered_ >= since + (now - since) / 2) return;
    // A question under way goes on until the relay answers it.
    if (question_ && last_rx_ <= *question_) return;
    // One a backoff_hurried at most: a relay that answers is not asked again at once.
    question_ = std::max(now, last_question_ + opt_.backoff_hurried);
    last_question_ = *question_;
    // Hurried, the relay is asked every backoff_hurried already.
    if (pings_hurried(now)) return;
    if (const auto& wait = wait_.current(); wait && wait->purpose == Purpose::ping) wait_.shorten(*question_);
  }

  // While connected: a burst since the login, a rouse or a check while something waits to be
  // reached through the relay. A burst ends by itself: no ping a second for as long as a friend
  // stays away.
  bool pings_hurried(Clock::time_point now) const {
    return wanted_ && now < std::max(roused_, checked_) + opt_.hurry_burst;
  }
  // While not connected: something waits, and the relay was heard, or the client roused, within
  // a burst. An outage that lasts goes on at the backoff's pace, however long something waits.
  bool tries_hurried(Clock::time_point now) const {
    return (now < hurry_until_ || wanted_) && now < std::max(roused_, last_rx_) + opt_.hurry_burst;
  }
  bool hurried(ClientWait::Purpose purpose, Clock::time_point now) const {
    return purpose == Purpose::ping ? pings_hurried(now) : tries_hurried(now);
  }
  // A wait under way that is hurried now ends within backoff_hurried.
  void cut_short() {
    const auto now = Clock::now();
    if (const auto& wait = wait_.current();
        wait && wait->deadline > now + opt_.backoff_hurried && hurried(wait->purpose, now))
      wait_.shorten(hurried_deadline(wait->purpose, now));
  }

  // The wait before the next try: as long as the relay has gone unheard, within the bounds.
  std::chrono::milliseconds backoff(Clock::time_point now) const {
    const auto unheard = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_rx_);
    return std::clamp(unheard, opt_.backoff_initial, opt_.backoff_max);
  }

  // Logged once an outage: the first failure as a warning, the rest only for debugging.
  void unreachable(const std::string& what) {
    if (unreachable_) {
      client_log()->debug("relay {}: {}", url_.str(), what);
      return;
    }
    unreachable_ = true;
    client_log()->warn("relay {}: {}", url_.str(), what);
  }

  // Where a hurry brings the wait under way: a backoff's delay is drawn again from the hurried
  // one, a connect is joined by a fresh try after it, the keep-alive asks at once at its rate.
  Clock::time_point hurried_deadline(Purpose purpose, Clock::time_point now) const {
    switch (purpose) {
      case Purpose::backoff: return now + drawn(opt_.backoff_hurried);
      case Purpose::connect: return now + opt_.backoff_hurried;
      case Purpose::ping: return now;
    }
    return now;
  }

  asio::awaitable<void> run() {
    // close() sets closed_, then cancels this coroutine: the operation pending then ends with an
    // error, and closed_ is checked before each next one.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto log = client_log();
    std::uint64_t failed = 0;  // tries since the relay was last reached
    while (!closed_) {
      // A reconnect() asked for during this attempt skips the wait after it.
      skip_backoff_ = reconnect_asked_ = false;
      bool lost = false;
      Link link;
      if (auto in = co_await first_of(login(link), deadline(opt_.connect_timeout, "login timed out")); !in) {
        if (closed_) break;
        ++failed;
        unreachable("cannot connect: " + in.error().full());
        link = {};
      }
      if (link.stream) {
        hurry_until_ = {};
        roused_ = Clock::now();
        if (failed == 0) {
          log->info("relay {}: connected as {}", url_.str(), short_id(identity_.id()));
        } else {
          log->info("relay {}: connected as {} after {} failed tries", url_.str(), short_id(identity_.id()), failed);
        }
        failed = 0;
        unreachable_ = false;
        current_ = link.stream.get();
        set_local(link.local);
        set_state(RelayState::connected);
        if (!closed_) {
          if (auto served = co_await serve(link); !served && !closed_) {
            // Dropped on purpose (reconnect()): no outage of the relay.
            if (reconnect_asked_) log->info("relay {}: connecting again: {}", url_.str(), served.error().full());
            else unreachable("connection lost: " + served.error().full());
          }
        }
        current_ = nullptr;
        set_local(std::nullopt);
        set_state(RelayState::disconnected);
        while (queue_.try_receive([](asio::error_code, Frame) {})) {
        }
        lost = true;
      }
      if (closed_) break;
      if (skip_backoff_) continue;
      const auto now = Clock::now();
      auto until = now + drawn(lost ? opt_.backoff_initial : backoff(now));
      if (tries_hurried(now)) until = std::min(until, hurried_deadline(Purpose::backoff, now));
      // close() and reconnect() end the wait; a hurry shortens it.
      co_await wait_.until(Purpose::backoff, until);
    }
    current_ = nullptr;
    state_ = RelayState::disconnected;
    queue_.close();
  }

  asio::awaitable<Result<void>> login(Link& link) {
    asio::ip::tcp::resolver resolver(strand_);
    auto [resolve_ec, endpoints] = co_await unless_cancelled(
        resolver.async_resolve(url_.host, std::to_string(url_.port), as_result));
    if (resolve_ec) co_return fail(socket_error(resolve_ec));
    asio::ip::tcp::socket socket(strand_);
    if (auto connected = co_await connect(socket, endpoints); !connected) co_return connected;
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

  // The TCP connection. While something waits on the relay, a try still unanswered after
  // backoff_hurried is joined by a fresh one, whose SYN leaves at once: TCP's own retries of a
  // SYN the network dropped soon double (2, then 4 s apart), and would leave a relay that
  // answers again unasked for seconds. The last few tries go on, so that a relay slower to answer
  // is reached all the same; the first to connect is used. One try a backoff_hurried at most,
  // and no more than kTriesAtOnce under way: each of them retries its SYN as well. Unhurried, a
  // try is given kTryFor: its SYN and three retries at most, whether the kernel retries 1, 2 and 4
  // s apart or, as newer ones do, a second apart at first (seven SYNs in a 10 s try); the next is
  // the backoff's.
  static constexpr std::size_t kTriesAtOnce = 3;
  static constexpr std::chrono::milliseconds kTryFor{3500};
  asio::awaitable<Result<void>> connect(asio::ip::tcp::socket& out,
                                        const asio::ip::tcp::resolver::results_type& endpoints) {
    struct Tries {
      ClientWait* wait = nullptr;  // woken by each try's end while the connect lasts
      std::vector<std::unique_ptr<asio::ip::tcp::socket>> sockets;
      std::optional<std::size_t> connected;
      std::size_t failed = 0;
      asio::error_code last_error;
    };
    auto tries = std::make_shared<Tries>();
    tries->wait = &wait_;
    auto start = [&] {
      const std::size_t i = tries->sockets.size();
      if (i >= kTriesAtOnce) {
        asio::error_code ignored;
        tries->sockets[i - kTriesAtOnce]->close(ignored);
      }
      auto& socket = *tries->sockets.emplace_back(std::make_unique<asio::ip::tcp::socket>(strand_));
      asio::async_connect(socket, endpoints, [tries, i](asio::error_code ec, const asio::ip::tcp::endpoint&) {
        if (!ec && !tries->connected) tries->connected = i;
        if (ec) {
          ++tries->failed;
          tries->last_error = ec;
        }
        if (tries->wait) tries->wait->wake();
      });
    };
    // The tries still pending end with the error of their closed socket, on the strand, later:
    // by then the client's wait is another's.
    struct CloseTheRest {
      Tries& t;
      ~CloseTheRest() {
        t.wait = nullptr;
        asio::error_code ignored;
        for (auto& s : t.sockets) s->close(ignored);
      }
    } close_the_rest{*tries};
    start();
    const auto given_up = Clock::now() + std::min(kTryFor, opt_.connect_timeout);
    for (;;) {
      if (tries->connected) {
        out = std::move(*tries->sockets[*tries->connected]);
        co_return Result<void>{};
      }
      // A refusal or an unreachable host is an answer; another try now would get the same.
      if (tries->failed == tries->sockets.size()) co_return fail(socket_error(tries->last_error));
      const auto now = Clock::now();
      const bool hurried = tries_hurried(now);
      if (!hurried && now >= given_up) co_return fail(socket_error(asio::error::timed_out));
      // A hurry cuts the wait short.
      const auto before = tries->failed;
      const auto due =
          co_await wait_.until(Purpose::connect, hurried ? hurried_deadline(Purpose::connect, now) : given_up);
      if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
        co_return fail(socket_error(asio::error::operation_aborted));
      // A try that ended woke the wait; otherwise a hurried one is joined by a fresh try.
      if (due && tries_hurried(Clock::now()) && tries->failed == before && !tries->connected) start();
    }
  }

  asio::awaitable<Result<void>> serve(Link& link) {
    last_rx_ = Clock::now();
    // The login was just answered.
    answered_ = last_rx_;
    pinged_ = {};
    question_.reset();
    last_question_ = {};
    co_return co_await first_of(read_loop(*link.reader), write_loop(*link.stream), keepalive_loop());
  }

  asio::awaitable<Result<void>> read_loop(FrameReader& reader) {
    for (;;) {
      auto next = co_await reader.next();
      if (!next) co_return fail(std::move(next).error());
      const auto& f = *next;
      last_rx_ = Clock::now();
      answered_ = std::max(answered_, pinged_);
      switch (f.type) {
        case wire::FrameType::recv:
          datagram_read_ = last_rx_;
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

  asio::awaitable<Result<void>> keepalive_loop() {
    std::array<std::uint8_t, wire::kPingSize> token{};
    auto ping = [&] {
      randombytes_buf(token.data(), token.size());
      // A full queue drops the ping: what fills it also shows the link is alive.
      if (!queue_.try_send(asio::error_code{}, wire::encode_frame(wire::FrameType::ping, {token}))) {
        client_log()->debug("relay {}: send queue full, ping dropped", url_.str());
        return;
      }
      pinged_ = Clock::now();
    };
    // The relay's silence counts from its last frame, or from when it was first asked at the
    // present rate, whichever came later.
    Clock::time_point asked = last_rx_;
    auto rate = opt_.keepalive_interval;
    for (;;) {
      // An answer to the question: any frame read since.
      if (question_ && last_rx_ > *question_) question_.reset();
      // While something waits on the relay, or something sent through it is unanswered, a
      // connection that stopped carrying shows sooner: TCP's own retries, doubling through an
      // outage, would hold it long after the relay is back.
      const auto every = asking() ? opt_.backoff_hurried : opt_.keepalive_interval;
      if (every < rate) {
        // Asked at once at the faster rate: a quiet spell at the slower one is no silence.
        asked = Clock::now();
        ping();
      }
      rate = every;
      // A question still to come ends the wait when it is due.
      auto next = Clock::now() + every;
      if (question_ && *question_ > Clock::now()) next = std::min(next, *question_);
      if (!co_await wait_.until(Purpose::ping, next))
        co_return fail(socket_error(asio::error::operation_aborted));
      // Hurried or questioned meanwhile: asked at once at the faster rate.
      if (asking() && opt_.backoff_hurried < rate) continue;
      const auto now = Clock::now();
      // The question was answered and nothing else hurries: the slower rate, without a ping now.
      if (question_ && last_rx_ > *question_ && !pings_hurried(now)) continue;
      if (now - std::max(last_rx_, asked) > 3 * every) {
        // The relay is not what failed, the connection is: a fresh one at once.
        skip_backoff_ = true;
        co_return fail("relay stopped answering");
      }
      // Datagrams crossed the link both ways within the interval (a relayed connection's own
      // keep-alive and its answer): the link showed itself alive to both ends, and the relay's
      // silence still counts from its last frame. Not while a question waits for its answer.
      const Clock::time_point sent{Clock::duration(datagram_sent_.load())};
      if (!question_ && datagram_read_ >= now - every && sent >= now - every) continue;
      ping();
    }
  }

  // The keep-alive asks at the faster rate.
  bool asking() const {
    const auto now = Clock::now();
    return pings_hurried(now) || (question_ && now >= *question_);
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
  ClientWait wait_;  // strand only
  asio::cancellation_signal stop_;
  std::atomic<RelayState> state_{RelayState::disconnected};
  std::atomic<bool> closed_{false};
  std::mutex handler_mutex_;
  ByteStream* current_ = nullptr;  // strand only
  bool skip_backoff_ = false;      // strand only
  bool reconnect_asked_ = false;   // strand only: reconnect() dropped the connection on purpose
  Clock::time_point hurry_until_{};  // strand only
  Clock::time_point hurry_since_{};  // strand only: the hurry under way began then
  bool wanted_ = false;              // strand only: want()
  Clock::time_point roused_;         // strand only: the last login, rouse() or reconnect()
  Clock::time_point checked_{};      // strand only: the last check_link()
  bool unreachable_ = false;         // strand only: this outage was logged
  mutable std::mutex local_mu_;
  std::optional<asio::ip::tcp::endpoint> local_;
  Clock::time_point last_rx_;      // strand only: the last frame read (from the start: the client's start)
  std::optional<Clock::time_point> question_;  // strand only: asked from then on, not yet answered
  Clock::time_point last_question_{};  // strand only: when the last question began
  Clock::time_point pinged_{};         // strand only: the last ping queued on this link
  Clock::time_point answered_{};       // strand only: the link carried both ways then (a ping answered, the login)
  Clock::time_point datagram_read_;  // strand only: the last datagram read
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

void RelayClient::hurry(std::chrono::steady_clock::time_point until) {
  if (impl_) impl_->hurry(until);
}
void RelayClient::ask(std::chrono::steady_clock::time_point since) {
  if (impl_) impl_->ask(since);
}
void RelayClient::want(bool wanted) {
  if (impl_) impl_->want(wanted);
}
void RelayClient::rouse() {
  if (impl_) impl_->rouse();
}
void RelayClient::check_link() {
  if (impl_) impl_->check_link();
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
