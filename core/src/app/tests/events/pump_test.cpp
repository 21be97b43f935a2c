/*
 * Runs the real net event pump on a runtime of its own, feeds it through a channel and checks what
 * reaches the UI state, the store and the outgoing queue. Each test sends its events, drops its
 * sender so that the pump can end, then turns the Qt loop on the test's thread, since what the
 * pump posts there is handled only while that loop runs. A flag set by the coroutine's completion
 * handler tells that the pump has ended.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "events_fixture.hpp"
#include "talvex/app/events/pump.hpp"
#include "talvex/app/runtime.hpp"

namespace talvex::app {
namespace {

using testing::ControllerTest;
using testing::peer;

class PumpTest : public ControllerTest {};

TEST_F(PumpTest, EventsReachTheUiThreadInOrderAndThePumpEndsWithItsSenders) {
  std::vector<QString> seen;
  QObject::connect(state.get(), &ui::AppStateBase::own_endpoint_idChanged,
                   [&] { seen.push_back(state->own_endpoint_id()); });
  std::vector<EndpointId> ids;
  for (int i = 0; i < 300; ++i) {
    EndpointId id{};
    // Two bytes keep the 300 ids distinct: 299 gives 43 and 1, while one byte alone would make 256
    // look like 0 and could hide a wrong order.
    id[0] = static_cast<std::uint8_t>(i);
    id[1] = static_cast<std::uint8_t>(i >> 8);
    ids.push_back(id);
  }
  Runtime runtime;
  auto [tx, rx] = net::make_channel<net::NetEvent>();
  // Shared with the completion handler, because the runtime is declared earlier and so outlives
  // this local.
  auto done = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(runtime.executor(), net_event_pump(std::move(rx), 0, window, shared, ModelUpdates::of(*state, shared).writer()),
                 [done](std::exception_ptr) { done->store(true); });
  for (const auto& id : ids) tx.send(net::ev::EndpointReady{id});
  tx.reset();

  QElapsedTimer clock;
  clock.start();
  // Both conditions are needed, as the pump may end before its last posted event has been handled
  // here; the time limit turns a hang into a failed check.
  while ((seen.size() < ids.size() || !done->load()) && clock.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  ASSERT_EQ(seen.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(seen[i].toStdString(), storage::endpoint_id_text(ids[i]));
  }
  EXPECT_TRUE(done->load());
}

// A friend's messages go from the pump straight to the store writer: stored, acknowledged and
// shown in the order they came, with the other events still handled on the UI thread.
TEST_F(PumpTest, MessagesAreStoredAcknowledgedAndShownInOrder) {
  const auto ann = peer(2);
  add_friend(ann, "Ann");
  shared.open_chat->set(ann.id);
  Runtime runtime;
  auto [tx, rx] = net::make_channel<net::NetEvent>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(runtime.executor(), net_event_pump(std::move(rx), 0, window, shared, ModelUpdates::of(*state, shared).writer()),
                 [done](std::exception_ptr) { done->store(true); });
  constexpr std::uint64_t kCount = 600;
  for (std::uint64_t id = 1; id <= kCount; ++id) {
    tx.send(net::ev::Incoming{net::msg::Chat{id, storage::unix_millis(), "m" + std::to_string(id), false}, ann.id});
    // Goes in right after message 300, so an event of another kind travels amid the chats.
    if (id == kCount / 2) tx.send(net::ev::EndpointReady{peer(5).id});
  }
  tx.reset();
  QElapsedTimer clock;
  clock.start();
  auto shown_last = [&] {
    const auto& rows = state->chat_messages_model().rows();
    return !rows.empty() && rows.back().text == "m600";
  };
  while ((!shown_last() || !done->load()) && clock.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  frame();
  EXPECT_EQ(shared.my_id->get(), std::optional<EndpointId>(peer(5).id));
  const auto stored = history(ann.id);
  ASSERT_EQ(stored.size(), kCount);
  std::vector<std::uint64_t> acked;
  // std::get throws on any other kind of message, so this also requires that only acknowledgements
  // were sent.
  for (const auto& s : testing::sends(sent())) acked.push_back(std::get<net::msg::Ack>(s.msg).msg_id);
  ASSERT_EQ(acked.size(), kCount);
  const auto& rows = state->chat_messages_model().rows();
  // The open chat holds 500 rows although 600 messages are stored; the last row must still be the
  // newest.
  ASSERT_EQ(rows.size(), 500u);
  for (std::uint64_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(stored[i].msg_id, i + 1);
    EXPECT_EQ(acked[i], i + 1);
  }
  EXPECT_EQ(rows.back().text, "m600");
  EXPECT_TRUE(done->load());
}

TEST_F(PumpTest, EventForAGoneWindowIsDropped) {
  // Taken before the reset, since reaching the writer dereferences the state.
  auto writer = ModelUpdates::of(*state, shared).writer();
  state.reset();
  Runtime runtime;
  auto [tx, rx] = net::make_channel<net::NetEvent>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(runtime.executor(), net_event_pump(std::move(rx), 0, window, shared, writer),
                 [done](std::exception_ptr) { done->store(true); });
  tx.send(net::ev::EndpointReady{peer(4).id});
  tx.reset();
  QElapsedTimer clock;
  clock.start();
  while (!done->load() && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(done->load());
  EXPECT_FALSE(shared.my_id->get() == std::optional<EndpointId>(peer(4).id));
}

}  // namespace
}  // namespace talvex::app
