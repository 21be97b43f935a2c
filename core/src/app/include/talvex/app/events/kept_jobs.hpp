#pragma once
// The store jobs the pending file keeps (waiting_jobs.hpp: Keeper::file) as its records: each
// job's kind and fields in the compact encoding, sealed under the at-rest key like a message
// body, so that no name, draft or id lies in the file in clear.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "talvex/app/events/store_job.hpp"
#include "talvex/error.hpp"
#include "talvex/storage/secret.hpp"

namespace talvex::app {

// None for a kind the file does not keep.
std::optional<std::vector<std::uint8_t>> seal_kept_job(const storage::AtRestKey& key, const StoreJob& job);
// An error for a record sealed under another key, or of a kind this build does not know (a
// newer build's); fields a newer build added after the known ones are skipped.
Result<StoreJob> open_kept_job(const storage::AtRestKey& key, std::span<const std::uint8_t> record);

}  // namespace talvex::app
