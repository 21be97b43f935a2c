#pragma once
// One session's share of the way to the controller. Its reader takes a credit for each message
// it passes on; the credit comes back when the controller is done with the message (stored and
// shown, or dropped). While a session has kSessionCredits out, its reader stops reading, and
// QUIC's flow control holds that peer back; the other sessions read on, so a flood from one
// peer waits at that peer and never fills the queues the others use.
#include <cstddef>
#include <memory>

#include <asio/awaitable.hpp>

#include "talvex/net/channel.hpp"

namespace talvex::net {

// Messages of one session on their way at most: enough for the store writer's batch of 512 and
// the one the UI thread shows meanwhile.
inline constexpr std::size_t kSessionCredits = 1024;

namespace detail {
struct CreditOut {};
// Gives its credit back when the last copy of the message it travels with is gone.
class CreditReturn {
 public:
  explicit CreditReturn(std::shared_ptr<Receiver<CreditOut>> out) : out_(std::move(out)) {}
  ~CreditReturn() { out_->try_recv(); }
  CreditReturn(const CreditReturn&) = delete;
  CreditReturn& operator=(const CreditReturn&) = delete;

 private:
  std::shared_ptr<Receiver<CreditOut>> out_;
};
}  // namespace detail

// Travels with a message from the network; copies share the one credit.
using Credit = std::shared_ptr<const detail::CreditReturn>;

class SessionCredits {
 public:
  SessionCredits() {
    auto [tx, rx] = make_channel<detail::CreditOut>();
    taken_ = std::move(tx);
    out_ = std::make_shared<Receiver<detail::CreditOut>>(std::move(rx));
  }
  // Returns once fewer than kSessionCredits are out.
  asio::awaitable<void> wait() const { return wait_for_room(taken_, kSessionCredits); }
  Credit take() {
    taken_.send(detail::CreditOut{});
    return std::make_shared<const detail::CreditReturn>(out_);
  }
  std::size_t out() const { return taken_.queued(); }

 private:
  Sender<detail::CreditOut> taken_;
  std::shared_ptr<Receiver<detail::CreditOut>> out_;
};

}  // namespace talvex::net
