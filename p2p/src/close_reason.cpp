/*
 * Turns a close reason into one line of text: the kind picks the wording, and the stored reason
 * follows a colon unless it is empty. ByPeer with code 7 and reason "bye" gives "connection closed
 * by peer (code 7): bye".
 */
#include "talvex/p2p/close_reason.hpp"

namespace talvex::p2p {

std::string CloseReason::message() const {
  auto with_reason = [this](std::string head) {
    if (!reason.empty()) head += ": " + reason;
    return head;
  };
  switch (kind) {
    case Kind::Local:
      return with_reason("connection closed locally");
    case Kind::ByPeer:
      return with_reason("connection closed by peer (code " + std::to_string(code) + ")");
    case Kind::TransportError:
      return with_reason("connection failed (transport error " + std::to_string(code) + ")");
    case Kind::HandshakeFailed:
      return with_reason("handshake failed");
    case Kind::TimedOut:
      return with_reason("connection timed out");
    // Leaves out code and reason even when they are set.
    case Kind::EndpointClosed:
      return "endpoint closed";
    case Kind::Refused:
      return with_reason("connection refused by peer");
    case Kind::Unreachable:
      return with_reason("peer unreachable");
  }
  // Reached only when kind holds a value that no case names.
  return "connection closed";
}

}  // namespace talvex::p2p
