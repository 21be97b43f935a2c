// The registry client against a scripted registry on loopback.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "test_keys.hpp"

#include "scripted_peer.hpp"
#include "talvex/codec/frame.hpp"
#include "talvex/name_client/name_client.hpp"
#include "talvex/records/endpoint_text.hpp"

namespace talvex::name_client {
namespace {

using records::NameResponse;
using Bytes = std::vector<std::uint8_t>;
namespace names = records::names;

using talvex::testing::seed;

// Objects at namespace scope in one file are initialised in the order they are defined, so the key
// has to stand above the id derived from it.
const auto kOwner = seed(0x31);
const auto kOwnerId = records::public_key_of(kOwner);

Bytes framed(const NameResponse& r) { return codec::encode_frame(records::encode_name_response(r)); }

// The signer, time and seq are fixed, so two claims differ only in name and action.
records::SignedClaim claim_for(const std::string& name, records::ClaimAction action = records::ClaimAction::Claim) {
  return *records::sign_name_claim(name, kOwnerId, 1700000000, 5, action, kOwner);
}

// A claim signed over a body the signing helper would refuse to build.
records::SignedClaim raw_claim(const std::string& name) {
  // The signature matches these bytes, so a failed verification comes from what the body says and
  // not from a bad signature.
  records::ClaimBody b;
  b.username = name;
  b.endpoint_id = kOwnerId;
  auto bytes = records::encode_claim_body(b);
  return {bytes, records::sign_detached(kOwner, bytes)};
}

class NameClientTest : public ::testing::Test {
 protected:
  // Declared before the peer, which is built on it: members are destroyed in reverse order, so the
  // runtime outlives the peer.
  testing::TestRuntime rt;
  testing::ScriptedPeer peer{rt, records::kNamesAlpn, seed(0x0A)};

