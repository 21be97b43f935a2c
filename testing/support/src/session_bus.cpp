#include "talvex/testing/session_bus.hpp"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace talvex::testing {

SessionBus::SessionBus() {
  // Through the shell rather than QProcess, whose clone() the thread sanitizer of clang 14
  // cannot follow; the daemon goes to the background and names its address and process.
  FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
  if (out == nullptr) return;
  char address[512] = {}, pid[32] = {};
  const bool read = std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out);
  pclose(out);
  if (!read) return;
  address[std::strcspn(address, "\n")] = '\0';
  pid_ = std::atoi(pid);
  if (pid_ > 0) ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
}

SessionBus::~SessionBus() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

}  // namespace talvex::testing
