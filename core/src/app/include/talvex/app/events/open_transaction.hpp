#pragma once
// A transaction that stays open across several turns of the store's lock, for a batch of
// writes whose results go out only once all of it has committed.
#include <string_view>

#include "talvex/error.hpp"
#include "talvex/storage/sqlite.hpp"

namespace talvex::app {

// Begins one unless a transaction is already open; whether it did. It takes the write lock at
// once: a deferred one that reads first would fail at its first write, without waiting, when
// another connection to the file has committed meanwhile.
bool begin_unless_open(storage::Connection& db);

// Commits; a failed commit is rolled back, logged as the roll-back of `what`.
Result<void> commit_or_roll_back(storage::Connection& db, std::string_view what);

}  // namespace talvex::app
