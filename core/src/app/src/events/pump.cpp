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

// Events taken at once; more wait for the next batch.
constexpr std::size_t kBatchLimit = 256;
// Jobs the store writer may have waiting before the pump stops taking events.
constexpr std::size_t kWriterBacklog = 4 * kBatchLimit;
constexpr auto kHandledPoll = std::chrono::microseconds(250);

}  // namespace

void net_events_on_ui(const WindowRef& window, std::vector<net::NetEvent> events, SharedState& shared) {
  auto* state = qobject_cast<ui::AppState*>(window.upgrade());
  if (state == nullptr) return;
  handle_net_events(window, *state, std::move(events), shared);
}

asio::awaitable<void> net_event_pump(net::Receiver<net::NetEvent> events, WindowRef window,
                                     SharedState shared, std::shared_ptr<StoreWriter> writer) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // False once the runtime stops.
  auto wait_a_moment = [&]() -> asio::awaitable<bool> {
    timer.expires_after(kHandledPoll);
    std::error_code stopped;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, stopped));
    co_return !stopped;
  };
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
    std::vector<net::NetEvent> for_ui;
    for (auto& event : batch) {
      if (auto* incoming = std::get_if<net::ev::Incoming>(&event)) {
        if (auto job = store_job_of(incoming->from, incoming->msg)) {
          writer->submit(std::move(*job));
          continue;
        }
      }
      for_ui.push_back(std::move(event));
    }
    while (writer->backlog() > kWriterBacklog) {
      if (!co_await wait_a_moment()) co_return;
    }
    if (for_ui.empty()) continue;
    // One batch at a time: the next is gathered while the UI thread handles this one, so
    // the UI thread never has more than one post of events waiting. The post only sets a
    // flag: one the UI loop drops at exit must not touch the runtime, which may be gone.
    auto handled = std::make_shared<std::atomic<bool>>(false);
    auto box = std::make_shared<std::vector<net::NetEvent>>(std::move(for_ui));
    const bool posted = post_to_ui_loop([window, shared, box, handled]() mutable {
      net_events_on_ui(window, std::move(*box), shared);
      handled->store(true);
    });
    if (!posted) co_return;
    while (!handled->load()) {
      if (!co_await wait_a_moment()) co_return;
    }
  }
}

void start_net_event_pump(Runtime& runtime, net::Receiver<net::NetEvent> events, WindowRef window,
                          SharedState shared, std::shared_ptr<StoreWriter> writer) {
  runtime.spawn(net_event_pump(std::move(events), std::move(window), std::move(shared), std::move(writer)));
}

}  // namespace talvex::app
