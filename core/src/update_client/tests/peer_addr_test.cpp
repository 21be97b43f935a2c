/*
 * Checks how the environment variables decide which peer counts as the release peer and through
 * which relay an update peer is reached. Every case sets all three variables through the fixture,
 * calls the function under test and compares the result, so no case inherits a value from the one
 * before it. The fixture unsets them after each test because the environment is shared by the
 * whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "talvex/codec/hex.hpp"
#include "talvex/update_client/peer_addr.hpp"

namespace talvex::update_client {
namespace {

// Public keys, so that they parse as endpoint ids.
constexpr const char* kRelease = "c8e26b7b088ee4190fec7f48f0affbec40993b14a90cab02b3aaab9c7babeffd";
constexpr const char* kFriend = "2534f9cfadbaedf9bd08550ab57398b22c61ff9d1be78844436c0876631a279a";

p2p::EndpointId id_of(const char* hex) {
  // The decoded value is used unchecked, so the text must be valid hex and decode to no more bytes
  // than an EndpointId holds.
  const auto bytes = codec::hex_decode(hex);
  p2p::EndpointId id{};
  std::copy(bytes->begin(), bytes->end(), id.begin());
  return id;
}

void set_env(const char* name, const char* value) {
  // Null means unset, which is a different state from an empty string; the cases below cover both.
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

struct Env {
  const char* peer;
  const char* release_relay;
  const char* relay;
};

class UpdatePeerEnv : public ::testing::Test {
 protected:
  void apply(const Env& e) {
    set_env("TALVEX_RELEASE_PEER", e.peer);
    set_env("TALVEX_RELEASE_RELAY", e.release_relay);
    set_env("TALVEX_RELAY", e.relay);
  }
  void TearDown() override { apply({nullptr, nullptr, nullptr}); }
};

TEST_F(UpdatePeerEnv, ReleasePeerId) {
  // The table keeps a pointer into this string, so it has to outlive the loop.
  const std::string padded = std::string("  ") + kRelease + "\n";
  struct Case {
    const char* value;
    bool set;
  };
  const Case cases[] = {
      {nullptr, false}, {"", false}, {"   ", false}, {"not an id", false}, {kRelease, true}, {padded.c_str(), true},
  };
  for (const auto& c : cases) {
    apply({c.value, nullptr, nullptr});
    const auto id = release_peer_id();
    EXPECT_EQ(id.has_value(), c.set) << (c.value ? c.value : "unset");
    if (c.set) {
      EXPECT_EQ(*id, id_of(kRelease));
    }
  }
}

TEST_F(UpdatePeerEnv, RelayChoice) {
  struct Case {
    const char* name;
    Env env;
    const char* peer;
    std::set<std::string> relays;
  };
  // The release relay is used only if the asked peer is the configured release peer and the URL is
  // usable; otherwise the general relay applies, and with neither set the built-in one. The first
  // case also shows that spaces around the URL are trimmed.
  const Case cases[] = {
      {"release peer through its relay", {kRelease, " http://127.0.0.1:9000 ", "http://127.0.0.1:8000"}, kRelease,
       {"http://127.0.0.1:9000"}},
      {"a friend through the general relay", {kRelease, "http://127.0.0.1:9000", "http://127.0.0.1:8000"}, kFriend,
       {"http://127.0.0.1:8000"}},
      {"unusable release relay falls back", {kRelease, "ftp://nowhere", "http://127.0.0.1:8000"}, kRelease,
       {"http://127.0.0.1:8000"}},
      {"no release peer configured", {nullptr, "http://127.0.0.1:9000", "http://127.0.0.1:8000"}, kRelease,
       {"http://127.0.0.1:8000"}},
      {"built-in relay", {kRelease, nullptr, nullptr}, kFriend, {"https://relay.talvex.example:7443"}},
  };
  for (const auto& c : cases) {
    apply(c.env);
    const auto addr = update_peer_addr(id_of(c.peer));
    EXPECT_EQ(addr.id, id_of(c.peer)) << c.name;
    EXPECT_EQ(addr.relay_urls, c.relays) << c.name;
    EXPECT_TRUE(addr.direct_addrs.empty()) << c.name;
  }
}

}  // namespace
}  // namespace talvex::update_client
