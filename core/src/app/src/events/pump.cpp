#include "talvex/app/events/pump.hpp"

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

// A signal that fires at most once: the sending side goes to whoever fires it, and the wait
// ends with false when that side is dropped unfired.
struct OneShot {
  net::Sender<bool> fire;
  net::Receiver<bool> fired;
};
OneShot one_shot() {
  auto [tx, rx] = net::make_channel<bool>();
  return {std::move(tx), std::move(rx)};
}

}  // namespace

void net_events_on_ui(const WindowRef& window, std::vector<net::NetEvent> events, SharedState& shared) {
  auto* state = qobject_cast<ui::AppState*>(window.upgrade());
  if (state == nullptr) return;
  handle_net_events(window, *state, std::move(events), shared);
}

asio::awaitable<void> net_event_pump(net::Receiver<net::NetEvent> events, WindowRef window,
                                     SharedState shared, std::shared_ptr<StoreWriter> writer) {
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
    if (writer->backlog() > kWriterBacklog) {
      auto room = one_shot();
      writer->when_backlog_at_most(kWriterBacklog, [fire = std::move(room.fire)] { fire.send(true); });
      if (!co_await room.fired.recv()) co_return;
    }
    if (for_ui.empty()) continue;
    // One batch at a time: the next is gathered while the UI thread handles this one, so
    // the UI thread never has more than one post of events waiting. The post holds only the
    // signal's sending side: one the UI loop drops at exit must not touch the runtime, which
    // may be gone, and dropping it touches nothing but the signal.
    auto handled = one_shot();
    auto box = std::make_shared<std::vector<net::NetEvent>>(std::move(for_ui));
    const bool posted = post_to_ui_loop([window, shared, box, fire = std::move(handled.fire)]() mutable {
      net_events_on_ui(window, std::move(*box), shared);
      fire.send(true);
    });
    if (!posted) co_return;
    // Dropped unrun: the UI loop has ended.
    if (!co_await handled.fired.recv()) co_return;
  }
}

void start_net_event_pump(Runtime& runtime, net::Receiver<net::NetEvent> events, WindowRef window,
                          SharedState shared, std::shared_ptr<StoreWriter> writer) {
  runtime.spawn(net_event_pump(std::move(events), std::move(window), std::move(shared), std::move(writer)));
}

}  // namespace talvex::app
