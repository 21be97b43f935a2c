#include "talvex/discovery/sync_loop.hpp"

#include <memory>
#include <random>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace talvex::discovery {
namespace {

using Clock = std::chrono::steady_clock;

// The wake channel cannot be waited on together with timers (its recv() is not
// cancellable), so a pump moves its messages here and rings the loop's bell. Both run on
// one strand.
struct WakeState {
  explicit WakeState(const asio::any_io_executor& ex) : bell(ex) {}
  std::size_t pending = 0;
  bool closed = false;
  asio::steady_timer bell;
};

asio::awaitable<void> pump(WakeSource wake, std::shared_ptr<WakeState> state) {
  for (;;) {
    const bool message = co_await wake();
    if (message) {
      ++state->pending;
    } else {
      state->closed = true;
    }
    state->bell.cancel();
    if (!message) co_return;
  }
}

// A periodic tick whose first tick is due at once; a late tick fires once and the next one
// falls a full period after it, never in a burst.
struct Tick {
  Clock::time_point due;
  Clock::duration period;
  bool ready(Clock::time_point now) const { return now >= due; }
  void advance(Clock::time_point now) {
    due = now > due + std::chrono::milliseconds(5) ? now + period : due + period;
  }
};

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

asio::awaitable<void> run_loop(WakeSource wake, SyncLoopSettings settings,
                               SyncLoopActions actions) {
  co_await sleep_for(settings.first_publish_delay);
  co_await actions.publish_own_addr();
  auto last_publication = Clock::now();

  auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<WakeState>(executor);
  asio::co_spawn(executor, pump(std::move(wake), state), asio::detached);

  const auto start = Clock::now();
  Tick sync{start, settings.sync_period};
  Tick sweep{start, settings.sweep_period};
  std::minstd_rand random(std::random_device{}());

  for (;;) {
    const auto now = Clock::now();
    const bool ready[3] = {state->pending > 0 || state->closed, sync.ready(now), sweep.ready(now)};
    if (!ready[0] && !ready[1] && !ready[2]) {
      state->bell.expires_at(std::min(sync.due, sweep.due));
      asio::error_code ignored;
      co_await state->bell.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      continue;
    }
    // The sources are tried in cyclic order from a random start.
    const int first = static_cast<int>(random() % 3);
    int source = first;
    while (!ready[source]) source = (source + 1) % 3;
    switch (source) {
      case 0:
        if (state->pending == 0) co_return;  // closed and drained
        --state->pending;
        co_await actions.publish_own_addr();
        last_publication = Clock::now();
        break;
      case 1:
        sync.advance(now);
        co_await actions.sync_pass();
        if (Clock::now() - last_publication >= settings.republish_age) {
          co_await actions.publish_own_addr();
          last_publication = Clock::now();
        }
        break;
      default:
        sweep.advance(now);
        co_await actions.sweep();
        break;
    }
  }
}

}  // namespace

asio::awaitable<void> directory_sync_loop(WakeSource wake, SyncLoopSettings settings,
                                          SyncLoopActions actions) {
  // The loop and its pump share one strand.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto loop = run_loop(std::move(wake), settings, std::move(actions));
  co_await asio::co_spawn(strand, std::move(loop), asio::use_awaitable);
}

}  // namespace talvex::discovery
