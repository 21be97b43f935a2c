#pragma once
// A UDP socket whose reads Asio's reactor performs itself once the socket is readable, as it does
// for Asio's own socket reads. Waiting with async_wait costs an epoll_ctl call per wait and the read
// after it a second call; a read the reactor performs, and that reports when it has emptied the
// socket, costs one receive call per wake-up and nothing to wait again. Asio offers no such read for
// a call of our own (recvmmsg), so this one is built on Asio 1.22's reactor interface.
#include <utility>

#include <asio/detail/reactor.hpp>
#include <asio/detail/reactor_op.hpp>
#include <asio/detail/scheduler_thread_info.hpp>
#include <asio/detail/thread_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/version.hpp>

static_assert(ASIO_VERSION / 100 == 1022, "reactor_read.hpp follows Asio 1.22's reactor interface");

namespace talvex::p2p::detail {

class ReactorSocket : public asio::ip::udp::socket {
 public:
  using asio::ip::udp::socket::basic_datagram_socket;

  // What one read found: nothing yet; datagrams, and maybe more waiting; every datagram there was.
  enum class Read { none, more, emptied };

  // Calls read() on the reactor's thread once the socket is readable (at once when it may already
  // be, until a read reports it emptied), then done(error) through the scheduler: aborted when the
  // socket closes. Not called at all when the io_context goes first. One read at a time.
  template <class ReadFn, class DoneFn>
  void async_read_when_readable(ReadFn read, DoneFn done) {
    auto* op = new Op<ReadFn, DoneFn>(std::move(read), std::move(done));
    // Looked up once: use_service locks the context's service registry on every call.
    if (!reactor_) reactor_ = &asio::use_service<asio::detail::reactor>(asio::query(get_executor(), asio::execution::context));
    reactor_->start_op(asio::detail::reactor::read_op, native_handle(), impl_.get_implementation().reactor_data_, op,
                       false, true);
  }

  // Whether the calling thread, in the handler it runs, has queued handlers that wait for it to
  // return: Asio keeps a thread's own posts and defers apart until then. True on a thread that
  // runs no io_context.
  static bool thread_has_queued_work() {
    auto* info = static_cast<asio::detail::scheduler_thread_info*>(asio::detail::thread_context::top_of_thread_call_stack());
    return !info || !info->private_op_queue.empty();
  }

 private:
  asio::detail::reactor* reactor_ = nullptr;

  template <class ReadFn, class DoneFn>
  class Op final : public asio::detail::reactor_op {
   public:
    Op(ReadFn read, DoneFn done)
        : reactor_op(asio::error_code(), &Op::perform, &Op::complete), read_(std::move(read)), done_(std::move(done)) {}

   private:
    static status perform(reactor_op* base) {
      switch (static_cast<Op*>(base)->read_()) {
        case Read::none: return not_done;
        case Read::more: return done;
        case Read::emptied: return done_and_exhausted;
      }
      return done;
    }
    // owner is null when the io_context destroys the operation unrun.
    static void complete(void* owner, asio::detail::operation* base, const asio::error_code&, std::size_t) {
      auto* op = static_cast<Op*>(base);
      DoneFn done = std::move(op->done_);
      const asio::error_code ec = op->ec_;
      delete op;
      if (owner) done(ec);
    }

    ReadFn read_;
    DoneFn done_;
  };
};

}  // namespace talvex::p2p::detail