  void answer(Bytes bytes) {
    // The bytes are captured by value because the script is still called after this function has
    // returned.
    peer.set_script([bytes](std::span<const std::uint8_t>) { return bytes; });
  }
  // Folds each outcome into one string so that a table row can state it: the full error text,
  // "nobody" for an empty result, or "owner" when both the id and the canonical name "alice"
  // match.
  std::string resolve(const std::string& name, std::optional<p2p::Endpoint> main = std::nullopt) {
    auto r = rt.run(resolve_name(peer.reach(), name, std::move(main), peer.id()));
    if (!r) return r.error().full();
    if (!*r) return "nobody";
    return (*r)->owner == kOwnerId && (*r)->claim.username == "alice" ? "owner" : "someone else";
  }
  std::string register_(const std::string& name, std::optional<p2p::Endpoint> main = std::nullopt) {
    // Always sends seq 5, so another number in the outcome must have come from the registry's
    // answer.
    auto r = rt.run(register_name(peer.reach(), name, 5, kOwner, std::move(main), peer.id()));
    return r ? "seq " + std::to_string(*r) : r.error().full();
  }
};

TEST_F(NameClientTest, ResolveReadsEveryAnswer) {
  struct Row {
    const char* name;
    Bytes answer;
    std::string outcome;
  };
  // With three bytes of encoding around it, this text fills a body of 16384 bytes, the largest
  // accepted; the row that announces 16385 is refused.
  const std::string long_text(16381, 'y');
  const std::vector<Row> rows = {
      {"owner", framed(names::Resolved{claim_for("alice")}), "owner"},
      {"not found", framed(names::NotFound{}), "nobody"},
      {"released name has no owner",
       framed(names::Resolved{claim_for("alice", records::ClaimAction::Release)}), "nobody"},
      {"claim for another name", framed(names::Resolved{claim_for("bob")}),
       "registry returned a claim for a different username"},
      {"upper-case name in the claim", framed(names::Resolved{raw_claim("Alice")}),
       "registry returned a claim that failed verification: username in claim is not canonical: Alice"},
      {"wrong variant", framed(names::Registered{7}),
       "unexpected response to Resolve: Registered { seq: 7 }"},
      {"choked", framed(names::Choked{1500}), "registry busy, retry in 1500ms"},
      {"error", framed(names::Error{"registry closed"}), "registry closed"},
      {"frame above the limit", [] {
         // Only a header is sent, with no body after it, so the client has to refuse on the
         // announced length alone.
         auto h = codec::frame_header(16385);
         return Bytes(h.begin(), h.end());
       }(),
       "response too big: 16385"},
      {"frame at the limit", framed(names::Error{long_text}), long_text},
      {"empty frame", Bytes{0, 0, 0, 0}, "decode response: Hit the end of buffer, expected more data"},
  };
  for (const auto& row : rows) {
    answer(row.answer);
    // The padded, capitalised input has to be canonicalized both for the request and for the
    // comparison with the returned claim.
    EXPECT_EQ(resolve("  Alice "), row.outcome) << row.name;
  }
  const auto requests = peer.requests();
  // One request per row also shows that no failed answer is asked for again.
  ASSERT_EQ(requests.size(), rows.size());
  for (const auto& body : requests) {
    EXPECT_EQ(records::decode_name_request(body).value(), records::NameRequest{names::Resolve{"alice"}});
  }
  // Without a main endpoint, each resolve is anonymous.
  const auto callers = peer.callers();
  // Each temporary endpoint had a different id, so two lookups cannot be linked by caller, and
  // neither used the owner's key.
  EXPECT_NE(callers[0], callers[1]);
  EXPECT_NE(callers[0], kOwnerId);
}

TEST_F(NameClientTest, RegisterSignsAClaimUnderTheOwnId) {
  answer(framed(names::Registered{9}));
  // The client signs seq 5 and reports the 9 that the registry answered.
  EXPECT_EQ(register_(" Alice "), "seq 9");
  ASSERT_EQ(peer.requests().size(), 1u);
  auto request = records::decode_name_request(peer.requests()[0]).value();
  auto body = records::verify_name_claim(std::get<names::Register>(request).claim);
  ASSERT_TRUE(body) << body.error().full();
  EXPECT_EQ(body->username, "alice");
  EXPECT_EQ(body->endpoint_id, kOwnerId);
  EXPECT_EQ(body->seq, 5u);
  EXPECT_EQ(body->action, records::ClaimAction::Claim);
  // The claim is stamped with the current time, so a few seconds are allowed between signing and
  // this check.
  EXPECT_LE(std::abs(body->issued_at - records::unix_now()), 5);
  // The temporary endpoint connects under the user's own id.
  EXPECT_EQ(peer.callers().at(0), kOwnerId);

  for (const auto& [reply, outcome] : std::vector<std::pair<Bytes, std::string>>{
           {framed(names::Choked{1500}), "registry busy, retry in 1500ms"},
           {framed(names::Error{"username is taken"}), "username is taken"},
           {framed(names::Released{}), "unexpected response to Register: Released"}}) {
    answer(reply);
    EXPECT_EQ(register_("alice"), outcome);
  }
  EXPECT_EQ(register_("a__b"), "username must not contain consecutive '_'");
  // One request from the first registration and three from the loop; "a__b" added none.
  EXPECT_EQ(peer.requests().size(), 4u);  // the refused name never left the device
}

TEST_F(NameClientTest, MainEndpointIsUsedAndNotRetried) {
  auto options = testing::loopback_options();
  options.secret_key = seed(0x32);
  auto main = p2p::Endpoint::bind(rt.executor(), options);
  ASSERT_TRUE(main);
  answer(framed(names::NotFound{}));
  EXPECT_EQ(resolve("alice", *main), "nobody");
  // The registry sees the main endpoint's id, so no temporary endpoint was used.
  EXPECT_EQ(peer.callers().at(0), main->id());

  // An unreachable registry (the wrong key answers) over the main endpoint.
  auto r = rt.run(resolve_name(peer.reach(), "alice", *main, records::public_key_of(seed(0x0B))));
  ASSERT_FALSE(r);
  // The suffix shows that the failure came from the main endpoint and that there was no second try
  // over a temporary one, whose message is the shorter text below.
  EXPECT_EQ(r.error().message(), "connect to name peer (main endpoint)");
  auto t = rt.run(resolve_name(peer.reach(), "alice", std::nullopt, records::public_key_of(seed(0x0B))));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "connect to name peer");
  // Still the one caller from the successful lookup: neither failed connect reached the script.
  EXPECT_EQ(peer.callers().size(), 1u);
  auto endpoint = *main;
  // The coroutine reads `endpoint` from the closure, not from its own frame. The closure is a
  // temporary that lasts until the full expression ends, and rt.run returns before that.
  rt.run([endpoint]() mutable -> asio::awaitable<void> { co_await endpoint.close(); }());
}

// A registry that takes every connection and stream and never answers.
class SilentRegistry {
 public:
  explicit SilentRegistry(testing::TestRuntime& rt) : rt_(rt) {
    auto options = testing::loopback_options();
    options.secret_key = seed(0x0C);
    options.alpns = {records::kNamesAlpn};
    endpoint_ = p2p::Endpoint::bind(rt.executor(), std::move(options)).value();
    // Detached, with its own handle on the endpoint, so accepting goes on while the test runs its
    // client calls.
    asio::co_spawn(rt.executor(), hold(endpoint_), asio::detached);
  }
  // Closes the endpoint on the runtime, which therefore has to outlive this object; the test
  // declares it as a local, while the runtime is a fixture member.
  ~SilentRegistry() {
    rt_.run([e = endpoint_]() mutable -> asio::awaitable<void> { co_await e.close(); }());
  }
  discovery::Reach reach() const {
    // Gives the endpoint's own bound addresses, so the client dials this registry and not the
    // fixture's peer.
    auto r = discovery::Reach{rt_.executor(), testing::loopback_options(), std::nullopt, endpoint_.bound_addrs()};
    return r;
  }
  p2p::EndpointId id() const { return endpoint_.id(); }

