#include "talvex/app/run/stop_network.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>

#include "talvex/log.hpp"

namespace talvex::app {

namespace {
constexpr std::chrono::milliseconds kCloseWait{2000};
}

void stop_network(Runtime& runtime, SharedState& shared) {
  { auto old_tx = shared.net_tx->exchange(std::nullopt); }
  { auto old_wake = shared.addr_publish_tx->exchange(std::nullopt); }
  auto endpoint = shared.endpoint_slot->get();
  if (!endpoint) return;
  shared.endpoint_slot->clear();
  auto closed = asio::co_spawn(runtime.executor(), endpoint->close(), asio::use_future);
  if (closed.wait_for(kCloseWait) != std::future_status::ready) {
    log::get("talvex_core")->warn("the endpoint did not close within {} ms; going on", kCloseWait.count());
  }
}

}  // namespace talvex::app
