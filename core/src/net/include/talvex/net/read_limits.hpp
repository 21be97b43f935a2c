#pragma once
// What else a session's reader waits for before it reads on, beside its credits: room in the
// store for what friends send, and the peer's budget of bytes and frames per second. While it
// waits, QUIC's flow control holds the peer back: what the peer sends waits at the peer.
// While the store has no room, a friend's texts are passed on to wait in memory, up to a small
// share per peer, so that what comes behind them on the stream (acknowledgements, deletes,
// address records) is still read; past the share, the reader waits.
#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "talvex/net/net_types.hpp"
#include "talvex/net/peer_message.hpp"
#include "talvex/net/session_credit.hpp"

namespace talvex::net {

// Each peer's frames, refilled at the rates up to the burst. No person typing or pasting comes
// near the rates; the burst holds a friend's queue after a long absence and a benchmark's burst
// of 20,000 messages after 3,000 others. The frames' rate is low because each one stored costs
// the store's log a commit of a few pages, whatever its size.
struct ReadBudget {
  double bytes_per_second = 1024.0 * 1024.0;
  double frames_per_second = 100;
  double burst_bytes = 64.0 * 1024.0 * 1024.0;
  double burst_frames = 25000;
  // A peer's texts that may wait in memory while the store has no room, counted as their
  // frames' bytes and kHeldFrameCost each: a friend's queue after a day away, not a flood.
  std::size_t held_bytes = 256 * 1024;
};
inline constexpr std::size_t kHeldFrameCost = 256;

// Fired once a session's connection has closed: its reader, should it wait for room, lets go
// at once of the connection and what it read ahead, rather than holding them until room comes.
class ReaderEnd {
 public:
  void fire();
  bool fired() const;

 private:
  friend class StoreRoom;
  // `wake` runs once on fire() while set; false when fired already.
  bool arm(std::function<void()> wake);
  void disarm();

  mutable std::mutex mutex_;
  bool fired_ = false;
  std::function<void()> wake_;
};

// Open while the store has room for friends' messages. Shared by every session; any thread
// may open or close it.
class StoreRoom : public std::enable_shared_from_this<StoreRoom> {
 public:
  // Why it is closed; it opens once none of them holds.
  enum Why : unsigned { disk_floor = 1, failed_writes = 2 };
  bool is_open() const;
  bool closed_for(Why why) const;
  void close(Why why = disk_floor);
  void open(Why why = disk_floor);
  // True once it is open; false once `end` has fired first (none: only the opening counts).
  // The caller keeps `end` alive while it waits.
  asio::awaitable<bool> wait_open(ReaderEnd* end = nullptr);
  // Readers waiting now (tests).
  std::size_t waiting() const;

 private:
  void forget(std::uint64_t waiter);

  mutable std::mutex mutex_;
  unsigned closed_ = 0;  // the reasons that hold
  std::uint64_t next_waiter_ = 0;
  std::map<std::uint64_t, std::function<void()>> waiters_;
};

// Whether a message adds a row to the store (a friend's text), and so waits while the store has
// no room. The rest is answered, frees room or replaces a row.
bool adds_to_store(const PeerMessage& msg);

// One peer's budget, shared by its sessions.
class PeerBudget {
 public:
  using Clock = std::chrono::steady_clock;
  PeerBudget(const ReadBudget& budget, Clock::time_point now);
  // A frame of `bytes` was read.
  void spend(std::size_t bytes, Clock::time_point now = Clock::now());
  // How long until the budget is no longer overdrawn; zero when it is not.
  Clock::duration overdrawn_for(Clock::time_point now = Clock::now());
  bool full(Clock::time_point now);
  // The peer's texts waiting in memory for room.
  const std::shared_ptr<HeldBytes>& held() const { return held_; }
  // Takes `bytes` of the peer's share for them; false when they do not fit.
  bool hold(std::size_t bytes) { return held_->take(bytes, rates_.held_bytes); }
  // The peer's session readers alive now, over all its sessions.
  std::size_t readers() const { return readers_.load(); }

 private:
  void refill(Clock::time_point now);

  const ReadBudget rates_;
  std::mutex mutex_;
  double bytes_;
  double frames_;
  Clock::time_point at_;
  const std::shared_ptr<HeldBytes> held_ = std::make_shared<HeldBytes>();
  friend class ReadPace;
  std::atomic<std::size_t> readers_{0};
};

// The budgets of the peers that spent lately. A budget that has refilled, that no session
// holds and with nothing waiting in memory is forgotten: a fresh one is the same.
class PeerBudgets {
 public:
  explicit PeerBudgets(ReadBudget budget) : budget_(budget) {}
  std::shared_ptr<PeerBudget> of(const EndpointId& peer);
  // The peer's budget if one is kept now (tests).
  std::shared_ptr<PeerBudget> kept_of(const EndpointId& peer);
  // Budgets kept now (tests).
  std::size_t kept();

 private:
  const ReadBudget budget_;
  std::mutex mutex_;
  std::map<EndpointId, std::shared_ptr<PeerBudget>> budgets_;
  std::size_t forget_at_ = 64;
};

// What every session of one endpoint waits for; none: nothing.
struct ReadLimits {
  std::shared_ptr<StoreRoom> room;
  std::shared_ptr<PeerBudgets> budgets;
};

// One session's reader's side of the limits.
class ReadPace {
 public:
  // `end` fires once the session's connection has closed.
  ReadPace(const ReadLimits& limits, const EndpointId& peer, std::shared_ptr<ReaderEnd> end);
  ~ReadPace();
  ReadPace(const ReadPace&) = delete;
  ReadPace& operator=(const ReadPace&) = delete;
  // Returns once the peer's budget is not overdrawn: on a timer armed only while it is.
  asio::awaitable<void> within_budget();
  void spent(std::size_t bytes) {
    if (budget_) budget_->spend(bytes);
  }
  // Returns once `msg`, a frame of `bytes`, may be passed on, with what it holds of the peer's
  // share when it is to wait in memory for room (0: it does not wait); none once the session
  // ended while it waited for room.
  asio::awaitable<std::optional<std::size_t>> room_for(const PeerMessage& msg, std::size_t bytes);
  // The credit for a message that holds `held` of the share.
  Credit credit(SessionCredits& credits, std::size_t held) {
    return held > 0 ? credits.take_held(budget_->held(), held) : credits.take();
  }

 private:
  std::shared_ptr<StoreRoom> room_;
  std::shared_ptr<PeerBudget> budget_;
  std::shared_ptr<ReaderEnd> end_;
};

}  // namespace talvex::net
