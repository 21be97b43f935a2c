/*
 * Checks how relay addresses are read from text, through parse_relay_url() for whole URLs and
 * parse_authority() for a bare host and port. Accepted URLs are compared field by field and then
 * parsed again from their canonical form. Refused ones fall into two groups: malformed text, and
 * plain http to a host that is neither loopback nor private. The tests share no state, so each can
 * run alone.
 */
#include <gtest/gtest.h>

#include "talvex/relay/relay_url.hpp"

namespace talvex::relay {
namespace {

struct GoodUrl {
  const char* text;
  bool tls;
  const char* host;
  std::uint16_t port;
  const char* canonical;
};

TEST(RelayUrl, ParsesAcceptedForms) {
  const GoodUrl cases[] = {
      {"https://relay.example", true, "relay.example", 7443, "https://relay.example:7443"},
      {"https://relay.example/", true, "relay.example", 7443, "https://relay.example:7443"},
      {"http://127.0.0.1:9000", false, "127.0.0.1", 9000, "http://127.0.0.1:9000"},
      {"HTTPS://Relay.Example:443/", true, "relay.example", 443, "https://relay.example:443"},
      {"https://[::1]:8443", true, "::1", 8443, "https://[::1]:8443"},
      {"http://[FE80::1]", false, "fe80::1", 7443, "http://[fe80::1]:7443"},
      {"http://localhost:9", false, "localhost", 9, "http://localhost:9"},
      {"http://10.77.1.1", false, "10.77.1.1", 7443, "http://10.77.1.1:7443"},
      {"http://172.31.255.255:1", false, "172.31.255.255", 1, "http://172.31.255.255:1"},
      {"http://192.168.0.2:1", false, "192.168.0.2", 1, "http://192.168.0.2:1"},
      {"http://[fd00::2]:1", false, "fd00::2", 1, "http://[fd00::2]:1"},
      {"https://203.0.113.9", true, "203.0.113.9", 7443, "https://203.0.113.9:7443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parse_relay_url(c.text);
    // Has to be an ASSERT: the lines below dereference the result, which holds no URL after a
    // failure.
    ASSERT_TRUE(url) << url.error().full();
    EXPECT_EQ(url->tls, c.tls);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->str(), c.canonical);
    // The canonical text must parse back to an equal value, so it can stand in for the original.
    auto again = parse_relay_url(url->str());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *url);
  }
}

TEST(RelayUrl, RejectsOtherText) {
  // Ports 0 and 65536 lie just outside the valid range of 1 to 65535. An empty port after the
  // colon is an error and does not fall back to 7443.
  for (const char* text : {"relay.example", "ftp://relay.example", "https://", "https://:7443", "https://host:0",
                           "https://host:65536", "https://host:", "https://host:12ab", "https://host/path",
                           "https://user@host", "https://host?x=1", "https://host#top", "https://[::1",
                           "https://[zz]:1", "https://[::1]x", " https://host", "https://ho st", "https://-host"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_relay_url(text));
  }
}

// Plain TCP would carry the login and every relayed packet in the clear over the internet.
TEST(RelayUrl, PlainHttpOnlyToLoopbackAndPrivateHosts) {
  for (const char* text : {"http://relay.example", "http://172.32.0.1", "http://172.15.255.255", "http://192.169.0.1",
                           "http://11.0.0.1", "http://203.0.113.9:7443", "http://[2001:db8::1]", "http://[fec0::1]",
                           "http://localhost.example"}) {
    SCOPED_TRACE(text);
    auto url = parse_relay_url(text);
    ASSERT_FALSE(url);
    // The message shows that the http rule refused the URL, not a syntax error.
    EXPECT_NE(url.error().full().find("use https://"), std::string::npos) << url.error().full();
  }
}

TEST(RelayUrl, AuthoritySplitsBack) {
  auto hp = parse_authority("[::1]:8443");
  ASSERT_TRUE(hp);
  EXPECT_EQ(hp->host, "::1");
  EXPECT_EQ(hp->port, 8443);
  hp = parse_authority("Relay.Example:7443");
  ASSERT_TRUE(hp);
  EXPECT_EQ(hp->host, "relay.example");
  // An authority needs its port; the default of 7443 applies to URLs only.
  EXPECT_FALSE(parse_authority("relay.example"));
  EXPECT_FALSE(parse_authority(""));
}

}  // namespace
}  // namespace talvex::relay
