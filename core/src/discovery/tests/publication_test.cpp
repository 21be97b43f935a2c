/*
 * Checks a publication run end to end without a network, along with the direct-address flag and
 * the socket conversions. FakeState holds the inputs as plain fields, and its hooks record the
 * side effects in vectors. Tests adjust the fields, call publish_own_addr once, then verify or
 * unseal the captured records to read what they carry.
 */
#include <gtest/gtest.h>

#include "test_keys.hpp"

#include <limits>

#include "talvex/discovery/publication.hpp"
#include "talvex/discovery/reach.hpp"
#include "talvex/records/seal.hpp"

namespace talvex::discovery {
namespace {

using talvex::testing::seed;

const auto kOwn = seed(0x51);
const auto kFriendSeed = seed(0x52);

// Hooks over plain fields, recording what the run does.
struct FakeState {
  std::optional<p2p::SecretKey> key = kOwn;
  std::uint32_t flag = 1;
  std::vector<asio::ip::udp::endpoint> own;
  std::vector<p2p::EndpointId> connected = {records::public_key_of(kFriendSeed)};
  // With 6 stored, a run that gets past the key check has to write 7.
  std::optional<std::uint64_t> stored = 6;
  std::optional<std::string> relay = "https://relay.example";
  std::optional<p2p::EndpointId> zero = records::public_key_of(seed(0x53));

  std::vector<std::uint64_t> seq_writes;
  std::vector<records::SignedAddr> merged, published;
  std::vector<std::vector<std::pair<p2p::EndpointId, net::msg::AddrRecord>>> sends;

