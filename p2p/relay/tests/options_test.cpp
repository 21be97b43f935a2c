/*
 * Checks how the relay's command line becomes an Options value: the defaults, each kind of value,
 * the forms of a listen address, rejected input and the help text. The tests go through parse(),
 * whose result holds either options, a request for help or an error.
 */
#include <gtest/gtest.h>

#include "options.hpp"

namespace talvex::relay {
namespace {

// Taking a vector by value lets the tests pass braced argument lists; the program name is not part
// of them.
Result<std::variant<Options, ShowHelp>> parse(std::vector<std::string> args) { return parse_options(args); }

TEST(RelayOptions, DefaultsListenOnAllAddressesAtTheRelayPort) {
  auto r = parse({});
  ASSERT_TRUE(r);
  auto& o = std::get<Options>(*r);
  EXPECT_EQ(o.server.listen.port(), 7443);
  EXPECT_TRUE(o.server.listen.address().is_unspecified());
  EXPECT_TRUE(o.server.cert_file.empty());
}

TEST(RelayOptions, ReadsEveryOption) {
  auto r = parse({"--listen", "[::1]:0", "--cert", "c.pem", "--key", "k.pem", "--name", "a.example", "--name",
                  "b.example", "--max-clients", "5", "--max-per-address", "6", "--queue-bytes", "4096",
                  "--queue-memory", "8192", "--rate", "1000", "--burst", "2000", "--queue", "7",
                  "--auth-timeout", "2", "--idle-timeout", "3", "--stall-timeout", "4", "--port-file", "p", "--log-level", "debug"});
  ASSERT_TRUE(r) << r.error().full();
  auto& o = std::get<Options>(*r);
  EXPECT_EQ(o.server.listen.address().to_string(), "::1");
  EXPECT_EQ(o.server.cert_file, "c.pem");
  // A repeated --name adds to the list, in the order given, instead of replacing the earlier one.
  EXPECT_EQ(o.server.names, (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(o.server.max_clients, 5u);
  EXPECT_EQ(o.server.max_per_address, 6u);
  EXPECT_EQ(o.server.client_queue_bytes, 4096u);
  EXPECT_EQ(o.server.queue_memory, 8192u);
  EXPECT_EQ(o.server.rate_bytes_per_second, 1000u);
  EXPECT_EQ(o.server.burst_bytes, 2000u);
  EXPECT_EQ(o.server.client_queue, 7u);
  EXPECT_EQ(o.server.auth_timeout, std::chrono::seconds(2));
  EXPECT_EQ(o.server.idle_timeout, std::chrono::seconds(3));
  EXPECT_EQ(o.server.stall_timeout, std::chrono::seconds(4));
  EXPECT_EQ(o.port_file, "p");
  EXPECT_EQ(o.log_level, "debug");
}

// A bare port such as "9000" listens on the IPv6 unspecified address "::", and port 0 is accepted
// as a valid choice.
TEST(RelayOptions, ListenForms) {
  struct Case {
    const char* text;
    const char* address;
    unsigned port;
  } cases[] = {{"0.0.0.0:7443", "0.0.0.0", 7443}, {"127.0.0.1:0", "127.0.0.1", 0}, {"9000", "::", 9000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse({"--listen", c.text});
    ASSERT_TRUE(r) << r.error().full();
    auto& o = std::get<Options>(*r);
    EXPECT_EQ(o.server.listen.address().to_string(), c.address);
    EXPECT_EQ(o.server.listen.port(), c.port);
  }
}

// Covers missing, malformed and out-of-range values, and input that is only wrong in context:
// --cert without --key, a host name where --listen needs an IP address, and a stray word. Sizes
// have a lower bound: --burst 10 fails here, while 2000 passes in ReadsEveryOption.
TEST(RelayOptions, RejectsMistakes) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus", "1"},       {"--listen"},           {"--listen", "relay.example:7443"}, {"--listen", "1.2.3.4:70000"},
      {"--cert", "c.pem"},    {"--rate", "0"},        {"--queue", "-1"},                  {"--burst", "10"},
      {"--log-level", "loud"}, {"--idle-timeout", "x"}, {"--max-per-address", "0"}, {"--queue-bytes", "100"},
      {"stray"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    EXPECT_FALSE(parse(args));
  }
}

// Help wins even after other valid options, and comes back as a successful ShowHelp rather than as
// an error.
TEST(RelayOptions, HelpExplainsTheOptions) {
  auto r = parse({"--listen", "1", "--help"});
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(*r));
  auto text = help_text();
  for (const char* flag : {"--listen", "--cert", "--key", "--name", "--max-clients", "--max-per-address", "--rate", "--queue",
                           "--queue-bytes", "--queue-memory",
                           "--port-file", "--help"})
    EXPECT_NE(text.find(flag), std::string::npos) << flag;
}

}  // namespace
}  // namespace talvex::relay
