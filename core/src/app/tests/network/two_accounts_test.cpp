// Two accounts, each with the real controller, store and endpoint, reach each other through a
// relay and the directory peer run as child processes: a friend request, a conversation with
// acknowledgements, the own address records on the directory and at the friend, sign-out, and
// what a loop of sign-outs and unlocks leaves behind.
#include <gtest/gtest.h>

#include <malloc.h>
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TALVEX_SANITIZED 1
#endif
#endif

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "network_fixture.hpp"
#include "talvex/discovery/directory.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/addr_records.hpp"

namespace talvex::app::testing {
namespace {

using namespace std::chrono_literals;

// A sanitizer's allocator keeps no malloc statistics.
#if TALVEX_SANITIZED
std::size_t live_heap_bytes() { return 0; }
#else
std::size_t live_heap_bytes() { return mallinfo2().uordblks; }
#endif

// Counts the lines the relay clients of this process log that hold a text, while it lives.
class RelayClientLines : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static std::shared_ptr<RelayClientLines> watch(std::string text) {
    auto sink = std::shared_ptr<RelayClientLines>(new RelayClientLines(std::move(text)));
    sink->logger_ = spdlog::get("talvex_relay_client");
    if (!sink->logger_) sink->logger_ = spdlog::stderr_color_mt("talvex_relay_client");
    sink->logger_->sinks().push_back(sink);
    return sink;
  }
  // Call once no relay client runs.
  void stop() {
    std::erase_if(logger_->sinks(), [this](const spdlog::sink_ptr& s) { return s.get() == this; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (std::string_view(msg.payload.data(), msg.payload.size()).find(text_) != std::string_view::npos) ++count_;
  }
  void flush_() override {}

 private:
  explicit RelayClientLines(std::string text) : text_(std::move(text)) {}
  std::string text_;
  std::shared_ptr<spdlog::logger> logger_;
  int count_ = 0;
};

TEST_F(TwoAccountsTest, ChatThroughTheRelayWithAcknowledgements) {
  Account a("ann"), b("bob");
  a.unlock();
  b.unlock();
  befriend(a, b);

  a.send(b.id, "hi");
  ASSERT_TRUE(pump_until([&] { return b.messages_with(a.id).size() == 1; }, 10s));
  EXPECT_EQ(b.messages_with(a.id).at(0).body, "hi");
  ASSERT_TRUE(pump_until([&] { return a.outbox_size(b.id) == 0; }, 10s));
  ASSERT_TRUE(pump_until([&] { return a.messages_with(b.id).at(0).delivered; }, 10s));

  // Messages written while the friend is away wait in the outbox and arrive once each, in
  // order, when it comes back.
  b.app.sign_out();
  ASSERT_TRUE(pump_until([&] { return !a.shows_online(b.id); }, 15s));
  for (const char* text : {"one", "two", "three"}) a.send(b.id, text);
  EXPECT_TRUE(pump_until([&] { return a.outbox_size(b.id) == 3u; }, 5s));
  b.unlock();
  ASSERT_TRUE(pump_until([&] { return b.messages_with(a.id).size() == 4 && a.outbox_size(b.id) == 0; }, 20s));
  std::vector<std::string> bodies;
  for (const auto& m : b.messages_with(a.id)) bodies.push_back(m.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"hi", "one", "two", "three"}));
  for (const auto& m : a.messages_with(b.id)) EXPECT_TRUE(m.delivered) << m.body;
}

TEST_F(TwoAccountsTest, ARejectedRequestStaysRejected) {
  Account a("ann"), b("bob");
  a.unlock();
  b.unlock();
  const auto hex = [](const EndpointId& id) { return QString::fromStdString(records::endpoint_id_hex(id)); };
  auto b_asked = [&] { return !b.app.contact_requests_model().rows().empty(); };
  a.app.set_add_friend_input(hex(b.id));
  a.app.add_friend();
  ASSERT_TRUE(pump_until(b_asked, 15s));
  b.app.reject_friend_request(hex(a.id));
  ASSERT_TRUE(pump_until([&] { return !b_asked(); }, 5s));
  // A is told to stop asking; no request comes back, nor after B unlocks again.
  EXPECT_FALSE(pump_until(b_asked, 4s));
  b.app.sign_out();
  b.unlock();
  EXPECT_FALSE(pump_until(b_asked, 3s));
  EXPECT_TRUE(b.shared.db->with([](storage::Connection& c) { return storage::list_pending_requests(c)->empty(); }));

  // Added by hand, A counts again: both see each other online.
  b.app.set_add_friend_input(hex(a.id));
  b.app.add_friend();
  ASSERT_TRUE(pump_until([&] { return a.shows_online(b.id) && b.shows_online(a.id); }, 15s));
}

TEST_F(TwoAccountsTest, OwnRecordsReachTheDirectoryAndTheFriend) {
  Account a("ann"), b("bob");
  a.unlock();
  b.unlock();
  befriend(a, b);

  // The directory holds A's public record once the directory task has published it.
  Runtime lookups(1);
  discovery::Reach reach{lookups.executor(), net::endpoint_options(), net::relay_map(), {}};
  auto looked_up = [&]() -> std::optional<records::SignedAddr> {
    std::promise<Result<std::optional<records::SignedAddr>>> promise;
    auto answer = promise.get_future();
    lookups.spawn([&]() -> asio::awaitable<void> {
      promise.set_value(co_await discovery::lookup_on_directory(reach, zero->id(), a.id));
    });
    auto found = answer.get();
    return found ? *found : std::nullopt;
  };
  ASSERT_TRUE(pump_until([&] { return looked_up().has_value(); }, 15s));
  auto body = records::verify_addr_record(*looked_up());
  ASSERT_TRUE(body);
  EXPECT_EQ(body->relay_url, net::relay_map());

  // The friend has A's record in its cache and its store, sent over their session.
  ASSERT_TRUE(pump_until([&] { return b.shared.addr_map->get().contains(a.id); }, 15s));
  EXPECT_EQ(b.shared.db->with([&](storage::Connection& c) { return storage::load_addr_records(c)->size(); }), 2u);
}

// Each unlock binds an endpoint and starts the tasks, each sign-out ends them: after a warm-up
// the loop leaves no memory behind. The endpoint of the next unlock logs in to the relay only
// once the one signed out has closed: with both logged in under one id, the relay would keep
// dropping one for the other, and a friend could miss that the old one went.
TEST_F(TwoAccountsTest, SignOutAndUnlockInALoopLeaveNothingBehind) {
  auto logins_lost = RelayClientLines::watch("connection lost");
  {
    Account a("ann"), b("bob");
    a.unlock();
    b.unlock();
    befriend(a, b);
    auto cycle = [&] {
      a.app.sign_out();
      ASSERT_TRUE(pump_until([&] { return !b.shows_online(a.id); }, 15s));
      a.unlock();
      ASSERT_TRUE(pump_until([&] { return a.shows_online(b.id) && b.shows_online(a.id); }, 15s));
    };
    // Measured once the closing endpoints have had their time.
    auto settled_heap = [] {
      pump_until([] { return false; }, 1s);
      return live_heap_bytes();
    };
    for (int i = 0; i < 2; ++i) cycle();
    const std::size_t before = settled_heap();
    constexpr int kCycles = 5;
    for (int i = 0; i < kCycles; ++i) cycle();
    const std::size_t after = settled_heap();
    const std::size_t growth = after > before ? after - before : 0;
    std::printf("live heap %zu KiB before, %zu KiB after %d sign-outs and unlocks\n", before / 1024, after / 1024,
                kCycles);
    // One endpoint left behind in five cycles is more (its socket buffers alone are 128 KiB);
    // a cycle's share of caches warming up is far less.
    EXPECT_LT(growth / kCycles, std::size_t{128} * 1024);
  }
  logins_lost->stop();
  EXPECT_EQ(logins_lost->count(), 0);
}

}  // namespace
}  // namespace talvex::app::testing