  // The lambdas capture this, so the state must outlive the hooks and stay where it is. Fields are
  // read when a hook is called, not when the hooks are made.
  PublishHooks hooks() {
    PublishHooks h;
    h.identity_key = [this] { return key; };
    h.has_direct_addr = [this] { return flag; };
    h.own_direct_addrs = [this] { return own; };
    h.connected_friends = [this] { return connected; };
    h.load_seq = [this] { return stored; };
    h.store_seq = [this](std::uint64_t s) { seq_writes.push_back(s); };
    h.relay_url = [this] { return relay; };
    h.merge_own = [this](records::SignedAddr r) { merged.push_back(std::move(r)); };
    h.send_to_friends = [this](auto m) { sends.push_back(std::move(m)); };
    h.publish_addr = [this](records::SignedAddr r) { published.push_back(std::move(r)); };
    h.zero_peer = [this] { return zero; };
    return h;
  }
};

// The result is dereferenced unchecked, so it is meant for records whose signature verifies.
records::AddrBody body_of(const records::SignedAddr& r) { return *records::verify_addr_record(r); }

TEST(PublicationTest, OneRunReachesConnectedFriendsAndTheDirectory) {
  FakeState st;
  st.own = {{asio::ip::make_address("203.0.113.9"), 4000}, {asio::ip::make_address("10.0.0.7"), 4000}};
  publish_own_addr(st.hooks());
  EXPECT_EQ(st.seq_writes, (std::vector<std::uint64_t>{7}));
  ASSERT_EQ(st.merged.size(), 1u);
  ASSERT_EQ(st.published.size(), 1u);
  EXPECT_EQ(st.merged[0], st.published[0]);
  const auto pub = body_of(st.published[0]);
  EXPECT_EQ(pub.seq, 7u);
  EXPECT_FALSE(pub.private_);
  // The flag is passed through from the has_direct_addr hook; publish_own_addr does not work it
  // out from the sockets above.
  EXPECT_EQ(pub.has_direct_addr, 1u);
  EXPECT_EQ(pub.relay_url, "https://relay.example");

  ASSERT_EQ(st.sends.size(), 1u);
  ASSERT_EQ(st.sends[0].size(), 1u);
  const auto& [to, msg] = st.sends[0][0];
  EXPECT_EQ(to, records::public_key_of(kFriendSeed));
  // The friend gets the very bytes and signature that went to the directory, with the sealed
  // private record added beside them.
  EXPECT_EQ(msg.body_bytes, st.published[0].body_bytes);
  EXPECT_EQ(msg.sig, st.published[0].sig);
  ASSERT_TRUE(msg.sealed);
  // Opening takes the friend's secret key and the sender's public key, so success shows that the
  // record was sealed by this node for this friend.
  auto opened = records::open_sealed_addr(kFriendSeed, records::public_key_of(kOwn), *msg.sealed);
  ASSERT_TRUE(opened) << opened.error().full();
  const auto priv = body_of(*opened);
  EXPECT_TRUE(priv.private_);
  EXPECT_EQ(priv.seq, 7u);
  // Sorted, and the non-global 10.0.0.7 is kept.
  ASSERT_EQ(priv.direct_addrs.size(), 2u);
  EXPECT_EQ(priv.direct_addrs[0], (records::DirectAddr{{10, 0, 0, 7}, 4000}));
  EXPECT_EQ(priv.direct_addrs[1], (records::DirectAddr{{203, 0, 113, 9}, 4000}));
}

TEST(PublicationTest, EdgeCases) {
  {
    FakeState st;  // no network report yet: the private record is empty and still sealed
    publish_own_addr(st.hooks());
    auto opened = records::open_sealed_addr(kFriendSeed, records::public_key_of(kOwn),
                                            *st.sends.at(0).at(0).second.sealed);
    EXPECT_TRUE(body_of(*opened).direct_addrs.empty());
  }
  {
    FakeState st;  // locked session
    // Without a key the run returns before it touches the counter, so a locked session spends no
    // number.
    st.key.reset();
    publish_own_addr(st.hooks());
    EXPECT_TRUE(st.seq_writes.empty());
    EXPECT_TRUE(st.merged.empty() && st.sends.empty() && st.published.empty());
  }
  {
    FakeState st;  // the counter is saturated
    // next_addr_seq keeps the maximum, and the run still signs, publishes and sends under that
    // repeated number.
    st.stored = std::numeric_limits<std::uint64_t>::max();
    publish_own_addr(st.hooks());
    EXPECT_EQ(st.seq_writes.at(0), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(body_of(st.published.at(0)).seq, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(st.sends.at(0).size(), 1u);
  }
  {
    FakeState st;  // unreadable counter, no directory, a friend id that cannot be sealed for
    // A missing counter is read as 0, so the first number written is 1.
    st.stored.reset();
    st.zero.reset();
    p2p::EndpointId not_a_point{};
    // Searches upwards from 2 for a value that is not the encoding of a curve point. About half of
    // all values are not, so the loop ends after a few steps, long before the byte could wrap.
    for (std::uint8_t y = 2;; ++y) {
      not_a_point[0] = y;
      if (!records::is_edwards_point(not_a_point)) break;
    }
    st.connected.push_back(not_a_point);
    publish_own_addr(st.hooks());
    EXPECT_EQ(st.seq_writes.at(0), 1u);
    EXPECT_TRUE(st.published.empty());
    ASSERT_EQ(st.sends.at(0).size(), 2u);
    // Messages keep the order of the connected list. A failed sealing affects that one friend
    // only: the entry is still sent, with just the public record.
    EXPECT_TRUE(st.sends[0][0].second.sealed);
    EXPECT_FALSE(st.sends[0][1].second.sealed);
  }
  {
    FakeState st;  // the public record cannot be built: the number is spent, nothing leaves
    // The relay text of 1100 characters makes the build fail. The counter was written before that,
    // so 7 is recorded although no hook that hands out a record is called.
    st.relay = std::string(1100, 'r');
    publish_own_addr(st.hooks());
    EXPECT_EQ(st.seq_writes, (std::vector<std::uint64_t>{7}));
    EXPECT_TRUE(st.merged.empty() && st.sends.empty() && st.published.empty());
  }
}

TEST(DirectFlagTest, OneGlobalAddressSetsIt) {
  p2p::EndpointAddr own;
  // A private IPv4 and a link-local IPv6 address are both not global, so neither sets the flag.
  own.direct_addrs = {{asio::ip::make_address("10.0.0.7"), 4000}, {asio::ip::make_address("fe80::1"), 1}};
  EXPECT_EQ(has_direct_addr_flag(own), 0u);
  own.direct_addrs.insert({asio::ip::make_address("2001:db8::5"), 1});
  EXPECT_EQ(has_direct_addr_flag(own), 1u);
  EXPECT_EQ(has_direct_addr_flag(p2p::EndpointAddr{}), 0u);
}

TEST(SocketConversionTest, RoundTripsThroughRecords) {
  const asio::ip::udp::endpoint v6(asio::ip::make_address("2001:db8::5"), 7);
  // 65535 is the highest port, so a narrowing anywhere in the round trip would show.
  const asio::ip::udp::endpoint v4(asio::ip::make_address("192.0.2.1"), 65535);
  EXPECT_EQ(to_udp(from_udp(v6)), v6);
  EXPECT_EQ(to_udp(from_udp(v4)), v4);
  // An IPv4 address has to come out as exactly four bytes, not padded to the sixteen of IPv6.
  EXPECT_EQ(records::direct_addr_from_socket(from_udp(v4)).ip, (std::vector<std::uint8_t>{192, 0, 2, 1}));
}

}  // namespace
}  // namespace talvex::discovery
