#pragma once
// The update check and the download over the network: ask one update peer (the release peer
// or a friend's seeder) for its signed manifest, judge it, fetch the release executable in
// ranges with resume, and stage it beside the running executable. Every connection starts
// from a temporary endpoint of its own; the user's identity key is never used.
//
// Checks in one process run one at a time, and across processes they hold an exclusive lock
// on the staged files (<name>.update-lock), so two checks never write the same files.
// Each check has an overall deadline: a peer that answers Choked forever cannot stall it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "talvex/error.hpp"
#include "talvex/p2p/endpoint.hpp"
#include "talvex/storage/sqlite.hpp"
#include "talvex/update/manifest.hpp"
#include "talvex/update/target.hpp"
#include "talvex/update_client/gossip.hpp"
#include "talvex/update_client/range_download.hpp"

namespace talvex::update_client {

// Runs a function on the database under its lock. The controller passes its db handle:
// `[db](const auto& fn) { db->with(fn); }`.
using DbAccess = std::function<void(const std::function<void(storage::Connection&)>&)>;

// Offered the fraction of the download done (at most 1.0) after each chunk written. It must
// not wait: the manual check's channel drops a value when it is full.
using ProgressSink = std::function<void(double)>;

inline constexpr std::chrono::minutes kCheckDeadline{30};
inline constexpr std::chrono::seconds kGossipJitterMax{29};

struct UpdateClientConfig {
  // The runtime the checks run on.
  asio::any_io_executor executor;
  // Base of every temporary endpoint: the program's transport settings (net::endpoint_options()).
  // Its key and protocol ids are replaced: a fresh key, no accepted protocols.
  p2p::EndpointOptions endpoint_options;
  // Direct addresses tried for an update peer besides its relay. The program gives none;
  // loopback tests name the peers' sockets here.
  std::map<p2p::EndpointId, std::vector<asio::ip::udp::endpoint>> direct_addrs;
  // The running executable (none: nothing can be staged).
  std::optional<std::filesystem::path> exe;
  std::string own_version;
  std::string own_triple{update::kOwnTargetTriple};
  DbAccess db;

  std::chrono::milliseconds check_deadline = kCheckDeadline;
  RangeTiming timing;
  // How often a check looks again at a lock held by another process.
  std::chrono::milliseconds lock_poll{500};
  // Upper end of the random pause before a cycle's seeders are tried.
  std::chrono::seconds gossip_jitter_max = kGossipJitterMax;
};

// The staged version, or none when the peer had nothing newer.
using CheckOutcome = std::optional<std::string>;

// One update check against `peer`; the outcome or an error chain (the UI shows the outermost
// message). Writes update_last_checked and update_latest_known_version on every manifest that
// verifies, update_last_checked alone when the peer has no release to offer (nothing newer),
// update_last_seq and update_last_built_at once a release is staged.
asio::awaitable<Result<CheckOutcome>> check_for_update(std::shared_ptr<const UpdateClientConfig> config,
                                                       p2p::EndpointId peer, ProgressSink progress = {});

// One cycle of the periodic loop: after a random pause, each friend of the newest announced
// version in random order (a failing friend is logged at debug level and barred for 1800 s),
// then the release peer when one is given. Only the release peer's error is returned.
asio::awaitable<Result<CheckOutcome>> try_gossip_seeders(std::shared_ptr<const UpdateClientConfig> config,
                                                         std::vector<SeederCandidate> candidates,
                                                         std::optional<p2p::EndpointId> release_peer,
                                                         std::shared_ptr<GossipBlacklist> blacklist);

// Whether a check failed because the peer could not be reached or kept: no route or handshake,
// a connection or stream lost during the manifest question or the download, a peer that stopped
// answering (the download's stall, the check's deadline once the peer was asked). Nothing that
// arrived failed to verify; a cut download is taken up again by the next check.
inline bool peer_unreachable(const Error& error) { return error.kind() == ErrorKind::Unreachable; }

// The right to use the staged files: this process's turn and the lock file across processes.
class StagingTurn;

// Waits for the turn in this process, then for the lock (none when no staged files can exist).
// The lock wait ends with an error after `wait_limit`.
asio::awaitable<Result<std::shared_ptr<StagingTurn>>> acquire_staging_turn(
    std::shared_ptr<const UpdateClientConfig> config, std::chrono::milliseconds wait_limit);

// The download on its own (check_for_update calls it): fetches the release with this digest
// and size from `peer` in ranges over one connection, resuming <name>.new.partial, and on a
// matching SHA-256 renames it to <name>.new. Does not write <name>.manifest or settings.
asio::awaitable<Result<void>> download_update(std::shared_ptr<const UpdateClientConfig> config,
                                              std::shared_ptr<StagingTurn> turn, p2p::EndpointId peer,
                                              update::Sha256 sha256, std::uint64_t size,
                                              ProgressSink progress = {});

}  // namespace talvex::update_client
