#pragma once
// Why a connection ended.
#include <cstdint>
#include <string>

#include "talvex/error.hpp"

namespace talvex::p2p {

struct CloseReason {
  enum class Kind {
    Local,            // close() on this side, or the last handle went
    ByPeer,           // the peer closed with an application code
    TransportError,   // a protocol error, reported by either side
    HandshakeFailed,  // key, protocol id or TLS failure
    TimedOut,         // idle or handshake timeout
    EndpointClosed,   // the local endpoint shut down
    Refused,          // the peer refused the connection
    Unreachable,      // the way to the peer does not lead to it (not at its relay)
  };
  Kind kind = Kind::Local;
  std::uint64_t code = 0;
  std::string reason;

  // One line for logs and callers, e.g. "connection closed by peer (code 7): bye".
  std::string message() const;
  // Of kind ErrorKind::Unreachable when the peer's relay said it is not there.
  Error error() const {
    Error e(message());
    return kind == Kind::Unreachable ? std::move(e).with_kind(ErrorKind::Unreachable) : e;
  }
};

}  // namespace talvex::p2p
