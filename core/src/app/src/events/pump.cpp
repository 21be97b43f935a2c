#include "talvex/app/events/pump.hpp"

#include <memory>
#include <utility>

#include "talvex/app/events/net_events.hpp"
#include "talvex/ui/app_state.hpp"

namespace talvex::app {

void net_event_on_ui(const WindowRef& window, net::NetEvent event, SharedState& shared) {
  auto* state = qobject_cast<ui::AppState*>(window.upgrade());
  if (state == nullptr) return;
  handle_net_event(window, *state, std::move(event), shared);
}

asio::awaitable<void> net_event_pump(net::Receiver<net::NetEvent> events, WindowRef window,
                                     SharedState shared) {
  for (;;) {
    auto event = co_await events.recv();
    if (!event) co_return;
    // std::function needs a copyable closure; the event rides in a shared box.
    auto box = std::make_shared<net::NetEvent>(std::move(*event));
    post_to_ui_loop([window, shared, box]() mutable { net_event_on_ui(window, std::move(*box), shared); });
  }
}

void start_net_event_pump(Runtime& runtime, net::Receiver<net::NetEvent> events, WindowRef window,
                          SharedState shared) {
  runtime.spawn(net_event_pump(std::move(events), std::move(window), std::move(shared)));
}

}  // namespace talvex::app
