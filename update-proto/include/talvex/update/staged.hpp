#pragma once
// The checks a staged update passes before it is installed: its manifest file, read, decoded,
// verified and fresh, and the SHA-256 of the staged executable. The swap helper runs them
// before the swap, the desktop program at start before it offers a staged update again.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "talvex/error.hpp"
#include "talvex/update/manifest.hpp"

namespace talvex::update {

// `stage` names the check that failed, as the swap status file does.
struct StageFailure {
  std::string stage;
  std::string message;
};

struct StagedManifest {
  std::vector<std::uint8_t> bytes;  // the file as read
  ManifestBody body;
};

// The whole file, or the error "<path as passed>: <os error>".
Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path);

// Stages "manifest_read", "manifest_decode", "manifest_verify" and "manifest_stale", in this
// order, against `now` in Unix seconds.
Expected<StagedManifest, StageFailure> read_staged_manifest(const std::string& manifest_path, std::int64_t now);

// Stage "hash_mismatch" when `got` is not the manifest's digest.
std::optional<StageFailure> check_staged_digest(const ManifestBody& body, const Sha256& got);

}  // namespace talvex::update
