#pragma once
// A RelayClient on its own runtime thread, recording what its handlers see.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "talvex/relay/identity.hpp"
#include "talvex/relay/relay_client.hpp"

namespace talvex::relay::testing {

using namespace std::chrono_literals;

struct Received {
  EndpointId source;
  std::vector<std::uint8_t> datagram;
};

// Timers short enough for tests.
RelayClientOptions fast_options();

class TestClient {
 public:
  explicit TestClient(const std::string& url, Identity identity = Identity::generate(),
                      RelayClientOptions options = fast_options());
  ~TestClient();

  const EndpointId& id() const { return identity_.id(); }
  RelayClient& client() { return *client_; }
  bool send(const EndpointId& to, std::span<const std::uint8_t> datagram) { return client_->send(to, datagram); }
  bool send(const EndpointId& to, const std::string& text);

  bool wait_state(RelayState state, std::chrono::milliseconds timeout = 5s);
  std::optional<Received> next_datagram(std::chrono::milliseconds timeout = 5s);
  std::optional<EndpointId> next_not_connected(std::chrono::milliseconds timeout = 5s);
  int state_changes();
  // Drops the next `count` copies of this datagram from `source`, queued or still to come.
  void drop_copies(const Received& copy, int count);

 private:
  Identity identity_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::optional<RelayClient> client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Received> datagrams_;
  std::vector<std::pair<Received, int>> to_drop_;
  std::deque<EndpointId> not_connected_;
  RelayState state_ = RelayState::disconnected;
  int state_changes_ = 0;
};

// Sends `text` from `from` to `to` until it arrives (datagrams may be dropped while a path
// settles); true if it arrived within `timeout`. Copies of the attempts that were slow, not
// lost, are not read later.
bool deliver(TestClient& from, TestClient& to, const std::string& text, std::chrono::milliseconds timeout = 5s);

}  // namespace talvex::relay::testing
