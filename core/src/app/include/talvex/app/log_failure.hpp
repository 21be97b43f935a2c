#pragma once
// A failure the program carries on after (a setting not saved, a mark not stored): the log
// says what did not happen and why.
#include <string_view>

#include "talvex/error.hpp"
#include "talvex/log.hpp"
#include "talvex/log_limit.hpp"

namespace talvex::app {

template <class T>
void log_failure(const Result<T>& done, std::string_view what) {
  if (!done) log::get("talvex_core")->warn("{}: {}", what, done.error().full());
}

// The same for a failure that what `peer` sends can bring about as often as it likes: the line
// is limited per kind and peer (talvex/log_limit.hpp), `what` being its kind.
template <class T>
void log_failure_limited(const Result<T>& done, std::string_view what, std::string_view peer) {
  if (!done) log::limited(log::get("talvex_core"), spdlog::level::warn, what, peer, "{}: {}", what, done.error().full());
}

}  // namespace talvex::app
