#pragma once
// A private session bus: a dbus-daemon of the test's own, named in DBUS_SESSION_BUS_ADDRESS for
// this process and the programs it starts. Qt reads the address once, so make it before the
// first bus connection. The daemon ends with the object.
#include <sys/types.h>

namespace talvex::testing {

class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

}  // namespace talvex::testing
