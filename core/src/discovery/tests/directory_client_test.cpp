// The directory client against a scripted directory on loopback: every answer the client can
// get, the frame limits, and where each request comes from.
#include <gtest/gtest.h>

#include "test_keys.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>

#include "scripted_peer.hpp"
#include "talvex/codec/frame.hpp"
#include "talvex/discovery/directory.hpp"
#include "talvex/log.hpp"
#include "talvex/records/endpoint_text.hpp"

namespace talvex::discovery {
namespace {

using records::DirResponse;
using records::SignedAddr;
using Bytes = std::vector<std::uint8_t>;
namespace dir = records::dir;

using talvex::testing::seed;

const auto kFriend = seed(0x21);
const auto kFriendId = records::public_key_of(kFriend);

// Any direct address makes the record private; without one it is public. Tests rebuild a record
// from the same arguments and compare it with the received one, so signing has to give equal bytes
// for equal input.
SignedAddr record_of(const std::array<std::uint8_t, 32>& s, std::uint64_t seq, std::int64_t issued_at,
                     std::vector<records::DirectAddr> addrs = {}) {
  const bool priv = !addrs.empty();
  return *records::sign_addr_record(s, "http://127.0.0.1:7443", std::move(addrs), seq, issued_at,
                                    records::kAddrTtlSecs, priv, 0);
}

Bytes framed(const DirResponse& r) { return codec::encode_frame(records::encode_dir_response(r)); }

// Announces a body that is never sent. With 16385 the client has to refuse on the header alone,
// while with 0 this is already a complete, empty frame.
Bytes frame_header_only(std::uint32_t length) {
  const auto h = codec::frame_header(length);
  return Bytes(h.begin(), h.end());
}

class DirectoryClientTest : public ::testing::Test {
 protected:
  testing::TestRuntime rt;
  testing::ScriptedPeer peer{rt, records::kDirAlpn, seed(0x0D)};

  // Folds the three kinds of result into one string so that the table can compare them: the full
  // error text, "nothing" for success without a record, or whether the record equals the expected
  // one.
  std::string lookup(const p2p::EndpointId& id = kFriendId) {
    auto r = rt.run(lookup_on_directory(peer.reach(), peer.id(), id));
    if (!r) return r.error().full();
    if (!*r) return "nothing";
    return **r == record_of(kFriend, 1, issued_) ? "the record" : "another record";
  }
  // The script owns its copy of the bytes and gives the same answer to each request until the next
  // call replaces it.
  void answer(Bytes bytes) {
    peer.set_script([bytes](std::span<const std::uint8_t>) { return bytes; });
  }
  // Taken once per test, so the record served and the one rebuilt in lookup() carry the same issue
  // time even if the clock ticks over between them.
  std::int64_t issued_ = records::unix_now();
};

TEST_F(DirectoryClientTest, LookupReadsEveryAnswer) {
  const auto now = records::unix_now();
  auto bad_sig = record_of(kFriend, 1, now);
  // Flipping one signature bit leaves the body decodable and the id correct, so only the signature
  // check can reject it.
  bad_sig.sig[0] ^= 1;
  const std::string long_text(16381, 'x');  // 1 + 2 + 16381 = 16384 bytes of body
  auto trailing = framed(dir::NotFound{});
  trailing.insert(trailing.end(), {7, 7, 7});
  // The fourth header byte is the low byte of the length, so the frame now counts the three extra
  // bytes as part of its body. They reach the decoder, which has to ignore them, rather than being
  // left unread on the stream.
  trailing[3] += 3;
  struct Row {
    const char* name;
    Bytes answer;
    std::string outcome;
  };
  // An expired record and a missing one both end as "nothing", while a wrong id, a bad signature
  // or an unexpected variant is an error. The two size rows sit on either side of the limit: a
  // body of 16384 bytes is read and decoded, 16385 is refused. The empty frame passes the framing
  // and fails only in decoding.
  const std::vector<Row> rows = {
      {"live record", framed(dir::Record{record_of(kFriend, 1, issued_)}), "the record"},
      {"not found", framed(dir::NotFound{}), "nothing"},
      {"not found with bytes after it", trailing, "nothing"},
      {"expired record", framed(dir::Record{record_of(kFriend, 1, now - records::kAddrTtlSecs - 60)}),
       "nothing"},
      {"record for another id", framed(dir::Record{record_of(seed(0x22), 1, now)}),
       "directory returned a record for a different id"},
      {"record that fails verification", framed(dir::Record{bad_sig}),
       "directory returned a record that failed verification: addr signature invalid for endpoint_id"},
      {"choked", framed(dir::Choked{1500}), "directory busy, retry in 1500ms"},
      {"error", framed(dir::Error{"slow down, \"friend\""}), "slow down, \"friend\""},
      {"wrong variant", framed(dir::PutOk{3}), "unexpected response to Get: PutOk { seq: 3 }"},
      {"frame above the limit", frame_header_only(16385), "directory response too big: 16385"},
      {"frame at the limit", framed(dir::Error{long_text}), long_text},
      {"empty frame", frame_header_only(0),
       "decode response: Hit the end of buffer, expected more data"},
      {"unknown variant", codec::encode_frame(Bytes{8}),
       "decode response: Could not deserialize the value"},
  };
  for (const auto& row : rows) {
    answer(row.answer);
    EXPECT_EQ(lookup(), row.outcome) << row.name;
  }
  // One request per lookup, each a Get for the friend; Choked was not retried.
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), rows.size());
  for (const auto& body : requests) {
    EXPECT_EQ(records::decode_dir_request(body).value(), records::DirRequest{dir::Get{kFriendId}});
  }
}

