#pragma once
// What the update check decides about a verified, fresh manifest before it asks for the
// binary: replay guards against the recorded release, platform, channel and version.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "talvex/error.hpp"
#include "talvex/update/manifest.hpp"

namespace talvex::update_client {

// The settings the decision reads, as stored (text), already fetched by the caller.
struct UpdateSettings {
  std::uint64_t last_seq = 0;       // update_last_seq; missing or not a number: 0
  std::int64_t last_built_at = 0;   // update_last_built_at; likewise
  std::string channel = "stable";   // update_channel; missing: "stable"
  bool release_recorded = false;    // both replay guards were stored and read back
};

UpdateSettings read_update_settings(const std::optional<std::string>& last_seq,
                                    const std::optional<std::string>& last_built_at,
                                    const std::optional<std::string>& channel);

enum class ManifestVerdict {
  Download,    // newer than this build: fetch and stage it
  NothingNew,  // not newer, or the very release already recorded
};

// Errors are the replay, platform and channel refusals.
Result<ManifestVerdict> judge_manifest(const update::ManifestBody& body, const UpdateSettings& settings,
                                       std::string_view own_version, std::string_view own_triple);

}  // namespace talvex::update_client
