/*
 * Ends the process by SIGKILL, which no handler can catch, when the step equals TALVEX_FAULT_AT
 * exactly.
 */
#include "talvex/fault_point.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace talvex {

void fault_point(std::string_view step) {
  const char* at = std::getenv("TALVEX_FAULT_AT");
  if (at != nullptr && step == at) ::kill(::getpid(), SIGKILL);
}

}  // namespace talvex
