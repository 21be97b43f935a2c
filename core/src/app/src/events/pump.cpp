#include "talvex/app/events/pump.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "talvex/app/events/net_events.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {
namespace {

// Events handed to the UI thread in one post; more wait for the next.
constexpr std::size_t kBatchLimit = 256;
constexpr auto kHandledPoll = std::chrono::microseconds(250);

}  // namespace

void net_events_on_ui(const WindowRef& window, std::vector<net::NetEvent> events, SharedState& shared) {
  auto* state = qobject_cast<ui::AppState*>(window.upgrade());
  if (state == nullptr) return;
  handle_net_events(window, *state, std::move(events), shared);
}

asio::awaitable<void> net_event_pump(net::Receiver<net::NetEvent> events, WindowRef window,
                                     SharedState shared) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    auto first = co_await events.recv();
    if (!first) co_return;
    std::vector<net::NetEvent> batch;
    batch.push_back(std::move(*first));
    while (batch.size() < kBatchLimit) {
      auto next = events.try_recv();
      if (!next) break;
      batch.push_back(std::move(*next));
    }
    // One batch at a time: the next is gathered while the UI thread handles this one, so
    // the UI thread never has more than one post of events waiting. The post only sets a
    // flag: one the UI loop drops at exit must not touch the runtime, which may be gone.
    auto handled = std::make_shared<std::atomic<bool>>(false);
    auto box = std::make_shared<std::vector<net::NetEvent>>(std::move(batch));
    const bool posted = post_to_ui_loop([window, shared, box, handled]() mutable {
      net_events_on_ui(window, std::move(*box), shared);
      handled->store(true);
    });
    if (!posted) co_return;
    while (!handled->load()) {
      timer.expires_after(kHandledPoll);
      std::error_code stopped;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, stopped));
      if (stopped) co_return;
    }
  }
}

void start_net_event_pump(Runtime& runtime, net::Receiver<net::NetEvent> events, WindowRef window,
                          SharedState shared) {
  runtime.spawn(net_event_pump(std::move(events), std::move(window), std::move(shared)));
}

}  // namespace talvex::app
