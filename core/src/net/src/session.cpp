#include "talvex/net/session.hpp"

#include <array>
#include <bit>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "net_log.hpp"
#include "talvex/codec/frame.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/log_limit.hpp"
#include "talvex/net/request_gate.hpp"

namespace talvex::net {
namespace {

std::atomic<std::uint64_t> g_session_counter{1};

// The address sync sends its digest to every connected friend every 45 s, and records and queries
// when asked: its own schedule, not the chat's. Counted as use, it would start the checks of a
// relayed friend's direct path over every 45 s, their backoff never spacing out; and a digest a
// friend that went away leaves unacknowledged would have the connection ask until its idle timeout.
bool shows_use(const PeerMessage& m) { return !is_address_sync(m); }

// Both stream tasks have ended: nothing more can be said on this connection, so close it
// rather than let keep-alives hold it open until the process ends.
struct StreamTasksDone {
  p2p::Connection connection;
  std::atomic<int> remaining{2};
  void one_done() {
    if (remaining.fetch_sub(1) == 1) connection.close(0, "session ended");
  }
};

asio::awaitable<void> session_writer(Receiver<PeerMessage> queue, p2p::SendStream send,
                                     SessionEventSender events, EndpointId peer,
                                     std::uint64_t number, std::shared_ptr<StreamTasksDone> done) {
  while (auto msg = co_await queue.recv()) {
    auto body = encode_peer_message(*msg);
    if (body.size() > codec::kPeerFrameLimit) {
      net_log()->warn("encode: {} of {} bytes exceeds the peer's frame limit", peer_message_kind(*msg),
                      body.size());
      continue;
    }
    auto frame = codec::encode_frame(body);
    if (shows_use(*msg)) done->connection.in_use();
    if (!co_await send.write_all(frame)) break;
  }
  if (auto finished = co_await send.finish(); !finished) {
    // A peer that is cut off and dials again makes one of these per session.
    const auto who = codec::hex_encode(peer);
    log::limited(net_log(), spdlog::level::debug, "finish the stream to", who, "finish the stream to {}: {}", who,
                 finished.error().full());
  }
  events.send(sev::Ended{peer, number});
  queue.close();
  done->one_done();
}

// Which of the last kRecentFrames frames were not messages at all.
class RecentFrames {
 public:
  // True when too many of the recent ones were malformed.
  bool record(bool malformed) {
    bits_ = static_cast<std::uint16_t>((bits_ << 1) | (malformed ? 1u : 0u));
    return static_cast<std::size_t>(std::popcount(bits_)) >= kMalformedOfRecent;
  }

 private:
  static_assert(kRecentFrames == 16);
  std::uint16_t bits_ = 0;
};

asio::awaitable<void> session_reader(p2p::RecvStream recv, SessionEventSender events, EndpointId peer,
                                     std::uint64_t number, std::shared_ptr<StreamTasksDone> done, ReadLimits limits,
                                     std::shared_ptr<ReaderEnd> end) {
  RecentFrames recent;
  SessionCredits credits;
  ReadPace pace(limits, peer, std::move(end));
  for (;;) {
    co_await credits.wait();
    co_await wait_for_room(events, kQueueRoom);
    co_await pace.within_budget();
    std::array<std::uint8_t, codec::kFrameHeaderSize> header;
    if (!co_await recv.read_exact(header)) break;
    const std::uint32_t len = codec::frame_length(header);
    if (len > codec::kPeerFrameLimit) {
      const auto who = codec::hex_encode(peer);
      log::limited(net_log(), spdlog::level::warn, "frame too big from", who, "frame too big from {}: {}", who, len);
      break;
    }
    std::vector<std::uint8_t> body(len);
    if (len > 0 && !co_await recv.read_exact(body)) break;
    pace.spent(header.size() + len);
    auto decoded = decode_peer_message(body);
    const bool malformed = !decoded && !is_unknown_peer_message(body);
    if (!decoded) {
      const auto who = codec::hex_encode(peer);
      log::limited(net_log(), spdlog::level::warn, "decode from", who, "decode from {}: {}", who,
                   codec::describe(decoded.error()));
    }
    if (recent.record(malformed)) {
      const auto who = codec::hex_encode(peer);
      log::limited(net_log(), spdlog::level::warn, "closing the session with", who,
                   "closing the session with {}: {} of the last {} frames do not decode", who, kMalformedOfRecent,
                   kRecentFrames);
      done->connection.close(0, "frames that do not decode");
      break;
    }
    if (!decoded) continue;
    if (shows_use(*decoded)) done->connection.in_use();
    const auto room = co_await pace.room_for(*decoded, header.size() + len);
    if (!room) break;
    const std::size_t held = *room;
    if (auto* hello = std::get_if<msg::Hello>(&*decoded)) {
      events.send(sev::Hello{std::move(hello->name), std::move(hello->text), peer, hello->key, number});
    } else if (auto* notice = std::get_if<msg::FriendNotice>(&*decoded)) {
      events.send(sev::Notice{std::move(notice->text), peer, notice->key, number});
    } else {
      events.send(sev::Message{std::move(*decoded), peer, number, pace.credit(credits, held)});
    }
  }
  events.send(sev::Ended{peer, number});
  done->one_done();
}

asio::awaitable<void> session_closer(p2p::Connection connection, SessionEventSender events, EndpointId peer,
                                     std::uint64_t number, std::shared_ptr<ReaderEnd> reader_end) {
  // Why it closed is not this session's business, but for a declined friend request and a peer
  // that went offline.
  const auto why = co_await connection.closed();
  reader_end->fire();
  const bool by_peer = why.kind == p2p::CloseReason::Kind::ByPeer;
  events.send(sev::Ended{peer, number, by_peer && why.code == kRequestDeclined, by_peer && why.code == kGoingOffline});
}

}  // namespace

bool fits_peer_frame(const PeerMessage& msg) {
  return encode_peer_message(msg).size() <= codec::kPeerFrameLimit;
}

std::uint64_t peek_next_session_number() { return g_session_counter.load(); }

void start_session(asio::any_io_executor executor, p2p::Connection connection, EndpointId peer,
                   bool dialled, p2p::BiStream stream, const OwnProfile& profile,
                   SessionEventSender events, ReadLimits limits) {
  auto [queue_tx, queue_rx] = make_channel<PeerMessage>();
  const std::uint64_t number = g_session_counter.fetch_add(1);
  queue_tx.send(msg::Hello{profile.name, profile.text, profile.key});
  events.send(sev::Opened{queue_tx, number, peer, dialled, request_source(connection.remote_address()), connection});
  queue_tx.reset();  // the endpoint task holds the only sender now

  connection.use_told_by_caller();
  auto done = std::make_shared<StreamTasksDone>();
  done->connection = connection;
  auto reader_end = std::make_shared<ReaderEnd>();
  asio::co_spawn(executor,
                 session_writer(std::move(queue_rx), std::move(stream.send), events, peer, number, done),
                 asio::detached);
  asio::co_spawn(executor, session_reader(std::move(stream.recv), events, peer, number, done, std::move(limits), reader_end),
                 asio::detached);
  asio::co_spawn(executor, session_closer(std::move(connection), std::move(events), peer, number, std::move(reader_end)),
                 asio::detached);
}

}  // namespace talvex::net
