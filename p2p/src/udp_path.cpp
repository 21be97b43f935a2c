#include "udp_path.hpp"

#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>

#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "trace_mark.hpp"

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

namespace talvex::p2p::detail {
namespace {

constexpr std::size_t kRxSize = 4096;
constexpr int kSocketBuffer = 4 << 20;

}  // namespace

TurnMarks& turn_marks() {
  static thread_local TurnMarks marks;
  return marks;
}

UdpPath::UdpPath(asio::any_io_executor ex) : strand_(asio::make_strand(ex)), socket_(strand_) {}

Result<std::shared_ptr<UdpPath>> UdpPath::open(asio::any_io_executor ex,
                                               const asio::ip::udp::endpoint& bind) {
  std::shared_ptr<UdpPath> p(new UdpPath(ex));
  asio::error_code ec;
  p->socket_.open(bind.protocol(), ec);
  if (!ec && bind.address().is_v6()) p->socket_.set_option(asio::ip::v6_only(true), ec);
  if (!ec) p->socket_.bind(bind, ec);
  if (ec) return fail("bind UDP socket " + bind.address().to_string() + ": " + ec.message());
  // Every call returns at once; a wait for a reply is a poll, bounded by the reply timer.
  p->socket_.native_non_blocking(true, ec);
  if (ec) return fail("UDP socket non-blocking: " + ec.message());
  auto timer = ReplyTimer::open();
  if (!timer) return fail(timer.error());
  p->reply_timer_ = std::move(*timer);
  int fd = p->socket_.native_handle();
  // Larger kernel buffers absorb bursts; the kernel may cap them, which is not an error.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  p->bound_ = p->socket_.local_endpoint(ec);
  if (ec) return fail("local address of UDP socket: " + ec.message());
  p->local_ = NetAddr::from(p->bound_);
  p->rx_buffers_.resize(kBatch * kRxSize);
  // The kernel only writes back each header's lengths and flags: set up once, reset after use.
  for (std::size_t i = 0; i < kBatch; ++i) {
    p->rx_iov_[i] = {p->rx_buffers_.data() + i * kRxSize, kRxSize};
    auto& h = p->rx_msgs_[i].msg_hdr;
    h.msg_name = &p->rx_from_[i].storage;
    h.msg_namelen = sizeof(sockaddr_storage);
    h.msg_iov = &p->rx_iov_[i];
    h.msg_iovlen = 1;
  }
  return p;
}

void UdpPath::start(Receiver receiver) {
  receiver_ = std::move(receiver);
  asio::post(strand_, [self = shared_from_this()] { self->wait_read(); });
}

void UdpPath::close() {
  if (closed_.exchange(true)) return;
  // Ends a wait for a reply at once; the socket is closed once the wait has let go of it.
  ::shutdown(socket_.native_handle(), SHUT_RD);
  asio::post(strand_, [self = shared_from_this()] {
    {
      std::lock_guard lock(self->socket_mu_);
      if (self->polling_) {
        self->close_after_poll_ = true;
      } else {
        asio::error_code ec;
        self->socket_.close(ec);
      }
    }
    std::vector<std::function<void()>> waiters;
    {
      std::lock_guard lock(self->mu_);
      waiters.swap(self->writable_waiters_);
    }
    for (auto& w : waiters) w();
  });
}

void UdpPath::wait_read() {
  trace::mark(trace::Step::socket_rewait);
  std::lock_guard lock(socket_mu_);
  if (closed_) return;
  // One read at a time, each started by the one before: the reads need no strand of their own.
  socket_.async_read_when_readable([this] { return receive(); },
                                   [self = shared_from_this()](const asio::error_code& ec) {
                                     if (ec || self->closed_) return;
                                     self->deliver();
                                     self->read_replies();
                                     self->wait_read();
                                   });
}

ReactorSocket::Read UdpPath::receive() {
  trace::mark(trace::Step::readable);
  int n = -1;
  do {
    n = recvmmsg(socket_.native_handle(), rx_msgs_.data(), kBatch, MSG_DONTWAIT, nullptr);
  } while (n < 0 && errno == EINTR);
  trace::mark(trace::Step::datagrams_read);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReactorSocket::Read::none;
  if (n > 0) reply_wait_.arrived(ReplyWait::Clock::now());
  // An ICMP error reported on the socket is not fatal; what follows it is read on the next turn.
  rx_count_ = n < 0 ? 0 : static_cast<std::size_t>(n);
  // Fewer than asked for: the call found the socket empty. Bounded work per turn keeps one busy
  // socket from starving the others; the rest is read on the next.
  return n >= 0 && rx_count_ < kBatch ? ReactorSocket::Read::emptied : ReactorSocket::Read::more;
}

void UdpPath::deliver() {
  std::array<Datagram, kBatch> batch;
  std::size_t n = 0;
  for (std::size_t i = 0; i < rx_count_; ++i) {
    auto& h = rx_msgs_[i].msg_hdr;
    if (!(h.msg_flags & MSG_TRUNC)) {
      rx_from_[i].len = h.msg_namelen;
      batch[n++] = {&rx_from_[i], {rx_buffers_.data() + i * kRxSize, rx_msgs_[i].msg_len}};
    }
  }
  // Marks left by turns before this delivery are not its own.
  turn_marks() = {};
  // An answer is timed from before the turn that sent it: a reader held up after its send (by a
  // busy machine) would otherwise find a slow reply already waiting and count it as quick.
  const auto turn_start = ReplyWait::Clock::now();
  if (n > 0 && !closed_) receiver_(*this, {batch.data(), n});
  for (std::size_t i = 0; i < rx_count_; ++i) rx_msgs_[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
  rx_count_ = 0;
  if (turn_marks().reply_expected) reply_wait_.answered(turn_start);
}

bool UdpPath::poll_for_reply(ReplyWait::Clock::time_point deadline) {
  {
    std::lock_guard lock(socket_mu_);
    if (closed_) return false;
    polling_ = true;
  }
  // Without the lock: a close meanwhile (its shutdown wakes the poll) leaves the socket to be
  // closed here, so the poll never watches a number that has been reused.
  std::array<pollfd, 2> fds{{{socket_.native_handle(), POLLIN, 0}, {reply_timer_.fd(), POLLIN, 0}}};
  bool readable = false;
  for (;;) {
    const auto now = ReplyWait::Clock::now();
    if (now >= deadline || !reply_timer_.fire_by(deadline, now)) break;
    const int ready = ::ppoll(fds.data(), fds.size(), nullptr, nullptr);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && fds[0].revents != 0) {
      readable = true;
      break;
    }
    // The timer alone: it was set for an earlier wait, whose deadline came first.
  }
  std::lock_guard lock(socket_mu_);
  polling_ = false;
  if (close_after_poll_) {
    asio::error_code ec;
    socket_.close(ec);
    return false;
  }
  return readable && !closed_;
}

void UdpPath::read_replies() {
  const auto run_start = ReplyWait::Clock::now();
  // Whatever the turns left to the event loop, or queued for this thread, goes first.
  while (!turn_marks().needs_event_loop && !ReactorSocket::thread_has_queued_work()) {
    const auto now = ReplyWait::Clock::now();
    if (!reply_wait_.should_wait(now, run_start)) return;
    // Each wait ends when the reply would no longer count as quick, and none outlasts the run.
    int n = -1;
    if (poll_for_reply(std::min(now + ReplyWait::kQuick, run_start + ReplyWait::kRun))) {
      std::lock_guard lock(socket_mu_);
      if (closed_) return;
      // A reply is mostly one datagram, and reading one costs less than a batch: any more that came
      // are read by the next wait, which finds them at once, or by the event loop.
      auto& first = rx_msgs_[0];
      ssize_t len = -1;
      do {
        len = recvmsg(socket_.native_handle(), &first.msg_hdr, MSG_DONTWAIT);
      } while (len < 0 && errno == EINTR);
      if (len >= 0) {
        first.msg_len = static_cast<unsigned>(len);
        n = 1;
      }
    }
    if (closed_) return;
    if (n <= 0) {
      // Nothing came in time, or the call reported an error from the network: back to the event loop.
      trace::mark(trace::Step::reply_missed);
      reply_wait_.missed();
      return;
    }
    trace::mark(trace::Step::reply_read);
    reply_wait_.arrived(ReplyWait::Clock::now());
    rx_count_ = static_cast<std::size_t>(n);
    deliver();
  }
}

SendStatus UdpPath::send(const NetAddr& remote, std::span<const std::uint8_t> data,
                         std::size_t segment) {
  if (closed_) return SendStatus::Failed;
  if (segment >= data.size() || !gso_) return send_plain(remote, data, segment);
  msghdr msg{};
  iovec iov{const_cast<std::uint8_t*>(data.data()), data.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))]{};
  msg.msg_name = const_cast<sockaddr*>(remote.sa());
  msg.msg_namelen = remote.len;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = SOL_UDP;
  cm->cmsg_type = UDP_SEGMENT;
  cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  auto seg = static_cast<std::uint16_t>(segment);
  std::memcpy(CMSG_DATA(cm), &seg, sizeof seg);
  for (;;) {
    ssize_t n = sendmsg(socket_.native_handle(), &msg, MSG_DONTWAIT);
    if (n >= 0) return SendStatus::Sent;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SendStatus::Blocked;
    if (errno == EIO || errno == EINVAL || errno == ENOPROTOOPT) {
      // The device or kernel cannot segment: send one datagram at a time from now on.
      gso_ = false;
      return send_plain(remote, data, segment);
    }
    return SendStatus::Failed;
  }
}

