#pragma once
// One receive batch's datagrams split by connection, each share handed to its connection's strand.
// Used by one socket's reads, one batch at a time; the shares' storage is kept for the next batches.
#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "conn_impl.hpp"

namespace talvex::p2p::detail {

class BatchSplit {
 public:
  void add(std::shared_ptr<ConnImpl> conn, PacketPath* path, const NetAddr& remote,
           std::span<const std::uint8_t> data) {
    Share* share = nullptr;
    for (auto& s : shares_) {
      if (s.conn == conn) share = &s;
    }
    if (!share) {
      share = &shares_.emplace_back(Share{std::move(conn), free_slot()});
      share->slot->batch.path = path;
    }
    share->slot->batch.add(remote, data);
  }

  // In the order of their first datagrams. The last connection reads its share on this thread in
  // this turn (waking another thread would cost more than reading it); the others go to their
  // strands for any thread to take.
  void hand_over() {
    for (std::size_t i = 0; i < shares_.size(); ++i) {
      Strand& strand = shares_[i].conn->strand();
      auto read = [conn = std::move(shares_[i].conn), slot = std::move(shares_[i].slot)] {
        conn->on_datagrams(slot->batch);
        slot->busy.store(false, std::memory_order_release);
      };
      // The strand's own calls: asio::post and asio::dispatch first copy the strand twice over.
      if (i + 1 < shares_.size()) strand.post(std::move(read), std::allocator<void>());
      else strand.dispatch(std::move(read), std::allocator<void>());
    }
    shares_.clear();
  }

 private:
  // Storage taken again once the connection it went to has read it.
  struct Slot {
    DatagramBatch batch;
    std::atomic<bool> busy{true};
  };
  struct Share {
    std::shared_ptr<ConnImpl> conn;
    std::shared_ptr<Slot> slot;
  };
  static constexpr std::size_t kKeptSlots = 8;

  std::shared_ptr<Slot> free_slot() {
    for (auto& s : slots_) {
      if (!s->busy.load(std::memory_order_acquire)) {
        s->busy.store(true, std::memory_order_relaxed);
        s->batch.items.clear();
        s->batch.bytes.clear();
        return s;
      }
    }
    auto s = std::make_shared<Slot>();
    if (slots_.size() < kKeptSlots) slots_.push_back(s);
    return s;
  }

  std::vector<Share> shares_;
  std::vector<std::shared_ptr<Slot>> slots_;
};

}  // namespace talvex::p2p::detail
