#pragma once
// One session's share of the way to the controller. Its reader takes a credit for each message
// it passes on; the credit comes back when the controller is done with the message (stored and
// shown, or dropped). While a session has kSessionCredits out, its reader stops reading, and
// QUIC's flow control holds that peer back; the other sessions read on, so a flood from one
// peer waits at that peer and never fills the queues the others use.
#include <atomic>
#include <cstddef>
#include <memory>

#include <asio/awaitable.hpp>

#include "talvex/net/channel.hpp"

namespace talvex::net {

// Messages of one session on their way at most: enough for the store writer's batch of 512 and
// the one the UI thread shows meanwhile.
inline constexpr std::size_t kSessionCredits = 1024;

// The bytes of one peer's messages that wait in memory for room in the store, over all its
// sessions (read_limits.hpp).
class HeldBytes {
 public:
  // Takes `bytes` if they fit under `limit` with what is held already.
  bool take(std::size_t bytes, std::size_t limit) {
    auto held = held_.load();
    do {
      if (held + bytes > limit) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes));
    return true;
  }
  void give_back(std::size_t bytes) { held_ -= bytes; }
  std::size_t held() const { return held_.load(); }

 private:
  std::atomic<std::size_t> held_{0};
};

namespace detail {
struct CreditOut {};
// Gives its credit back when the last copy of the message it travels with is gone, and the
// bytes it held, if it waits for room.
class CreditReturn {
 public:
  explicit CreditReturn(std::shared_ptr<Receiver<CreditOut>> out, std::shared_ptr<HeldBytes> held = nullptr,
                        std::size_t bytes = 0)
      : out_(std::move(out)), held_(std::move(held)), bytes_(bytes) {}
  ~CreditReturn() {
    if (held_) held_->give_back(bytes_);
    out_->try_recv();
  }
  CreditReturn(const CreditReturn&) = delete;
  CreditReturn& operator=(const CreditReturn&) = delete;
  // Read while the store had no room: the message waits in memory until it has.
  bool held() const { return held_ != nullptr; }
  // What it holds of its peer's share.
  std::size_t held_bytes() const { return held_ ? bytes_ : 0; }

 private:
  std::shared_ptr<Receiver<CreditOut>> out_;
  std::shared_ptr<HeldBytes> held_;
  std::size_t bytes_;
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
  // For a message that waits for room, with the `bytes` it took of `held`.
  Credit take_held(std::shared_ptr<HeldBytes> held, std::size_t bytes) {
    taken_.send(detail::CreditOut{});
    return std::make_shared<const detail::CreditReturn>(out_, std::move(held), bytes);
  }
  std::size_t out() const { return taken_.queued(); }

 private:
  Sender<detail::CreditOut> taken_;
  std::shared_ptr<Receiver<detail::CreditOut>> out_;
};

}  // namespace talvex::net
