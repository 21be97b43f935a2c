#pragma once
// Own messages are stored with their outbox entries before they go out. The first of a frame
// is committed at once, so a message typed by hand goes out without waiting; the rest of a
// stream share one transaction per frame, and each of those goes out once the transaction has
// committed. The writes of net events join that transaction while it is open, and what they
// answer goes out only once it has committed. UI thread only.
#include <chrono>
#include <cstdint>
#include <vector>

#include "talvex/app/shared_state.hpp"
#include "talvex/net/net_types.hpp"
#include "talvex/net/peer_message.hpp"

namespace talvex::app {

class SendBatch {
 public:
  explicit SendBatch(SharedState shared);
  // What is still open is committed and sent.
  ~SendBatch();
  SendBatch(const SendBatch&) = delete;
  SendBatch& operator=(const SendBatch&) = delete;

  // Stores `chat` as an own message to `peer` with its outbox entry; its row id, or -1 when it
  // could not be stored (it still goes out, in its turn).
  std::int64_t store_and_send(const EndpointId& peer, const net::msg::Chat& chat);

  // Whether the writes that follow join the frame's transaction, opened here when a stream
  // has begun; they are then committed with commit().
  bool gather();
  // Handed to the network once the frame's transaction has committed; dropped if it fails.
  void after_commit(std::vector<net::NetCommand> commands);

  // Commits the open transaction, then hands its messages to the network. The row ids of the
  // messages that were not kept because the commit failed; none otherwise.
  std::vector<std::int64_t> commit();

 private:
  bool streaming();

  SharedState shared_;
  std::chrono::steady_clock::time_point frame_start_{};
  int in_frame_ = 0;
  bool open_ = false;
  std::vector<std::int64_t> rows_;
  std::vector<net::NetCommand> sends_;
  std::vector<net::NetCommand> after_commit_;
};

}  // namespace talvex::app
