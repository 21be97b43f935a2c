#include "talvex/app/events/pump.hpp"

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "talvex/app/events/net_events.hpp"
#include "talvex/app/events/ui_slice.hpp"
#include "talvex/log.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {
namespace {

// Events taken at once; more wait for the next batch.
constexpr std::size_t kBatchLimit = 256;
// Jobs the store writer may have waiting before the pump stops taking events.
constexpr std::size_t kWriterBacklog = 4 * kBatchLimit;
// Events handled between two looks at the clock.
constexpr std::size_t kEventsPerLook = 16;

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

// A batch on its way through the UI thread, a slice per turn of its loop; `handled` fires once
// the last slice is done.
struct PostedBatch {
  WindowRef window;
  SharedState shared;
  std::uint64_t run = 0;
  std::vector<net::NetEvent> events;
  std::size_t next = 0;
  net::Sender<bool> handled;
};

bool run_ended(SharedState& shared, std::uint64_t run) { return shared.endpoint_slot->ended(run); }

void drop_ended(std::uint64_t run, std::size_t count) {
  log::get("talvex_core")->info("{} network events of run {} dropped: the run has ended", count, run);
}

void handle_slice(const std::shared_ptr<PostedBatch>& batch) {
  auto& events = batch->events;
  // A sign-out in between ended the run: nothing of it reaches the signed-out UI.
  if (run_ended(batch->shared, batch->run)) {
    drop_ended(batch->run, events.size() - batch->next);
    batch->handled.send(true);
    return;
  }
  auto* state = qobject_cast<ui::AppState*>(batch->window.upgrade());
  if (state == nullptr) {
    batch->handled.send(true);
    return;
  }
  const auto end = std::chrono::steady_clock::now() + kUiSlice;
  while (batch->next < events.size()) {
    const std::size_t stop = std::min(events.size(), batch->next + kEventsPerLook);
    std::vector<net::NetEvent> slice(std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(batch->next)),
                                     std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(stop)));
    batch->next = stop;
    handle_net_events(batch->window, *state, std::move(slice), batch->shared);
    if (batch->next < events.size() && std::chrono::steady_clock::now() >= end) {
      // The rest in a post of its own: whatever else waits on the UI thread goes first.
      post_to_ui_loop([batch] { handle_slice(batch); });
      return;
    }
  }
  batch->handled.send(true);
}

}  // namespace

asio::awaitable<void> net_event_pump(net::Receiver<net::NetEvent> events, std::uint64_t run, WindowRef window,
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
    if (run_ended(shared, run)) {
      drop_ended(run, batch.size());
      continue;
    }
    std::vector<net::NetEvent> for_ui;
    for (auto& event : batch) {
      if (auto* incoming = std::get_if<net::ev::Incoming>(&event)) {
        if (auto job = store_job_of(*incoming)) {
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
    // the UI thread never has more than one batch of events waiting. The post holds only the
    // signal's sending side: one the UI loop drops at exit must not touch the runtime, which
    // may be gone, and dropping it touches nothing but the signal.
    auto handled = one_shot();
    auto posted_batch = std::make_shared<PostedBatch>(
        PostedBatch{window, shared, run, std::move(for_ui), 0, std::move(handled.fire)});
    if (!post_to_ui_loop([posted_batch] { handle_slice(posted_batch); })) co_return;
    // Dropped unrun: the UI loop has ended.
    if (!co_await handled.fired.recv()) co_return;
  }
}

void start_net_event_pump(Runtime& runtime, net::Receiver<net::NetEvent> events, std::uint64_t run, WindowRef window,
                          SharedState shared, std::shared_ptr<StoreWriter> writer) {
  runtime.spawn(net_event_pump(std::move(events), run, std::move(window), std::move(shared), std::move(writer)));
}

}  // namespace talvex::app
