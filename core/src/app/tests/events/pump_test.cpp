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
    id[0] = static_cast<std::uint8_t>(i);
    id[1] = static_cast<std::uint8_t>(i >> 8);
    ids.push_back(id);
  }
  Runtime runtime;
  auto [tx, rx] = net::make_channel<net::NetEvent>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(runtime.executor(), net_event_pump(std::move(rx), window, shared),
                 [done](std::exception_ptr) { done->store(true); });
  for (const auto& id : ids) tx.send(net::ev::EndpointReady{id});
  tx.reset();

  QElapsedTimer clock;
  clock.start();
  while ((seen.size() < ids.size() || !done->load()) && clock.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  ASSERT_EQ(seen.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(seen[i].toStdString(), storage::endpoint_id_text(ids[i]));
  }
  EXPECT_TRUE(done->load());
}

TEST_F(PumpTest, EventForAGoneWindowIsDropped) {
  WindowRef gone = window;
  state.reset();
  SharedState copy = shared;
  std::vector<net::NetEvent> events;
  events.push_back(net::ev::EndpointReady{peer(4).id});
  net_events_on_ui(gone, std::move(events), copy);
  EXPECT_FALSE(shared.my_id->get() == std::optional<EndpointId>(peer(4).id));
}

}  // namespace
}  // namespace talvex::app