TEST_F(DirectoryClientTest, EachLookupComesFromAFreshAnonymousId) {
  answer(framed(dir::NotFound{}));
  EXPECT_EQ(lookup(), "nothing");
  EXPECT_EQ(lookup(), "nothing");
  // Both lookups go through the same reach for the same friend, so differing caller ids show that
  // the identity is made per lookup and not kept between them.
  const auto callers = peer.callers();
  ASSERT_EQ(callers.size(), 2u);
  EXPECT_NE(callers[0], callers[1]);
}

TEST_F(DirectoryClientTest, ConnectFailureHasItsContext) {
  // The reach leads to the scripted peer, whose key comes from seed 0x0D, but the id asked for
  // belongs to seed 0x0E, so no connection to that id can be made.
  auto r = rt.run(lookup_on_directory(peer.reach(), records::public_key_of(seed(0x0E)), kFriendId));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "connect to directory peer");
}

TEST_F(DirectoryClientTest, PutFromTheMainEndpoint) {
  auto options = testing::loopback_options();
  // A put runs on the endpoint it is given, unlike a lookup. Binding that endpoint with the
  // friend's key makes kFriendId the caller id that the peer must see.
  options.secret_key = kFriend;
  auto main = p2p::Endpoint::bind(rt.executor(), options);
  ASSERT_TRUE(main) << main.error().full();
  const auto rec = record_of(kFriend, 4, records::unix_now());
  auto put = [&] {
    auto r = rt.run(put_on_directory(*main, peer.reach(), peer.id(), rec));
    return r ? std::string("ok") : r.error().full();
  };
  answer(framed(dir::PutOk{4}));
  EXPECT_EQ(put(), "ok");
  answer(framed(dir::Choked{20}));
  EXPECT_EQ(put(), "directory busy, retry in 20ms");
  answer(framed(dir::Error{"no"}));
  EXPECT_EQ(put(), "no");
  answer(framed(dir::NotFound{}));
  EXPECT_EQ(put(), "unexpected response to Put: NotFound");
  // One-byte fields could never verify as a record. The error only prints them, so a wrong variant
  // is reported without looking at its signature.
  answer(framed(dir::Record{SignedAddr{{1}, {2}}}));
  EXPECT_EQ(put(), "unexpected response to Put: Record(SignedAddr { body_bytes: [1], sig: [2] })");
  for (const auto& caller : peer.callers()) EXPECT_EQ(caller, kFriendId);
  EXPECT_EQ(records::decode_dir_request(peer.requests().at(0)).value(),
            records::DirRequest{dir::Put{rec}});
  // The lambda captures by reference, which holds because rt.run drives the coroutine to its end
  // before this statement finishes.
  rt.run([&]() -> asio::awaitable<void> { co_await main->close(); }());
}

