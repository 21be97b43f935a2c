/*
 * Slows a session's reader down to what its peer may send and what the store can take. Before a
 * frame, ReadPace waits until the PeerBudget shared by the peer's sessions is out of debt; after
 * decoding, a message that adds to the store needs an open StoreRoom or a hold on that budget.
 * StoreRoom wakes its waiting readers when the last reason to be closed goes, and ReaderEnd, fired
 * when the connection closes, frees a reader from that wait.
 */
#include "talvex/net/read_limits.hpp"

#include <algorithm>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "talvex/context_hold.hpp"

namespace talvex::net {

void ReaderEnd::fire() {
  // Taken out under the lock and called after it, so it runs at most once and never holds this
  // mutex while it takes the room's.
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    fired_ = true;
    wake = std::exchange(wake_, nullptr);
  }
  if (wake) wake();
}

bool ReaderEnd::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

// False means the end came first: the callback is not kept, and the caller must do its work
// itself.
bool ReaderEnd::arm(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (fired_) return false;
  wake_ = std::move(wake);
  return true;
}

void ReaderEnd::disarm() {
  // Outlives the lock below, so the callback and whatever it holds are destroyed with the mutex
  // free.
  std::function<void()> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::exchange(wake_, nullptr);
  }
}

bool StoreRoom::is_open() const {
  std::lock_guard lock(mutex_);
  return closed_ == 0;
}

bool StoreRoom::closed_for(Why why) const {
  std::lock_guard lock(mutex_);
  return (closed_ & why) != 0;
}

void StoreRoom::close(Why why) {
  std::lock_guard lock(mutex_);
  closed_ |= why;
}

// Takes one reason away. With two bits set in closed_, clearing one leaves it non-zero and the
// waiters stay; clearing the second wakes them all, outside the lock.
void StoreRoom::open(Why why) {
  std::map<std::uint64_t, std::function<void()>> woken;
  {
    std::lock_guard lock(mutex_);
    closed_ &= ~static_cast<unsigned>(why);
    if (closed_ == 0) woken.swap(waiters_);
  }
  for (auto& [id, wake] : woken) wake();
}

void StoreRoom::forget(std::uint64_t waiter) {
  std::function<void()> dropped;
  std::lock_guard lock(mutex_);
  if (auto it = waiters_.find(waiter); it != waiters_.end()) {
    dropped = std::move(it->second);
    waiters_.erase(it);
  }
}

asio::awaitable<bool> StoreRoom::wait_open(ReaderEnd* end) {
  if (is_open()) co_return true;
  if (end && end->fired()) co_return false;
  // Raw pointers only in the lambda: GCC 12 destroys temporaries inside co_await expressions twice.
  const bool opened = co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [this, end](auto handler) {
        // Held as a channel holds its waiters: destroyed with the runtime if the room stays shut.
        auto held = HeldHandler<decltype(handler)>::hold(std::move(handler));
        std::uint64_t id = 0;
        {
          std::lock_guard lock(mutex_);
          // The room may have opened since is_open() above. Checking and queueing under one lock
          // leaves open() no gap in which to miss this waiter.
          if (closed_ == 0) {
            held->post_completion(true);
            return;
          }
          id = next_waiter_++;
          waiters_.emplace(id, [held] { held->post_completion(true); });
        }
        // An ended session's reader leaves the line: a closed room is not a hold on its memory.
        const std::weak_ptr<StoreRoom> room = weak_from_this();
        const auto ended = [room, id, held] {
          if (auto r = room.lock()) r->forget(id);
          held->post_completion(false);
        };
        // If the end has already fired, nobody will call the callback later, so it runs here;
        // otherwise the reader would wait for the room to open.
        if (end && !end->arm(ended)) ended();
      },
      asio::use_awaitable);
  if (end) end->disarm();
  co_return opened;
}

std::size_t StoreRoom::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

bool adds_to_store(const PeerMessage& msg) {
  // An acknowledgement takes an outbox entry away; an address record replaces the one row its
  // friend has; the kinds the controller drops add nothing.
  return std::holds_alternative<msg::Chat>(msg) || std::holds_alternative<msg::LegacyText>(msg);
}

