#pragma once
// A test peer program run as a child process: started with its options, ready once it has
// printed its id and socket, stopped with SIGTERM when the test is done.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <asio/ip/udp.hpp>

#include "talvex/p2p/endpoint_id.hpp"

namespace talvex::testing {

class PeerProcess {
 public:
  PeerProcess(const std::string& program, const std::vector<std::string>& args,
              std::chrono::seconds ready_within = std::chrono::seconds(10));
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  const p2p::EndpointId& id() const { return id_; }
  const asio::ip::udp::endpoint& socket() const { return socket_; }

 private:
  pid_t pid_ = -1;
  p2p::EndpointId id_{};
  asio::ip::udp::endpoint socket_;
};

}  // namespace talvex::testing
