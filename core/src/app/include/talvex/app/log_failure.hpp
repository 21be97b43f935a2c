#pragma once
// A failure the program carries on after (a setting not saved, a mark not stored): the log
// says what did not happen and why.
#include <string_view>

#include "talvex/error.hpp"
#include "talvex/log.hpp"

namespace talvex::app {

template <class T>
void log_failure(const Result<T>& done, std::string_view what) {
  if (!done) log::get("talvex_core")->warn("{}: {}", what, done.error().full());
}

}  // namespace talvex::app
