// A hand-driven peer against a real endpoint task: what arrives on the wire, exactly.
#include <asio/use_future.hpp>

#include "endpoint_fixture.hpp"
#include "talvex/codec/frame.hpp"
#include "talvex/codec/hex.hpp"

namespace talvex::net {
namespace {

using namespace test;

class RawPeer {
 public:
  explicit RawPeer(Runtime& rt) : rt_(rt), key_(random_key()) {
    p2p::EndpointOptions o;
    o.secret_key = key_;
    o.transport = transport_settings();
    o.bind_addrs = {{asio::ip::make_address("127.0.0.1"), 0}};
    endpoint_ = *p2p::Endpoint::bind(rt.io().get_executor(), std::move(o));
  }
  ~RawPeer() {
    asio::co_spawn(rt_.io(), endpoint_.close(), asio::use_future).wait();
  }
  EndpointId id() const { return public_of(key_); }

  Result<p2p::Connection> connect(const p2p::EndpointAddr& to, const std::string& alpn) {
    return asio::co_spawn(rt_.io(), endpoint_.connect(to, alpn), asio::use_future).get();
  }
  Result<p2p::BiStream> open_bi(p2p::Connection& c) {
    return asio::co_spawn(rt_.io(), c.open_bi(), asio::use_future).get();
  }
  // A connection on the peers' protocol with its first stream open.
  struct Session {
    p2p::Connection connection;
    p2p::BiStream stream;
  };
  Result<Session> open_session(const p2p::EndpointAddr& to) {
    auto c = connect(to, kPeerAlpn);
    if (!c) return fail(c.error());
    auto s = open_bi(*c);
    if (!s) return fail(s.error());
    return Session{*c, std::move(*s)};
  }
  Result<void> write(p2p::SendStream& s, const std::vector<std::uint8_t>& bytes) {
    return asio::co_spawn(rt_.io(), s.write_all(bytes), asio::use_future).get();
  }