PeerBudget::PeerBudget(const ReadBudget& budget, Clock::time_point now)
    : rates_(budget), bytes_(budget.burst_bytes), frames_(budget.burst_frames), at_(now) {}

// Expects mutex_ held. Sessions sharing the budget may bring their times out of order; an older
// one earns nothing and does not move at_ back, which would credit the same span twice.
void PeerBudget::refill(Clock::time_point now) {
  if (now <= at_) return;
  const double seconds = std::chrono::duration<double>(now - at_).count();
  bytes_ = std::min(rates_.burst_bytes, bytes_ + seconds * rates_.bytes_per_second);
  frames_ = std::min(rates_.burst_frames, frames_ + seconds * rates_.frames_per_second);
  at_ = now;
}

// Charged after the frame is read, so the balance may fall below zero; that debt delays the next
// read.
void PeerBudget::spend(std::size_t bytes, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  refill(now);
  bytes_ -= static_cast<double>(bytes);
  frames_ -= 1;
}

PeerBudget::Clock::duration PeerBudget::overdrawn_for(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  refill(now);
  // The slower of the two debts decides: 500 bytes at 1000 a second and 3 frames at 10 a second
  // give 0.5 s, not 0.3 s. Rounding up keeps the timer from ending just short of it.
  const double seconds = std::max({0.0, -bytes_ / rates_.bytes_per_second, -frames_ / rates_.frames_per_second});
  return std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(seconds));
}

bool PeerBudget::full(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  refill(now);
  return bytes_ >= rates_.burst_bytes && frames_ >= rates_.burst_frames;
}

std::shared_ptr<PeerBudget> PeerBudgets::of(const EndpointId& peer) {
  const auto now = PeerBudget::Clock::now();
  std::lock_guard lock(mutex_);
  if (auto it = budgets_.find(peer); it != budgets_.end()) return it->second;
  if (budgets_.size() >= forget_at_) {
    // Forgets only budgets that no session holds and that are full with nothing held, so a peer
    // gains nothing by coming back.
    std::erase_if(budgets_, [&](auto& entry) {
      return entry.second.use_count() == 1 && entry.second->full(now) && entry.second->held()->held() == 0;
    });
    // With 100 left, the next sweep comes at 200, so its cost is spread over many new peers.
    forget_at_ = std::max<std::size_t>(64, 2 * budgets_.size());
  }
  return budgets_[peer] = std::make_shared<PeerBudget>(budget_, now);
}

std::size_t PeerBudgets::kept() {
  std::lock_guard lock(mutex_);
  return budgets_.size();
}

std::shared_ptr<PeerBudget> PeerBudgets::kept_of(const EndpointId& peer) {
  std::lock_guard lock(mutex_);
  auto it = budgets_.find(peer);
  return it == budgets_.end() ? nullptr : it->second;
}

ReadPace::ReadPace(const ReadLimits& limits, const EndpointId& peer, std::shared_ptr<ReaderEnd> end)
    : room_(limits.room), budget_(limits.budgets ? limits.budgets->of(peer) : nullptr), end_(std::move(end)) {
  if (budget_) ++budget_->readers_;
}

ReadPace::~ReadPace() {
  if (budget_) --budget_->readers_;
}

asio::awaitable<void> ReadPace::within_budget() {
  if (!budget_) co_return;
  auto wait = budget_->overdrawn_for();
  if (wait == PeerBudget::Clock::duration::zero()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Another session of the same peer may spend meanwhile.
  while (wait != PeerBudget::Clock::duration::zero()) {
    timer.expires_after(wait);
    co_await timer.async_wait(asio::use_awaitable);
    wait = budget_->overdrawn_for();
  }
}

// Gives the bytes held against the budget, 0 if none were needed, or nothing if the session ended
// during the wait.
asio::awaitable<std::optional<std::size_t>> ReadPace::room_for(const PeerMessage& msg, std::size_t bytes) {
  if (!room_ || !adds_to_store(msg) || room_->is_open()) co_return 0;
  const std::size_t held = bytes + kHeldFrameCost;
  if (budget_ && budget_->hold(held)) co_return held;
  // The frame read is dropped with the session: it was not acknowledged, and its sender keeps it.
  if (!co_await room_->wait_open(end_.get())) co_return std::nullopt;
  co_return 0;
}

}  // namespace talvex::net
