#include "addr_notices.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <asio/post.hpp>

namespace talvex::p2p::detail {

Result<std::shared_ptr<AddrNotices>> AddrNotices::open(asio::any_io_executor ex, std::function<void()> on_change) {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return fail(std::string("netlink socket: ") + std::strerror(errno));
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  // Links too: an interface that goes down keeps its IPv4 addresses, which are then no longer
  // the endpoint's.
  sa.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_LINK;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(std::string("netlink bind: ") + std::strerror(err));
  }
  std::shared_ptr<AddrNotices> n(new AddrNotices(std::move(ex), fd, std::move(on_change)));
  n->wait();
  return n;
}

AddrNotices::AddrNotices(asio::any_io_executor ex, int fd, std::function<void()> on_change)
    : fd_(ex, fd), on_change_(std::move(on_change)) {}

void AddrNotices::wait() {
  fd_.async_wait(asio::posix::stream_descriptor::wait_read, [weak = weak_from_this()](const asio::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || !self->fd_.is_open()) return;
    // What the notices say is read again from the interfaces: only their coming matters. An
    // overrun (ENOBUFS) lost some, which is a change too.
    std::array<char, 8192> buf;
    for (;;) {
      const ssize_t got = ::recv(self->fd_.native_handle(), buf.data(), buf.size(), MSG_DONTWAIT);
      if (got > 0 || (got < 0 && errno == ENOBUFS)) continue;
      break;
    }
    self->on_change_();
    self->wait();
  });
}

void AddrNotices::close() {
  asio::post(fd_.get_executor(), [self = shared_from_this()] {
    asio::error_code ec;
    self->fd_.close(ec);
  });
}

}  // namespace talvex::p2p::detail