 private:
  Runtime& rt_;
  p2p::SecretKey key_;
  p2p::Endpoint endpoint_;
};

std::vector<std::uint8_t> frame_of(const PeerMessage& m) { return codec::encode_frame(encode_peer_message(m)); }

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

auto incoming_body(const std::string& body) {
  return [body](const NetEvent& e) {
    auto* in = std::get_if<ev::Incoming>(&e);
    if (!in) return false;
    auto* chat = std::get_if<msg::Chat>(&in->msg);
    return chat && chat->body == body;
  };
}

TEST(SessionTest, MessageRightAfterHelloIsKept) {
  Runtime rt;
  RawPeer raw(rt);
  Node b(rt, random_key(), {raw.id()});
  auto session = raw.open_session(b.addr());
  ASSERT_TRUE(session) << session.error().full();
  // Hello and a Chat in one write: the Chat lands before the session is marked accepted.
  ASSERT_TRUE(raw.write(session->stream.send, concat({frame_of(msg::Hello{"raw", "0.1.0", std::nullopt}),
                                                      frame_of(msg::Chat{7, 1, "right after", false})})));
  auto got = b.events.wait_for(incoming_body("right after"));
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<ev::Incoming>(*got).from, raw.id()) << "the sender is the authenticated key";
}

TEST(SessionTest, FrameLimitAndUndecodableFrames) {
  NetLogCapture logs;
  Runtime rt;
  RawPeer raw(rt);
  Node b(rt, random_key(), {raw.id()});
  auto session = raw.open_session(b.addr());
  ASSERT_TRUE(session) << session.error().full();
  auto& [conn, stream] = *session;
  ASSERT_TRUE(raw.write(stream.send, frame_of(msg::Hello{"raw", "0.1.0", std::nullopt})));
  ASSERT_TRUE(b.events.wait_for(holds<ev::PeerHello>));

  // A body of exactly 65536 bytes is read; this one does not decode and is skipped.
  std::vector<std::uint8_t> junk(65536, 0x0E);
  ASSERT_TRUE(raw.write(stream.send, concat({codec::encode_frame(junk), frame_of(msg::Chat{1, 1, "still here", false})})));
  ASSERT_TRUE(b.events.wait_for(incoming_body("still here")));
  EXPECT_TRUE(logs.wait_for_line("decode from " + codec::hex_encode(raw.id()) + ": "));

  // 65537 ends the session.
  const std::vector<std::uint8_t> too_big{0x00, 0x01, 0x00, 0x01};
  ASSERT_TRUE(raw.write(stream.send, too_big));
  EXPECT_TRUE(logs.wait_for_line("frame too big from " + codec::hex_encode(raw.id()) + ": 65537"));
  auto gone = b.events.wait_for(holds<ev::PeerGone>);
  ASSERT_TRUE(gone);
  EXPECT_EQ(std::get<ev::PeerGone>(*gone).id, raw.id());
}

// A stranger that writes nothing but frames that do not decode is cut off after a few of them,
// and its lines stop after a few more.
TEST(SessionTest, ASessionOfFramesThatDoNotDecodeIsClosed) {
  NetLogCapture logs;
  Runtime rt;
  RawPeer raw(rt);
  Node b(rt, random_key(), {});
  auto session = raw.open_session(b.addr());
  ASSERT_TRUE(session) << session.error().full();
  auto& [conn, stream] = *session;
  std::vector<std::uint8_t> empties;
  for (std::size_t i = 0; i < 3 * kRecentFrames; ++i) {
    const auto frame = codec::encode_frame({});
    empties.insert(empties.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(raw.write(stream.send, concat({frame_of(msg::Hello{"raw", "0.1.0", std::nullopt}), empties})));
  const std::string who = codec::hex_encode(raw.id());
  EXPECT_TRUE(logs.wait_for_line("closing the session with " + who + ": 8 of the last 16 frames do not decode"));
  EXPECT_EQ(asio::co_spawn(rt.io(), conn.closed(), asio::use_future).wait_for(10s), std::future_status::ready);
  EXPECT_EQ(logs.count("decode from " + who), 5u) << "the rest counted, not written";
}

// A friend writes one other frame before each chat, round after round. A newer build's kinds are
// skipped for as long as it writes them; frames that are no message at all end the session,
// however many good chats come between them.
TEST(SessionTest, AFriendsFramesOfUnknownKindsAreSkippedAndJunkEndsTheSession) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> body;
    bool ends;
  } cases[] = {
      {"a newer kind, index 14", {0x0E, 0x05, 'h', 'e', 'l', 'l', 'o'}, false},
      {"a newer kind, index 300", {0xAC, 0x02}, false},
      {"a chat whose flag is 02", {0x06, 0xAC, 0x02, 0x01, 0x02, 'h', 'i', 0x02}, true},
      {"an empty body", {}, true},
  };
  constexpr int kRounds = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt;
    RawPeer raw(rt);
    Node b(rt, random_key(), {raw.id()});
    auto session = raw.open_session(b.addr());
    ASSERT_TRUE(session) << session.error().full();
    auto& [conn, stream] = *session;
    ASSERT_TRUE(raw.write(stream.send, frame_of(msg::Hello{"newer", "9.0.0", std::nullopt})));
    for (int i = 0; i < kRounds; ++i) {
      const auto chat = frame_of(msg::Chat{static_cast<std::uint64_t>(i + 1), 1, "round " + std::to_string(i), false});
      if (!raw.write(stream.send, concat({codec::encode_frame(c.body), chat}))) break;
    }
    if (c.ends) {
      EXPECT_TRUE(b.events.wait_for(holds<ev::PeerGone>));
      EXPECT_EQ(asio::co_spawn(rt.io(), conn.closed(), asio::use_future).wait_for(10s), std::future_status::ready);
      continue;
    }
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(b.events.wait_for(incoming_body("round " + std::to_string(i))));
    ASSERT_TRUE(raw.write(stream.send, frame_of(msg::Chat{999, 1, "on the same session", false})));
    EXPECT_TRUE(b.events.wait_for(incoming_body("on the same session")));
    const auto events = b.events.snapshot();
    EXPECT_EQ(std::count_if(events.begin(), events.end(), holds<ev::PeerGone>), 0);
  }
}

