#pragma once
// The directory task of a running account and the hooks by which the discovery loop reaches
// the shared state: the own address publication, the sync passes with friends and the
// directory, and the hourly sweep of expired records.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "talvex/app/shared_state.hpp"
#include "talvex/discovery/publication.hpp"
#include "talvex/discovery/reach.hpp"
#include "talvex/discovery/sync.hpp"
#include "talvex/discovery/sync_loop.hpp"
#include "talvex/net/endpoint_task.hpp"

namespace talvex::app {

// Each hook takes its own lock; none holds two at once.
discovery::PublishHooks publish_hooks(SharedState shared, std::optional<std::string> relay_url);
discovery::SyncPassHooks sync_pass_hooks(SharedState shared);

// Drops expired records from the cache and from the store.
void sweep_expired_addr_records(SharedState& shared);

// Runs the directory sync loop until the wake-up queue closes (at sign-out, or when the next
// bring-up replaces the sender).
asio::awaitable<void> directory_task(SharedState shared, net::Receiver<PublishWake> wake,
                                     discovery::Reach reach, discovery::SyncLoopSettings settings);

// The endpoint task's hand-off of a PublishAddr: a deposit at the directory from the main
// endpoint, run by the endpoint task.
net::PublishAddrHook directory_publish_hook(discovery::Reach reach);

}  // namespace talvex::app
