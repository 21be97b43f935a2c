// The forwarding core run inside the test process, as embedders and other tests can use it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include "talvex/relay/relay_server.hpp"
#include "test_client.hpp"

namespace talvex::relay::testing {
namespace {

// Whether every session of `server` has ended within a few seconds; asked on the loop's thread.
bool sessions_end(asio::io_context& io, const RelayServer& server) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::promise<std::size_t> open;
    auto count = open.get_future();
    asio::post(io, [&] { open.set_value(server.connections()); });
    if (count.get() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(RelayInProcess, ForwardsBetweenClientsAndStops) {
  asio::io_context io(1);
  RelayServerConfig config;
  config.listen = {asio::ip::make_address("::1"), 0};
  auto server = RelayServer::start(io, config);
  ASSERT_TRUE(server) << server.error().full();
  // Runs until stopped, so that the sessions' ends can be asked after the server has none.
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  auto url = "http://[::1]:" + std::to_string((*server)->local_endpoint().port());
  {
    TestClient a(url), b(url);
    ASSERT_TRUE(a.wait_state(RelayState::connected));
    ASSERT_TRUE(b.wait_state(RelayState::connected));
    EXPECT_TRUE(deliver(a, b, "in process"));
    (*server)->stop();
    EXPECT_TRUE(a.wait_state(RelayState::disconnected));
  }
  // A session still ending when the loop stops would leave its coroutine frames undestroyed.
  EXPECT_TRUE(sessions_end(io, **server));
  io.stop();
  runner.join();
}

TEST(RelayInProcess, StartReportsWhatIsWrong) {
  asio::io_context io(1);
  RelayServerConfig only_cert;
  only_cert.cert_file = "cert.pem";
  EXPECT_FALSE(RelayServer::start(io, only_cert));
  RelayServerConfig missing;
  missing.cert_file = "/nonexistent/cert.pem";
  missing.key_file = "/nonexistent/key.pem";
  EXPECT_FALSE(RelayServer::start(io, missing));

  RelayServerConfig first;
  first.listen = {asio::ip::make_address("127.0.0.1"), 0};
  auto a = RelayServer::start(io, first);
  ASSERT_TRUE(a);
  RelayServerConfig same = first;
  same.listen.port((*a)->local_endpoint().port());
  auto b = RelayServer::start(io, same);
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().full().find("cannot listen"), std::string::npos);
}

}  // namespace
}  // namespace talvex::relay::testing