// Fresh keys from one address: the first ones ask, the rest wait for the source's next turn.
// That turn is an hour away here: a slow machine's handshakes outlast the program's interval.
TEST(SessionTest, StrangersFromOneSourceAskAtItsRate) {
  NetLogCapture logs;
  Runtime rt;
  auto settings = fast_settings();
  settings.requests.every = std::chrono::hours(1);
  Node b(rt, random_key(), {}, settings);
  const auto to = b.addr();
  const std::size_t burst = settings.requests.burst;
  std::vector<std::unique_ptr<RawPeer>> strangers;
  std::vector<p2p::Connection> connections;
  for (std::size_t i = 0; i < burst + 3; ++i) {
    strangers.push_back(std::make_unique<RawPeer>(rt));
    auto session = strangers.back()->open_session(to);
    ASSERT_TRUE(session) << session.error().full();
    auto& [conn, stream] = *session;
    ASSERT_TRUE(strangers.back()->write(stream.send, frame_of(msg::Hello{"raw", "0.1.0", std::nullopt})));
    connections.push_back(conn);
  }
  const std::string too_fast = "friend requests come too fast from 127.0.0.1: ";
  ASSERT_TRUE(b.events.wait_count(holds<ev::ContactRequest>, static_cast<int>(burst)));
  // Every hello has been taken in once each refused one is logged.
  ASSERT_TRUE(logs.wait_for_lines(too_fast, 3));
  const auto events = b.events.snapshot();
  EXPECT_EQ(std::count_if(events.begin(), events.end(), holds<ev::ContactRequest>), static_cast<long>(burst));
}

TEST(SessionTest, FirstFrameEitherSideWritesIsHello) {
  Runtime rt;
  RawPeer raw(rt);
  Node b(rt, random_key(), {});
  auto session = raw.open_session(b.addr());
  ASSERT_TRUE(session) << session.error().full();
  auto& [conn, stream] = *session;
  ASSERT_TRUE(raw.write(stream.send, frame_of(msg::Hello{"raw", "0.1.0", std::nullopt})));
  std::array<std::uint8_t, 4> header;
  auto read = asio::co_spawn(rt.io(), stream.recv.read_exact(header), asio::use_future).get();
  ASSERT_TRUE(read);
  std::vector<std::uint8_t> body(codec::frame_length(header));
  ASSERT_TRUE(asio::co_spawn(rt.io(), stream.recv.read_exact(body), asio::use_future).get());
  auto first = decode_peer_message(body);
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<msg::Hello>(*first));
  EXPECT_EQ(std::get<msg::Hello>(*first).name, "node");
  EXPECT_TRUE(b.events.wait_for(holds<ev::ContactRequest>));
}

TEST(SessionTest, UpdateConnectionsReachTheSeeder) {
  Runtime rt;
  auto [seeder_tx, seeder_rx] = make_channel<SeederConnection>();
  RawPeer raw(rt);
  Node b(rt, random_key(), {}, 0, seeder_tx);
  seeder_tx.reset();
  auto conn = raw.connect(b.addr(), kUpdateAlpn);
  ASSERT_TRUE(conn) << conn.error().full();
  auto handed = asio::co_spawn(rt.io(), seeder_rx.recv(), asio::use_future).get();
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->remote, raw.id());
  EXPECT_EQ(handed->connection.alpn(), kUpdateAlpn);
}

TEST(SessionTest, UpdateProtocolIsRefusedWithoutSeeder) {
  Runtime rt;
  RawPeer raw(rt);
  Node b(rt, random_key(), {});
  EXPECT_FALSE(raw.connect(b.addr(), kUpdateAlpn));
}

