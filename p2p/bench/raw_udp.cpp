/*
 * Opens UDP sockets on loopback, echoes datagrams on them, and times round trips against such an
 * echo. A socket and the loop that uses it must be given the same wait mode: event_loop makes the
 * socket non-blocking and reads through EventLoopReader, while blocking lets recv and recvfrom
 * sleep in the kernel. The echo loops return only when reading fails, so each needs a thread to
 * itself. The timing side opens, connects and closes its own socket on each call.
 */
#include "raw_udp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>

#include "micros.hpp"

namespace talvex::p2p::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Waits and reads as the endpoint's sockets do: edge-triggered epoll, a batch of 32 per read, and
// a new wait only once a read found fewer datagrams than asked for.
class EventLoopReader {
 public:
  static constexpr int kBatch = 32;

  // A failed epoll_create1 or epoll_ctl leaves ep_ at -1, and next() then returns -1 at once.
  // Adding a descriptor that already has datagrams queued raises an event, so readable_ can start
  // out false.
  explicit EventLoopReader(int fd) : fd_(fd), ep_(::epoll_create1(EPOLL_CLOEXEC)) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    if (ep_ >= 0 && ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(ep_);
      ep_ = -1;
    }
    for (int i = 0; i < kBatch; ++i) {
      iov_[i] = {bufs_[i].data(), bufs_[i].size()};
      msgs_[i].msg_hdr.msg_iov = &iov_[i];
      msgs_[i].msg_hdr.msg_iovlen = 1;
      msgs_[i].msg_hdr.msg_name = &from_[i];
    }
  }
  ~EventLoopReader() {
    if (ep_ >= 0) ::close(ep_);
  }
  // msgs_ and iov_ point into this object's own arrays, so a copy would read into the original's
  // buffers and close its epoll descriptor a second time. There is no move either, hence the
  // emplace in udp_round_trips.
  EventLoopReader(const EventLoopReader&) = delete;
  EventLoopReader& operator=(const EventLoopReader&) = delete;

  // The datagrams of the next read that found any; -1 when the socket failed.
  int next() {
    if (ep_ < 0) return -1;
    for (;;) {
      if (!readable_) {
        epoll_event ev{};
        const int n = ::epoll_wait(ep_, &ev, 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        readable_ = true;
      }
      // The kernel overwrites msg_namelen with the length of the sender's address, so the full
      // capacity has to be set again before each read.
      for (auto& m : msgs_) m.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
      const int n = ::recvmmsg(fd_, msgs_.data(), kBatch, MSG_DONTWAIT, nullptr);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      // An edge is not raised again for datagrams already queued. With 40 waiting, the first read
      // takes 32 and leaves readable_ true, so the next call reads the other 8 without a wait that
      // might never end.
      readable_ = n == kBatch;
      if (n > 0) return n;
    }
  }
  const char* data(int i) const { return bufs_[i].data(); }
  std::size_t size(int i) const { return msgs_[i].msg_len; }
  const sockaddr* from(int i) const { return reinterpret_cast<const sockaddr*>(&from_[i]); }
  socklen_t from_len(int i) const { return msgs_[i].msg_hdr.msg_namelen; }

 private:
  int fd_;
  int ep_;
  bool readable_ = false;
  std::array<std::array<char, 2048>, kBatch> bufs_{};
  std::array<iovec, kBatch> iov_{};
  std::array<mmsghdr, kBatch> msgs_{};
  std::array<sockaddr_storage, kBatch> from_{};
};


void echo_blocking(int fd) {
  std::array<char, 2048> buf{};
  for (;;) {
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    ::sendto(fd, buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

void echo_event_loop(int fd) {
  EventLoopReader reader(fd);
  for (;;) {
    const int n = reader.next();
    if (n < 0) return;
    for (int i = 0; i < n; ++i) ::sendto(fd, reader.data(i), reader.size(i), 0, reader.from(i), reader.from_len(i));
  }
}

}  // namespace

int udp_socket(std::uint16_t& port, UdpWait wait) {
  // echo_blocking would take the EAGAIN of a non-blocking socket for a failure and return.
  const int nonblocking = wait == UdpWait::event_loop ? SOCK_NONBLOCK : 0;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | nonblocking, 0);
  // sin_port stays 0, so bind picks a free port and getsockname tells which; port is written only
  // on success.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

void echo_udp(int fd, UdpWait wait) {
  if (wait == UdpWait::event_loop) echo_event_loop(fd);
  else echo_blocking(fd);
}

void udp_round_trips(std::uint16_t port, UdpWait wait, int warm_up, int samples, std::vector<double>& out) {
  std::uint16_t own = 0;
  int fd = udp_socket(own, wait);
  if (fd < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    std::array<char, 100> frame{};
    const auto size = static_cast<ssize_t>(frame.size());
    std::optional<EventLoopReader> reader;
    if (wait == UdpWait::event_loop) reader.emplace(fd);
    for (int i = 0; i < warm_up + samples; ++i) {
      auto t0 = Clock::now();
      if (::send(fd, frame.data(), frame.size(), 0) != size) break;
      // One datagram is in flight at a time, so a batch of anything but 1 counts as a failure and
      // ends the run with fewer samples.
      const bool back = reader ? reader->next() == 1 : ::recv(fd, frame.data(), frame.size(), 0) == size;
      if (!back) break;
      if (i >= warm_up) out.push_back(micros(Clock::now() - t0));
    }
  }
  ::close(fd);
}

}  // namespace talvex::p2p::bench
