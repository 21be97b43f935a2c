#pragma once
// Choosing friends' seeders for an update cycle: only peers that report a newer build and did
// not fail recently, and of those only the ones with the newest version, in random order.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::update_client {

// An endpoint id (the same type as the peer-to-peer layer's).
using PeerId = std::array<std::uint8_t, 32>;

inline constexpr std::chrono::seconds kSeederBlacklistTime{1800};

struct SeederCandidate {
  PeerId id{};
  std::string version;
  bool operator==(const SeederCandidate&) const = default;
};

// Seeders that failed, each skipped until its instant; shared by the update loop's cycles.
struct GossipBlacklist {
  std::mutex mutex;
  std::map<PeerId, std::chrono::steady_clock::time_point> until;
};

// Drops expired entries, then keeps the candidates not on the list whose version is newer
// than `own_version`, in the order given.
std::vector<SeederCandidate> filter_gossip_seeders(const std::vector<SeederCandidate>& candidates,
                                                   GossipBlacklist& blacklist, std::string_view own_version,
                                                   std::chrono::steady_clock::time_point now);

void blacklist_seeder(GossipBlacklist& blacklist, const PeerId& id, std::chrono::steady_clock::time_point now);

// The candidates of the newest version (by major, minor, patch; by text when one does not
// parse), shuffled uniformly.
std::vector<SeederCandidate> pick_newest_seeders(const std::vector<SeederCandidate>& candidates,
                                                 std::mt19937_64& rng);

}  // namespace talvex::update_client