 private:
  static asio::awaitable<void> hold(p2p::Endpoint endpoint) {
    while (auto incoming = co_await endpoint.accept()) {
      auto connection = co_await incoming->connection();
      // A failed handshake is skipped, and the registry goes on accepting.
      if (!connection) continue;
      auto executor = co_await asio::this_coro::executor;
      // Each connection gets its own coroutine; awaiting it here would hold up the next accept
      // until that connection ended.
      asio::co_spawn(executor, keep_streams(*connection), asio::detached);
    }
  }
  static asio::awaitable<void> keep_streams(p2p::Connection connection) {
    // Streams are kept until the connection gives no more of them, so the client meets silence and
    // only its own time limit can end the wait.
    std::vector<p2p::BiStream> kept;
    while (auto stream = co_await connection.accept_bi()) kept.push_back(std::move(*stream));
  }
  testing::TestRuntime& rt_;
  p2p::Endpoint endpoint_;
};

TEST_F(NameClientTest, ARegistryThatNeverAnswersEndsInAnError) {
  SilentRegistry silent(rt);
  auto options = testing::loopback_options();
  options.secret_key = seed(0x33);
  auto main = p2p::Endpoint::bind(rt.executor(), options);
  ASSERT_TRUE(main);
  using namespace std::chrono_literals;
  // Runs the same checks over a temporary endpoint and over the main one, since each path makes
  // its own call to the timed exchange.
  for (auto via : {std::optional<p2p::Endpoint>{}, std::optional<p2p::Endpoint>{*main}}) {
    auto r = rt.run(resolve_name(silent.reach(), "alice", via, silent.id(), 300ms));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "registry did not answer within 300ms");
    EXPECT_TRUE(registry_unreachable(r.error()));
    // A limit in whole seconds covers the other form of the message: 2000ms is reported as "2s",
    // 300ms as it is.
    auto g = rt.run(register_name(silent.reach(), "alice", 1, kOwner, via, silent.id(), 2000ms));
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().message(), "registry did not answer within 2s");
  }
  // A connect failure counts as unreachable; an answer that refuses does not.
  auto lost = rt.run(resolve_name(peer.reach(), "alice", std::nullopt, records::public_key_of(seed(0x0B))));
  ASSERT_FALSE(lost);
  EXPECT_TRUE(registry_unreachable(lost.error()));
  answer(framed(names::Choked{10}));
  auto busy = rt.run(resolve_name(peer.reach(), "alice", std::nullopt, peer.id()));
  ASSERT_FALSE(busy);
  // Choked is an answer, so the registry was reached and the error must not have the kind
  // Unreachable.
  EXPECT_FALSE(registry_unreachable(busy.error()));
  auto endpoint = *main;
  rt.run([endpoint]() mutable -> asio::awaitable<void> { co_await endpoint.close(); }());
}

TEST(NamePeerTest, ChosenFromTheEnvironmentOnly) {
  const auto id = records::public_key_of(seed(0x40));
  ::setenv("TALVEX_NAME_PEER", (" " + records::endpoint_id_hex(id) + " ").c_str(), 1);
  // The spaces around the id are ignored.
  EXPECT_EQ(name_peer_id(), id);
  // A variable that is set but blank or unreadable counts as no registry, just like one that is
  // not set.
  for (const char* value : {"", "   ", "not-an-id"}) {
    ::setenv("TALVEX_NAME_PEER", value, 1);
    EXPECT_FALSE(name_peer_id()) << value;
  }
  ::unsetenv("TALVEX_NAME_PEER");
  EXPECT_FALSE(name_peer_id());
}

}  // namespace
}  // namespace talvex::name_client
