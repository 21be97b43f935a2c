#pragma once
// One way of carrying QUIC datagrams: a UDP socket, or a relay whose peers get synthetic
// addresses. ngtcp2 keeps a pointer to the PacketPath in each path's user data, so paths live as long
// as their endpoint.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "net_addr.hpp"

namespace talvex::p2p::detail {

enum class SendStatus { Sent, Blocked, Failed };

// What a connection's turn tells the socket reader that runs it on the same thread. A turn that
// answered the peer (a read completed and the answer went out with stream data) expects a reply:
// the reader may wait for it on the socket. One that left packets to a timer (pacing) or to a full
// socket needs the event loop: the reader goes back to it.
struct TurnMarks {
  bool reply_expected = false;
  bool needs_event_loop = false;
};
// The calling thread's marks, set by turns and cleared by the reader.
TurnMarks& turn_marks();

class PacketPath {
 public:
  virtual ~PacketPath() = default;
  // The local address as ngtcp2 sees it on this path.
  virtual const NetAddr& local() const = 0;
  // Sends data as datagrams of `segment` bytes each (the last may be shorter). Blocked: nothing was
  // sent and the path is full; call when_writable. Failed: dropped (QUIC recovers).
  virtual SendStatus send(const NetAddr& remote, std::span<const std::uint8_t> data,
                          std::size_t segment) = 0;
  // Calls fn once, from any thread, when the path can take datagrams again.
  virtual void when_writable(std::function<void()> fn) = 0;
  // Most datagrams one send() may carry.
  virtual std::size_t max_segments() const = 0;
  // Datagrams go through a relay rather than straight to the peer.
  virtual bool relayed() const { return false; }
  // A connection waits on this path until `until`: a relay client out of touch tries again sooner.
  virtual void hurry(std::chrono::steady_clock::time_point /*until*/) {}
  // What a connection sent on this path since `since` waits for its answer: a relay client asks
  // its relay (relay::sign::Unanswered), and replaces the connection to it that leaves three pings
  // unanswered.
  virtual void unanswered(std::chrono::steady_clock::time_point /*since*/) {}
};

// Datagrams for one connection from one path, handed over together so that the connection answers
// once after reading them all.
struct DatagramBatch {
  struct Item {
    NetAddr remote;
    std::size_t offset = 0;
    std::size_t len = 0;
  };
  PacketPath* path = nullptr;
  std::vector<std::uint8_t> bytes;
  std::vector<Item> items;

  void add(const NetAddr& remote, std::span<const std::uint8_t> data) {
    items.push_back({remote, bytes.size(), data.size()});
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
};

}  // namespace talvex::p2p::detail
