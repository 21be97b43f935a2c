#include "talvex/app/run/stop_network.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>

#include "talvex/log.hpp"
#include "talvex/net/endpoint_task.hpp"

namespace talvex::app {

namespace {

constexpr std::chrono::seconds kCloseWait{10};

asio::awaitable<void> wait_for_end(net::Receiver<net::RunEnded> ended) { co_await ended.recv(); }

}  // namespace

void stop_network(Runtime& runtime, SharedState& shared) {
  { auto old_tx = shared.net_tx->exchange(std::nullopt); }
  { auto old_wake = shared.addr_publish_tx->exchange(std::nullopt); }
  auto ended = shared.endpoint_slot->take_last_run_end();
  if (auto endpoint = shared.endpoint_slot->end_runs()) runtime.spawn(net::close_going_offline(std::move(*endpoint)));
  // The last run ends after the runs before it, each once its endpoint has closed.
  auto done = asio::co_spawn(runtime.executor(), wait_for_end(std::move(ended)), asio::use_future);
  if (done.wait_for(kCloseWait) != std::future_status::ready) {
    log::get("talvex_core")->warn("the network side did not stop within {} s; going on", kCloseWait.count());
  }
}

}  // namespace talvex::app
