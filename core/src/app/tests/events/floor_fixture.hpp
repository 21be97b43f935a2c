#pragma once
// A controller whose real endpoint task, pump and store writer take what raw friends send, on a
// 100 GiB disk whose free space the test sets: short of room, or not.
#include <atomic>
#include <memory>

#include "disk_figures.hpp"
#include "raw_friend.hpp"

namespace talvex::app::testing {

class FloorFixture : public FloodFixture {
 protected:
  static constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  static constexpr std::uint64_t kGiB = kMiB << 10;

  void SetUp() override {
    floor_.recheck = std::chrono::milliseconds(20);
    floor_.stat = figures(100 * kGiB, free_);
    look_at_the_disk();
    ASSERT_TRUE(run_ui_until([&] { return room()->is_open(); }));
  }
  std::shared_ptr<StoreWriter> writer() { return ModelUpdates::of(*state, shared).writer(); }
  std::shared_ptr<net::StoreRoom> room() { return writer()->store_room(); }

  void short_of_room() {
    free_->store(64 * kMiB);
    look_at_the_disk();
    ASSERT_TRUE(run_ui_until([&] { return room()->closed_for(net::StoreRoom::disk_floor); }));
  }
  void room_back() {
    free_->store(50 * kGiB);
    ASSERT_TRUE(run_ui_until([&] { return !room()->closed_for(net::StoreRoom::disk_floor); }));
  }

 private:
  // The floor's settings given again make the writer look at once.
  void look_at_the_disk() { writer()->use_floor(floor_); }

  std::shared_ptr<std::atomic<std::uint64_t>> free_ = bytes(50 * kGiB);
  DiskFloorSettings floor_;
};

}  // namespace talvex::app::testing