// refresh_friend_addr with the scripted peer as the configured directory, and its debug line.
class RefreshTest : public DirectoryClientTest {
 protected:
  // The refresh finds its directory through TALVEX_ZERO_PEER, so the variable has to be set before
  // the first refresh. A failed lookup is reported at debug level only, hence the lowered level
  // along with the extra sink.
  void SetUp() override {
    ::setenv("TALVEX_ZERO_PEER", records::endpoint_id_hex(peer.id()).c_str(), 1);
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    sink_->set_pattern("%v");
    auto logger = log::get("talvex_core::discovery");
    logger->sinks().push_back(sink_);
    logger->set_level(spdlog::level::debug);
  }
  // The environment and the named logger are shared by the whole process, so the variable and this
  // fixture's sink are removed before the next test runs.
  void TearDown() override {
    ::unsetenv("TALVEX_ZERO_PEER");
    auto& sinks = log::get("talvex_core::discovery")->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  RefreshOutcome refresh(std::optional<SignedAddr> cached, std::int64_t now) {
    return rt.run(refresh_friend_addr(peer.reach(), kFriendId, std::move(cached), now));
  }
  std::vector<std::string> log_lines() {
    auto lines = sink_->last_formatted();
    // The logger's formatter ends each line with the platform's line ending even for the pattern
    // "%v"; it is cut off so that tests can compare whole messages.
    for (auto& l : lines) {
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    }
    return lines;
  }

  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Derives the expected address by verifying and converting the record, so it may only be given
// records that verify; both results are dereferenced unchecked.
p2p::EndpointAddr addr_of(const SignedAddr& rec) {
  return *endpoint_addr_from_record(*records::verify_addr_record(rec));
}

TEST_F(RefreshTest, LiveCachedRecordNeedsNoLookup) {
  // The time is an argument of the refresh, so a fixed value can hit the boundary exactly: issue
  // time plus lifetime equal to now still counts as live.
  const std::int64_t now = 1'800'000'000;
  const auto cached = record_of(kFriend, 4, now - records::kAddrTtlSecs);  // ends exactly now
  auto out = refresh(cached, now);
  EXPECT_FALSE(out.record);
  ASSERT_TRUE(out.addr);
  EXPECT_EQ(*out.addr, addr_of(cached));
  EXPECT_EQ(out.addr->relay_urls, (std::set<std::string>{"http://127.0.0.1:7443"}));
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(RefreshTest, ExpiredCachedRecordFallsBackToItsAddress) {
  const auto now = records::unix_now();
  // At 30000 seconds old the record is past its lifetime, so the directory is asked. The direct
  // address makes it a private record, which the address check below shows is still usable as a
  // fallback.
  const auto cached = record_of(kFriend, 4, now - 30000, {records::DirectAddr{{10, 0, 0, 7}, 4000}});
  answer(framed(dir::NotFound{}));
  auto out = refresh(cached, now);
  // No record means there is nothing new to merge; the address comes from the expired record
  // alone.
  EXPECT_FALSE(out.record);
  ASSERT_TRUE(out.addr);
  EXPECT_EQ(*out.addr, addr_of(cached));
  EXPECT_EQ(out.addr->direct_addrs.size(), 1u);

  // This time the lookup fails instead of finding nothing. The caller gets the same fallback, and
  // the failure shows only in the log.
  answer(framed(dir::Choked{2000}));
  out = refresh(cached, now);
  EXPECT_FALSE(out.record);
  EXPECT_EQ(out.addr, addr_of(cached));
  const auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "directory lookup for " + records::endpoint_id_hex(kFriendId) +
                              " failed: directory busy, retry in 2000ms");
  EXPECT_EQ(peer.requests().size(), 2u);
}

TEST_F(RefreshTest, DirectoryRecordReplacesAnExpiredOne) {
  const auto now = records::unix_now();
  const auto cached = record_of(kFriend, 4, now - 30000);
  for (std::uint64_t seq : {5u, 3u}) {  // a lower seq is still hinted; the merge decides
    auto public_copy = record_of(kFriend, seq, now);
    answer(framed(dir::Record{public_copy}));
    auto out = refresh(cached, now);
    // The cached record has seq 4, so the loop covers a newer and an older answer. Record and
    // address both come from the directory's copy in either case.
    ASSERT_TRUE(out.record);
    EXPECT_EQ(*out.record, public_copy);
    EXPECT_EQ(out.addr, addr_of(public_copy));
  }
}

TEST_F(RefreshTest, NothingCachedAndNothingFound) {
  answer(framed(dir::NotFound{}));
  auto out = refresh(std::nullopt, records::unix_now());
  EXPECT_FALSE(out.record);
  EXPECT_FALSE(out.addr);
  // A cached record naming someone else is not used.
  out = refresh(record_of(seed(0x22), 1, records::unix_now()), records::unix_now());
  // The record was issued just now, so only the check of its id keeps it from being used as a live
  // one.
  EXPECT_FALSE(out.addr);
}

// publish_to_directory returns no result, so its log line is the only sign of failure. It goes to
// the net logger, not to the discovery logger that the fixture watches, which is why a second sink
// is attached here.
TEST_F(RefreshTest, PublishFailureIsOneDebugLine) {
  auto options = testing::loopback_options();
  options.secret_key = kFriend;
  auto main = p2p::Endpoint::bind(rt.executor(), options);
  ASSERT_TRUE(main);
  auto net_sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4);
  net_sink->set_pattern("%v");
  auto net_log = log::get("talvex_core::net");
  net_log->sinks().push_back(net_sink);
  net_log->set_level(spdlog::level::debug);
  answer(framed(dir::Error{"full"}));
  rt.run(publish_to_directory(*main, peer.reach(), record_of(kFriend, 2, records::unix_now())));
  auto lines = net_sink->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  // find_last_not_of gives the index of the last character before the line ending, so one more is
  // the length to keep.
  EXPECT_EQ(lines[0].substr(0, lines[0].find_last_not_of("\r\n") + 1), "directory publish failed: full");
  answer(framed(dir::PutOk{2}));
  rt.run(publish_to_directory(*main, peer.reach(), record_of(kFriend, 2, records::unix_now())));
  // Reading the sink does not empty it: the count still includes the earlier failure, and staying
  // at 1 shows that a successful publish logs nothing.
  EXPECT_EQ(net_sink->last_formatted().size(), 1u);
  EXPECT_EQ(peer.requests().size(), 2u);
  auto& sinks = net_log->sinks();
  // The logger outlives this test and would go on writing to the sink. The cast to the base
  // pointer type matches the element type of the list, as std::remove compares with it.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), std::shared_ptr<spdlog::sinks::sink>(net_sink)),
              sinks.end());
  // The coroutine works on its own copy of the endpoint handle, and the lambda is mutable because
  // it closes that captured copy.
  auto endpoint = *main;
  rt.run([endpoint]() mutable -> asio::awaitable<void> { co_await endpoint.close(); }());
}

// The variable is changed between calls in one process, so zero_peer_id has to read it anew. Unset
// and blank values both give the built-in id; three spaces are not treated as a malformed id.
TEST(ZeroPeerTest, BuiltInIdParses) {
  ::unsetenv("TALVEX_ZERO_PEER");
  ASSERT_TRUE(zero_peer_id());
  EXPECT_EQ(records::endpoint_id_hex(*zero_peer_id()), kBuiltinZeroPeer);
  ::setenv("TALVEX_ZERO_PEER", "   ", 1);
  EXPECT_EQ(records::endpoint_id_hex(*zero_peer_id()), kBuiltinZeroPeer);
  ::unsetenv("TALVEX_ZERO_PEER");
}

}  // namespace
}  // namespace talvex::discovery
