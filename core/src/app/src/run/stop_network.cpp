#include "talvex/app/run/stop_network.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>

#include "talvex/log.hpp"
#include "talvex/net/endpoint_task.hpp"
#include "talvex/net/session.hpp"

namespace talvex::app {

namespace {

constexpr std::chrono::seconds kCloseWait{10};

asio::awaitable<void> wait_for_end(net::Receiver<net::RunEnded> ended) { co_await ended.recv(); }

// Each friend's session ends with kGoingOffline as at a sign-out; the closing periods after the
// closes are left to the runtime's end, which cuts them short.
asio::awaitable<void> leave_going_offline(p2p::Endpoint endpoint) {
  co_await endpoint.close_and_leave(net::kGoingOffline, "going offline");
}

}  // namespace

void stop_network(Runtime& runtime, SharedState& shared) {
  // The runs and their endpoint first: a run whose command queue has closed takes its endpoint
  // back and closes it itself, waiting out the closing periods, and a quit that came second
  // would wait with it.
  auto ended = shared.endpoint_slot->take_last_run_end();
  auto endpoint = shared.endpoint_slot->end_runs();
  { auto old_tx = shared.net_tx->exchange(std::nullopt); }
  { auto old_wake = shared.addr_publish_tx->exchange(std::nullopt); }
  // A run whose endpoint is not up yet has nothing to close: it ends by itself, after the runs
  // before it, each once its endpoint has closed.
  auto done = endpoint ? asio::co_spawn(runtime.executor(), leave_going_offline(std::move(*endpoint)), asio::use_future)
                       : asio::co_spawn(runtime.executor(), wait_for_end(std::move(ended)), asio::use_future);
  if (done.wait_for(kCloseWait) != std::future_status::ready) {
    log::get("talvex_core")->warn("the network side did not stop within {} s; going on", kCloseWait.count());
  }
}

}  // namespace talvex::app
