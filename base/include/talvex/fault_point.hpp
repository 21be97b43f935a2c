#pragma once
// A seam for the tests that kill a program in the middle of its file work: when the
// environment variable TALVEX_FAULT_AT names a step, the process is killed with SIGKILL just
// before that step runs, as a power cut or `kill -9` would end it. Unset, it does nothing.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace talvex {

inline void fault_point(std::string_view step) {
  const char* at = std::getenv("TALVEX_FAULT_AT");
  if (at != nullptr && step == at) ::kill(::getpid(), SIGKILL);
}

}  // namespace talvex
