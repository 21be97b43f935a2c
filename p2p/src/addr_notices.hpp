#pragma once
// The kernel's notices of interface addresses that come or go and of links going up or down
// (rtnetlink), read on an executor: the endpoint looks at its own addresses again only then.
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "talvex/error.hpp"

namespace talvex::p2p::detail {

class AddrNotices : public std::enable_shared_from_this<AddrNotices> {
 public:
  // on_change runs on ex once for each batch of notices read together.
  static Result<std::shared_ptr<AddrNotices>> open(asio::any_io_executor ex, std::function<void()> on_change);
  void close();

 private:
  AddrNotices(asio::any_io_executor ex, int fd, std::function<void()> on_change);
  void wait();

  asio::posix::stream_descriptor fd_;
  std::function<void()> on_change_;
};

}  // namespace talvex::p2p::detail
