#pragma once
// A real talvex-relay process on loopback, stopped when this goes out of scope.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "talvex/testing/temp_dir.hpp"

namespace talvex::relay::testing {

using talvex::testing::TempDir;

class RelayProcess {
 public:
  // Starts the relay on 127.0.0.1:`port` (0: any free port) with `extra` arguments and waits
  // until it listens. Throws when it does not come up.
  explicit RelayProcess(std::vector<std::string> extra = {}, std::uint16_t port = 0);
  ~RelayProcess();
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  std::uint16_t port() const { return port_; }
  // For a test that stops and continues it (SIGSTOP, SIGCONT).
  pid_t pid() const { return pid_; }
  std::string url(const std::string& scheme = "http", const std::string& host = "127.0.0.1") const;
  // Stops it (SIGTERM until it says it stops, then waits); true if it exited cleanly. Idempotent.
  bool stop();
  bool running();
  // Stops it where it is (SIGSTOP: its sockets stay open and nothing is answered), or lets it go on.
  bool freeze(bool frozen);
  // Its resident memory now, in KiB (0 once it has exited).
  std::size_t rss_kib() const;
  // Everything it wrote to stdout and stderr so far.
  std::string output() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::uint16_t port_ = 0;
};

}  // namespace talvex::relay::testing
