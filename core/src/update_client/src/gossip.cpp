/*
 * Narrows gossiped update sources to those worth asking. One step drops blacklisted peers and
 * versions not newer than our own, the other keeps the newest version among its input and returns
 * its holders in random order. The blacklist is shared state guarded by its own mutex, and its
 * expired entries are purged when filtering runs.
 */
#include "talvex/update_client/gossip.hpp"

#include <algorithm>

#include "talvex/update/version.hpp"

namespace talvex::update_client {
namespace {

// Negative, zero or positive as `a` is older than, as new as or newer than `b`.
int compare_versions(const std::string& a, const std::string& b) {
  const auto pa = update::parse_version(a);
  const auto pb = update::parse_version(b);
  // Parsed order applies if both texts parse; otherwise raw text decides, where "10" sorts before
  // "9".
  if (pa && pb) return *pa < *pb ? -1 : (*pb < *pa ? 1 : 0);
  return a.compare(b);
}

}  // namespace

std::vector<SeederCandidate> filter_gossip_seeders(const std::vector<SeederCandidate>& candidates,
                                                   GossipBlacklist& blacklist, std::string_view own_version,
                                                   std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(blacklist.mutex);
  // An entry whose time equals now has already expired. Purging first means that mere presence in
  // the map is a ban below.
  std::erase_if(blacklist.until, [&](const auto& entry) { return now >= entry.second; });
  std::vector<SeederCandidate> kept;
  for (const auto& c : candidates) {
    if (blacklist.until.contains(c.id)) continue;
    if (update::version_is_newer(c.version, own_version)) kept.push_back(c);
  }
  return kept;
}

void blacklist_seeder(GossipBlacklist& blacklist, const PeerId& id, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(blacklist.mutex);
  // Blacklisting a peer again restarts its time from now instead of adding to it.
  blacklist.until[id] = now + kSeederBlacklistTime;
}

std::vector<SeederCandidate> pick_newest_seeders(const std::vector<SeederCandidate>& candidates,
                                                 std::mt19937_64& rng) {
  if (candidates.empty()) return {};
  const std::string* newest = &candidates.front().version;
  for (const auto& c : candidates) {
    if (compare_versions(c.version, *newest) > 0) newest = &c.version;
  }
  std::vector<SeederCandidate> picked;
  for (const auto& c : candidates) {
    // Matching on exact text means the result holds a single version string.
    if (c.version == *newest) picked.push_back(c);
  }
  // Fisher–Yates: each position from the last down to the second swaps with one at or before it.
  for (std::size_t i = picked.size(); i > 1; --i) {
    // The range includes i - 1 itself, so an element may stay put, as an even shuffle needs. With
    // three picked, the draws are from 0..2, then 0..1.
    std::uniform_int_distribution<std::size_t> pick(0, i - 1);
    std::swap(picked[i - 1], picked[pick(rng)]);
  }
  return picked;
}

}  // namespace talvex::update_client
