#pragma once
// A connection of its own to the store file behind `shared.db`, for a thread that works the
// store beside the UI thread (the message writer, the list reader).
#include <optional>

#include "talvex/app/shared_state.hpp"
#include "talvex/storage/sqlite.hpp"

namespace talvex::app {

// None for a store without a file, or when it cannot be opened (logged with `what`, the work
// the connection was for).
std::optional<storage::Connection> second_connection(SharedState& shared, const char* what);

}  // namespace talvex::app
