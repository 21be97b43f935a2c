#include "talvex/app/events/send_batch.hpp"

#include <span>
#include <utility>

#include "talvex/app/events/open_transaction.hpp"
#include "talvex/log.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/storage/messages.hpp"

namespace talvex::app {
namespace {

constexpr auto kFrame = std::chrono::milliseconds(16);
constexpr int kCommitsAtOnce = 1;

auto core_log() { return log::get("talvex_core"); }

}  // namespace

SendBatch::SendBatch(SharedState shared) : shared_(std::move(shared)) {}

SendBatch::~SendBatch() {
  if (const auto lost = commit(); !lost.empty()) core_log()->error("{} outgoing messages lost at exit", lost.size());
}

bool SendBatch::streaming() {
  const auto now = std::chrono::steady_clock::now();
  if (now - frame_start_ >= kFrame) {
    frame_start_ = now;
    in_frame_ = 0;
  }
  return ++in_frame_ > kCommitsAtOnce;
}

std::int64_t SendBatch::store_and_send(const EndpointId& peer, const net::msg::Chat& chat) {
  const bool batched = streaming();
  std::int64_t row_id = -1;
  // The own id is known from the key before the endpoint is up: a message written then is
  // stored and queued like any other.
  const auto me = shared_.own_id();
  shared_.at_rest_key->with([&](std::optional<storage::AtRestKey>& key) {
    if (!key || !me) return;
    shared_.db->with([&](storage::Connection& db) {
      if (batched && !open_) open_ = begin_unless_open(db);
      // A savepoint inside the frame's transaction: a message that fails leaves the others.
      auto tx = storage::Transaction::begin(db);
      const auto where = [&] { return records::endpoint_id_hex(peer); };
      if (!tx) {
        core_log()->warn("store outgoing message for {}: {}", where(), tx.error().full());
        return;
      }
      const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(chat.body.data()), chat.body.size());
      auto inserted = storage::insert_message(db, *key, peer, *me, true, bytes, chat.ts, chat.ts, chat.msg_id, false);
      if (!inserted) {
        core_log()->warn("store outgoing message for {}: {}", where(), inserted.error().full());
        return;
      }
      if (auto queued = storage::enqueue_outbox(db, *key, chat.msg_id, peer, bytes, chat.ts); !queued) {
        core_log()->warn("enqueue outbox for {}: {}", where(), queued.error().full());
        return;
      }
      if (auto committed = tx->commit(); !committed) {
        core_log()->warn("store outgoing message for {}: {}", where(), committed.error().full());
        return;
      }
      row_id = *inserted;
    });
  });
  net::NetCommand send = net::cmd::Send{peer, net::PeerMessage(chat)};
  if (!open_) {
    shared_.send_net(std::move(send));
    return row_id;
  }
  // Behind the frame's earlier messages even when it was not stored, so that none overtakes.
  if (row_id >= 0) rows_.push_back(row_id);
  sends_.push_back(std::move(send));
  return row_id;
}

bool SendBatch::gather() {
  if (open_) return true;
  if (!streaming()) return false;
  open_ = shared_.db->with(begin_unless_open);
  return open_;
}

void SendBatch::after_commit(std::vector<net::NetCommand> commands) {
  for (auto& command : commands) after_commit_.push_back(std::move(command));
}

std::vector<std::int64_t> SendBatch::commit() {
  if (!open_) return {};
  open_ = false;
  auto committed = shared_.db->with(
      [](storage::Connection& db) { return commit_or_roll_back(db, "the frame's writes"); });
  // Sending never depends on storing: messages that were not kept still go out.
  for (auto& send : sends_) shared_.send_net(std::move(send));
  sends_.clear();
  // Answers to what was not kept are not given: the peers send it again.
  auto answers = std::exchange(after_commit_, {});
  if (!committed) {
    core_log()->warn("store {} outgoing messages and {} answered events: {}", rows_.size(), answers.size(),
                     committed.error().full());
    return std::exchange(rows_, {});
  }
  for (auto& answer : answers) shared_.send_net(std::move(answer));
  rows_.clear();
  return {};
}

}  // namespace talvex::app
