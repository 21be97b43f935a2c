#pragma once
// The directory sync loop: publishes the own record at start, on every wake message and
// every three hours; runs a sync pass every 45 seconds and an expiry sweep every hour.
#include <chrono>
#include <functional>
#include <memory>

#include <asio/awaitable.hpp>

#include "talvex/net/channel.hpp"

namespace talvex::discovery {

// The next message of the address-publish channel: true for a message, false once the
// channel is closed and drained.
using WakeSource = std::function<asio::awaitable<bool>()>;

struct SyncLoopSettings {
  std::chrono::milliseconds first_publish_delay{3000};
  std::chrono::milliseconds sync_period{45000};
  std::chrono::milliseconds sweep_period{3600000};
  std::chrono::milliseconds republish_age{10800000};
};

struct SyncLoopActions {
  std::function<asio::awaitable<void>()> publish_own_addr;
  std::function<asio::awaitable<void>()> sync_pass;
  std::function<asio::awaitable<void>()> sweep;
};

// Returns once the wake source reports the channel closed.
asio::awaitable<void> directory_sync_loop(WakeSource wake, SyncLoopSettings settings,
                                          SyncLoopActions actions);

// The same, woken by the receiver of an address-publish channel of any message type.
template <class T>
asio::awaitable<void> directory_sync_loop(net::Receiver<T> wake, SyncLoopSettings settings,
                                          SyncLoopActions actions) {
  auto receiver = std::make_shared<net::Receiver<T>>(std::move(wake));
  WakeSource source = [receiver]() -> asio::awaitable<bool> {
    auto message = co_await receiver->recv();
    co_return message.has_value();
  };
  co_await directory_sync_loop(std::move(source), settings, std::move(actions));
}

}  // namespace talvex::discovery
