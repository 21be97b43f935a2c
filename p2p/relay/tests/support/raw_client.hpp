#pragma once
// A blocking wire-level client for tests that need to break the rules on purpose.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "talvex/relay/identity.hpp"
#include "talvex/relay/protocol.hpp"

namespace talvex::relay::testing {

struct RawFrame {
  wire::FrameType type;
  std::vector<std::uint8_t> payload;
};

class RawClient {
 public:
  // Connects to 127.0.0.1 from `source` (another loopback address stands for another host); a
  // small `receive_buffer` (bytes) makes a client that does not read back up the relay sooner.
  explicit RawClient(std::uint16_t port, int receive_buffer = 0, const char* source = "127.0.0.1");
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // The port this connection comes from, as the relay logs it.
  std::uint16_t local_port() const;
  // Ends the connection: in order, or with a reset.
  void close();
  void reset();

  // False once the relay has closed the connection (or a write failed).
  bool write(std::span<const std::uint8_t> bytes);
  // Writes what fits without waiting; false once the connection is gone.
  bool write_some(std::span<const std::uint8_t> bytes);
  // The next frame; nothing on end of stream, timeout or a frame that does not parse.
  std::optional<RawFrame> read_frame(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Whether the relay closes the connection within `timeout` (frames before that are skipped).
  bool closed_by_relay(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Reads the challenge, answers it for `identity` and `authority`, returns the answer's type.
  std::optional<wire::FrameType> login(const Identity& identity, const std::string& authority);
  // The challenge of this connection, once read by login() or read_challenge().
  std::optional<wire::Challenge> read_challenge();

 private:
  bool fill(std::chrono::steady_clock::time_point until);
  int fd_ = -1;
  bool eof_ = false;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace talvex::relay::testing
