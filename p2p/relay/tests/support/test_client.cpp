/*
 * Runs a relay client on a private io_context thread and turns its callbacks into queues that a
 * test thread can block on. Handlers and waits share one mutex and one condition variable: a
 * handler stores what it saw and notifies, and a wait sleeps until its predicate holds or its
 * timeout passes. deliver() builds on both ends, resending a text until it arrives and then
 * telling the receiver how many duplicates to swallow.
 */
#include "test_client.hpp"

#include <stdexcept>

namespace talvex::relay::testing {

RelayClientOptions fast_options() {
  RelayClientOptions o;
  o.backoff_initial = 20ms;
  o.backoff_max = 200ms;
  o.connect_timeout = 2s;
  o.keepalive_interval = 500ms;
  return o;
}

TestClient::TestClient(const std::string& url, Identity identity, RelayClientOptions options)
    : identity_(std::move(identity)), work_(io_.get_executor()) {
  // These three handlers replace any the caller put in `options`, and must be set before create()
  // takes them.
  options.on_datagram = [this](const EndpointId& from, std::span<const std::uint8_t> d) {
    std::lock_guard l(mutex_);
    Received got{from, {d.begin(), d.end()}};
    for (auto& [copy, count] : to_drop_) {
      // An entry whose count has reached 0 stays in the list but matches nothing, so the next
      // identical datagram is queued again.
      if (count > 0 && copy.source == got.source && copy.datagram == got.datagram) {
        --count;
        return;
      }
    }
    datagrams_.push_back(std::move(got));
    cv_.notify_all();
  };
  options.on_not_connected = [this](const EndpointId& dst) {
    std::lock_guard l(mutex_);
    not_connected_.push_back(dst);
    cv_.notify_all();
  };
  options.on_state = [this](RelayState s) {
    std::lock_guard l(mutex_);
    state_ = s;
    ++state_changes_;
    cv_.notify_all();
  };
  auto seed = identity_.seed();
  // A failure throws before thread_ starts. The destructor does not run for a half-built object,
  // so a thread started earlier would be left unjoined.
  auto c = RelayClient::create(io_.get_executor(), url, seed, std::move(options));
  if (!c) throw std::runtime_error(c.error().full());
  client_.emplace(std::move(*c));
  // work_ keeps run() from returning while the client has nothing pending.
  thread_ = std::thread([this] { io_.run(); });
}

TestClient::~TestClient() {
  // The client goes first, while the thread still runs io_. stop() then ends run() even if
  // handlers are pending, and the join must come before the members those handlers use are
  // destroyed.
  client_->close();
  client_.reset();
  work_.reset();
  io_.stop();
  thread_.join();
}

bool TestClient::send(const EndpointId& to, const std::string& text) {
  return client_->send(to, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool TestClient::wait_state(RelayState state, std::chrono::milliseconds timeout) {
  std::unique_lock l(mutex_);
  // Only the latest state is kept, so one that came and went between wake-ups is missed. Waiting
  // for `disconnected` on a new client returns at once.
  return cv_.wait_for(l, timeout, [&] { return state_ == state; });
}

std::optional<Received> TestClient::next_datagram(std::chrono::milliseconds timeout) {
  std::unique_lock l(mutex_);
  if (!cv_.wait_for(l, timeout, [&] { return !datagrams_.empty(); })) return std::nullopt;
  auto r = std::move(datagrams_.front());
  datagrams_.pop_front();
  return r;
}

std::optional<EndpointId> TestClient::next_not_connected(std::chrono::milliseconds timeout) {
  std::unique_lock l(mutex_);
  if (!cv_.wait_for(l, timeout, [&] { return !not_connected_.empty(); })) return std::nullopt;
  auto r = not_connected_.front();
  not_connected_.pop_front();
  return r;
}

void TestClient::drop_copies(const Received& copy, int count) {
  std::lock_guard l(mutex_);
  // Queued copies use up the count first and the rest is left to on_datagram: with count 3 and one
  // copy queued, one is erased here and two are dropped on arrival.
  std::erase_if(datagrams_, [&](const Received& r) {
    if (count == 0 || r.source != copy.source || r.datagram != copy.datagram) return false;
    --count;
    return true;
  });
  if (count > 0) to_drop_.emplace_back(copy, count);
}

int TestClient::state_changes() {
  std::lock_guard l(mutex_);
  return state_changes_;
}

bool deliver(TestClient& from, TestClient& to, const std::string& text, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  int sent = 0;
  while (std::chrono::steady_clock::now() < until) {
    from.send(to.id(), text);
    ++sent;
    // Each round reads until 100ms pass in silence, then sends again. Datagrams that do not match
    // are consumed and lost to later reads.
    while (auto got = to.next_datagram(100ms)) {
      if (got->source == from.id() && std::string(got->datagram.begin(), got->datagram.end()) == text) {
        // If the first copy to arrive comes after three sends, up to two more may be under way.
        to.drop_copies(*got, sent - 1);
        return true;
      }
    }
  }
  return false;
}

}  // namespace talvex::relay::testing
