#pragma once
// A UDP socket as a packet path: batched receive (recvmmsg) and segmented send (UDP GSO) on Linux.
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/ip/udp.hpp>
#include <asio/strand.hpp>

#include "packet_path.hpp"
#include "reactor_read.hpp"
#include "reply_timer.hpp"
#include "reply_wait.hpp"
#include "talvex/error.hpp"

namespace talvex::p2p::detail {

class UdpPath : public PacketPath, public std::enable_shared_from_this<UdpPath> {
 public:
  struct Datagram {
    const NetAddr* remote;
    std::span<const std::uint8_t> data;
  };
  // Called with each batch of datagrams one receive call read, one batch at a time. The addresses
  // and bytes are the path's receive buffers: valid only during the call.
  using Receiver = std::function<void(UdpPath& path, std::span<const Datagram> batch)>;

  static Result<std::shared_ptr<UdpPath>> open(asio::any_io_executor ex,
                                               const asio::ip::udp::endpoint& bind);
  void start(Receiver receiver);
  void close();
  asio::ip::udp::endpoint bound() const { return bound_; }

  const NetAddr& local() const override { return local_; }
  SendStatus send(const NetAddr& remote, std::span<const std::uint8_t> data,
                  std::size_t segment) override;
  void when_writable(std::function<void()> fn) override;
  std::size_t max_segments() const override { return gso_ ? 64 : 1; }

 private:
  static constexpr std::size_t kBatch = 32;
  explicit UdpPath(asio::any_io_executor ex);
  void wait_read();
  // On the reactor's thread: one receive call into the buffers.
  ReactorSocket::Read receive();
  // After receive() and before the next read starts: hands over what it read.
  void deliver();
  // After a delivery that answered a peer: reads the replies that come quickly, waiting for them
  // on the socket, and hands them over.
  void read_replies();
  // Waits until `deadline` at the latest for the socket to become readable; false when it did not
  // or it closed.
  bool poll_for_reply(ReplyWait::Clock::time_point deadline);
  SendStatus send_plain(const NetAddr& remote, std::span<const std::uint8_t> data,
                        std::size_t segment);

  asio::strand<asio::any_io_executor> strand_;
  ReactorSocket socket_;
  asio::ip::udp::endpoint bound_;
  NetAddr local_;
  Receiver receiver_;
  std::atomic<bool> gso_{true};
  std::atomic<bool> closed_{false};
  // Reads run off the strand: this keeps the socket's close from running under a read. A close
  // while a reply is polled for is left to the poll's end.
  std::mutex socket_mu_;
  bool polling_ = false;
  bool close_after_poll_ = false;
  std::mutex mu_;
  std::vector<std::function<void()>> writable_waiters_;
  bool write_wait_armed_ = false;
  std::vector<std::uint8_t> rx_buffers_;
  std::array<mmsghdr, kBatch> rx_msgs_{};
  std::array<iovec, kBatch> rx_iov_{};
  std::array<NetAddr, kBatch> rx_from_{};
  std::size_t rx_count_ = 0;
  ReplyWait reply_wait_;  // the reads' own, like the receive buffers
  ReplyTimer reply_timer_;  // the reads' own
};

}  // namespace talvex::p2p::detail