SendStatus UdpPath::send_plain(const NetAddr& remote, std::span<const std::uint8_t> data,
                               std::size_t segment) {
  if (segment == 0) segment = data.size();
  std::size_t off = 0;
  while (off < data.size()) {
    std::size_t len = std::min(segment, data.size() - off);
    ssize_t n = sendto(socket_.native_handle(), data.data() + off, len, MSG_DONTWAIT, remote.sa(), remote.len);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Datagrams already sent stay sent; the caller only learns of the first that was not.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return off == 0 ? SendStatus::Blocked : SendStatus::Sent;
      return SendStatus::Failed;
    }
    off += len;
  }
  return SendStatus::Sent;
}

void UdpPath::when_writable(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      writable_waiters_.push_back(std::move(fn));
      if (write_wait_armed_) return;
      write_wait_armed_ = true;
      fn = nullptr;
    }
  }
  if (fn) {
    fn();
    return;
  }
  asio::post(strand_, [self = shared_from_this()] {
    std::lock_guard lock(self->socket_mu_);
    self->socket_.async_wait(asio::ip::udp::socket::wait_write,
                             [self](const asio::error_code&) {
                               std::vector<std::function<void()>> waiters;
                               {
                                 std::lock_guard lock(self->mu_);
                                 waiters.swap(self->writable_waiters_);
                                 self->write_wait_armed_ = false;
                               }
                               for (auto& w : waiters) w();
                             });
  });
}

}  // namespace talvex::p2p::detail