// Without room in the store a friend's texts go on to wait in memory, up to the peer's share,
// and what comes behind them on the stream is read on; past the share the reader waits for
// room, and what comes behind waits with it.
TEST(SessionTest, AStoreWithoutRoomTakesTextsUpToThePeersShareAndReadsOnBehindThem) {
  Runtime rt;
  RawPeer raw(rt);
  auto room = std::make_shared<StoreRoom>();
  room->close();
  auto settings = fast_settings();
  const auto held_text = frame_of(msg::Chat{6, 1, "held", false});
  settings.budget.held_bytes = held_text.size() + kHeldFrameCost;
  Node b(rt, random_key(), {raw.id()}, settings, std::nullopt, nullptr, room);
  b.keep_messages(true);
  auto session = raw.open_session(b.addr());
  ASSERT_TRUE(session) << session.error().full();
  ASSERT_TRUE(raw.write(session->stream.send,
                        concat({frame_of(msg::Hello{"raw", "0.1.0", std::nullopt}), frame_of(msg::Ack{5}), held_text,
                                frame_of(msg::AddrRecord{{1, 2, 3}, {4}, std::nullopt}), frame_of(msg::Ack{7}),
                                frame_of(msg::Chat{8, 1, "waits", false}), frame_of(msg::Ack{9})})));
  auto ack_of = [](std::uint64_t id) {
    return [id](const NetEvent& e) {
      auto* in = std::get_if<ev::Incoming>(&e);
      auto* ack = in ? std::get_if<msg::Ack>(&in->msg) : nullptr;
      return ack && ack->msg_id == id;
    };
  };
  auto record = [](const NetEvent& e) {
    auto* in = std::get_if<ev::Incoming>(&e);
    return in && std::holds_alternative<msg::AddrRecord>(in->msg);
  };
  ASSERT_TRUE(b.events.wait_for(holds<ev::PeerHello>));
  ASSERT_TRUE(b.events.wait_for(ack_of(7)));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (room->waiting() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(room->waiting(), 1u);
  const auto before = b.events.snapshot();
  EXPECT_EQ(std::count_if(before.begin(), before.end(), ack_of(5)), 1);
  EXPECT_EQ(std::count_if(before.begin(), before.end(), record), 1);
  EXPECT_EQ(std::count_if(before.begin(), before.end(), incoming_body("waits")), 0);
  EXPECT_EQ(std::count_if(before.begin(), before.end(), ack_of(9)), 0);
  const auto held = std::find_if(before.begin(), before.end(), incoming_body("held"));
  ASSERT_NE(held, before.end());
  EXPECT_TRUE(std::get<ev::Incoming>(*held).credit->held());

  room->open();
  ASSERT_TRUE(b.events.wait_for(ack_of(9)));
  std::vector<std::string> order;
  for (const auto& e : b.events.snapshot()) {
    if (incoming_body("waits")(e)) {
      order.push_back("chat");
      EXPECT_FALSE(std::get<ev::Incoming>(e).credit->held()) << "read with room";
    }
    if (ack_of(9)(e)) order.push_back("ack");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"chat", "ack"}));
}

// A reader that waits for room lets go once its connection has closed: it leaves the room's
// line, and with it the connection and what it read ahead, rather than holding them till room.
TEST(SessionTest, AReaderWaitingForRoomLetsGoOnceItsConnectionCloses) {
  Runtime rt;
  RawPeer raw(rt);
  auto room = std::make_shared<StoreRoom>();
  room->close();
  auto settings = fast_settings();
  settings.budget.held_bytes = 1;  // no share: the first text waits
  Node b(rt, random_key(), {raw.id()}, settings, std::nullopt, nullptr, room);
  auto session = raw.open_session(b.addr());
  ASSERT_TRUE(session) << session.error().full();
  ASSERT_TRUE(raw.write(session->stream.send, concat({frame_of(msg::Hello{"raw", "0.1.0", std::nullopt}),
                                                      frame_of(msg::Chat{1, 1, "waits", false})})));
  const auto until = [](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return done();
  };
  ASSERT_TRUE(until([&] { return room->waiting() == 1; }));
  session->connection.close(0, "gone");
  EXPECT_TRUE(until([&] { return room->waiting() == 0; })) << "the ended session's reader still waits";
  EXPECT_FALSE(room->is_open());
}

// A peer's frames past its burst come at its budget's rate, however fast it writes them.
TEST(SessionTest, APeerPastItsBurstIsReadAtItsRate) {
  constexpr double kRate = 400;
  constexpr int kBurst = 20;
  Runtime rt;
  RawPeer raw(rt);
  auto settings = fast_settings();
  settings.budget = ReadBudget{1e9, kRate, 1e9, kBurst};
  Node b(rt, random_key(), {raw.id()}, settings);
  auto session = raw.open_session(b.addr());
  ASSERT_TRUE(session) << session.error().full();
  ASSERT_TRUE(raw.write(session->stream.send, frame_of(msg::Hello{"raw", "0.1.0", std::nullopt})));
  // Every chat is written after this. However long ago the budget was made and the Hello read, the
  // budget holds no more than its burst now, and a frame is read while it is not overdrawn, so one
  // more: the others wait for the rate.
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> frames;
  constexpr int kFrames = 420;
  for (int i = 1; i <= kFrames; ++i) {
    const auto f = frame_of(msg::Chat{static_cast<std::uint64_t>(i), 1, "paced", false});
    frames.insert(frames.end(), f.begin(), f.end());
  }
  ASSERT_TRUE(raw.write(session->stream.send, frames));
  ASSERT_TRUE(b.events.wait_count(incoming_body("paced"), kFrames, 30s));
  const std::chrono::duration<double> least((kFrames - kBurst - 1) / kRate);
  EXPECT_GE(std::chrono::steady_clock::now() - start, least);
}

}  // namespace
}  // namespace talvex::net
