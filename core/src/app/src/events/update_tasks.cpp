#include "talvex/app/events/update_tasks.hpp"

#include <atomic>
#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "talvex/log.hpp"
#include "talvex/net/channel.hpp"
#include "talvex/update_client/staging.hpp"

namespace talvex::app {
namespace {

constexpr int kProgressCapacity = 8;

// Posts `fn(state)` to the UI thread; nothing happens when the window is gone by then.
template <class F>
void post_to_window(const WindowRef& window, F fn) {
  post_to_ui_loop([window, fn = std::move(fn)]() mutable {
    if (auto* state = qobject_cast<ui::AppState*>(window.upgrade())) fn(*state);
  });
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// The progress channel: room for 8 fractions; one that finds it full is dropped, so the
// download never waits for the UI.
struct ProgressChannel {
  std::mutex mutex;
  std::optional<net::Sender<double>> tx;
  int queued = 0;

  void offer(double fraction) {
    std::lock_guard lock(mutex);
    if (!tx || queued >= kProgressCapacity) return;
    if (tx->send(fraction)) ++queued;
  }
  void taken() {
    std::lock_guard lock(mutex);
    --queued;
  }
  // Closes the channel even if the download kept copies of its sink.
  void close() {
    std::lock_guard lock(mutex);
    tx.reset();
  }
};

asio::awaitable<void> forward_update_progress(net::Receiver<double> rx, std::shared_ptr<ProgressChannel> channel,
                                              WindowRef window, net::Sender<bool> done) {
  for (;;) {
    auto fraction = co_await rx.recv();
    if (!fraction) break;
    channel->taken();
    post_to_window(window, [p = *fraction](ui::AppState& s) { update_progress_on_ui(s, p); });
  }
  done.reset();
}

}  // namespace

asio::awaitable<void> update_check_loop(WindowRef window,
                                        std::shared_ptr<const update_client::UpdateClientConfig> config,
                                        Shared<std::map<EndpointId, std::string>> peer_versions,
                                        std::shared_ptr<update_client::GossipBlacklist> blacklist,
                                        std::optional<EndpointId> release_peer, UpdateLoopTiming timing) {
  auto log = log::get("talvex_core");
  co_await sleep_for(timing.first_delay);
  for (;;) {
    auto candidates = peer_versions->with(
        [](std::map<EndpointId, std::string>& versions) { return collect_peer_versions(versions); });
    auto outcome = co_await update_client::try_gossip_seeders(config, std::move(candidates), release_peer, blacklist);
    if (!outcome) {
      log->warn("update check failed: {}", outcome.error().full());
      // Only what reached this machine can have failed to verify.
      if (update_client::peer_unreachable(outcome.error())) {
        post_to_window(window, [](ui::AppState& s) { update_unreachable_on_ui(s); });
      } else {
        post_to_window(window,
                       [text = outcome.error().message()](ui::AppState& s) { update_blocked_on_ui(s, text); });
      }
    } else if (!*outcome) {
      log->debug("no update");
      post_to_window(window, [](ui::AppState& s) { update_idle_on_ui(s); });
    } else {
      log->info("staged update v{}", **outcome);
      post_to_window(window, [v = **outcome](ui::AppState& s) { update_staged_on_ui(s, v); });
    }
    co_await sleep_for(timing.pause);
  }
}

asio::awaitable<void> manual_update_check(WindowRef window, SharedState shared,
                                          std::shared_ptr<const update_client::UpdateClientConfig> config,
                                          EndpointId release_peer) {
  auto executor = co_await asio::this_coro::executor;
  auto [tx, rx] = net::make_channel<double>();
  auto [done_tx, done_rx] = net::make_channel<bool>();
  auto channel = std::make_shared<ProgressChannel>();
  channel->tx = std::move(tx);
  asio::co_spawn(executor, forward_update_progress(std::move(rx), channel, window, std::move(done_tx)),
                 asio::detached);
  // The sink and the check are made outside the co_await: GCC 12 destroyed the sink's lambda
  // temporary twice there, which freed the channel while it was still in use.
  update_client::ProgressSink sink = [channel](double fraction) { channel->offer(fraction); };
  auto check = update_client::check_for_update(config, release_peer, std::move(sink));
  auto outcome = co_await std::move(check);
  channel->close();
  // The forwarder posts what is still queued first, so the outcome is the last state shown.
  // Only its end matters: whether it sent a value or closed, it is done.
  (void)co_await done_rx.recv();
  // Not reaching the peer raises nothing on screen: the log keeps why.
  if (!outcome && update_client::peer_unreachable(outcome.error())) {
    log::get("talvex_core")->warn("update check failed: {}", outcome.error().full());
  }
  auto box = std::make_shared<Result<update_client::CheckOutcome>>(std::move(outcome));
  post_to_window(window, [box, shared](ui::AppState& s) mutable { manual_check_done_on_ui(s, *box, shared); });
}

asio::awaitable<void> offer_staged_update(WindowRef window,
                                         std::shared_ptr<const update_client::UpdateClientConfig> config) {
  auto log = log::get("talvex_core::update_client");
  const auto files = config->exe ? update_client::staged_files(*config->exe) : std::nullopt;
  if (!files) co_return;
  // A check of this process or another must not replace the files while they are read.
  auto turn = co_await update_client::acquire_staging_turn(config, config->check_deadline);
  if (!turn) {
    log->warn("staged update not rechecked: {}", turn.error().full());
    co_return;
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  auto found = update_client::recheck_staged_update(*files, config->own_version, now);
  for (const auto& note : found.notes) {
    if (note.level == update_client::NoteLevel::Warn) {
      log->warn("{}", note.text);
    } else {
      log->info("{}", note.text);
    }
  }
  if (found.version) {
    post_to_window(window, [v = *found.version](ui::AppState& s) { staged_update_offered_on_ui(s, v); });
  }
}

}  // namespace talvex::app
