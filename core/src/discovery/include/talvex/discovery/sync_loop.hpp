#pragma once
// The directory sync loop: publishes the own record at start, on every wake message and
// every three hours; runs a sync pass every 45 seconds and an expiry sweep every hour.
#include <chrono>
#include <functional>

#include <asio/awaitable.hpp>

#include "talvex/net/channel.hpp"

namespace talvex::discovery {

// The empty message of the address-publish channel.
struct PublishWake {};
using PublishWakeSender = net::Sender<PublishWake>;
using PublishWakeReceiver = net::Receiver<PublishWake>;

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

// Returns once every sender of the wake channel is gone and its queue is drained.
asio::awaitable<void> directory_sync_loop(PublishWakeReceiver wake, SyncLoopSettings settings,
                                          SyncLoopActions actions);

}  // namespace talvex::discovery
