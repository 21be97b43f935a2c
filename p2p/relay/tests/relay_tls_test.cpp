// A TLS relay process with a throwaway certificate authority.
#include <gtest/gtest.h>

#include "relay_process.hpp"
#include "test_certs.hpp"
#include "test_client.hpp"

namespace talvex::relay::testing {
namespace {

// Member order matters: the certificates are written into dir, and the relay's arguments name
// files from certs. Destruction runs in reverse, so the relay is stopped before dir goes. gtest
// builds a new fixture for each test, so the two tests share neither relay nor authority.
class RelayTls : public ::testing::Test {
 protected:
  TempDir dir;
  TestCerts certs = make_test_certs(dir, "relay", "localhost");
  // Carries the same host name as certs but is signed by its own authority, so a client that
  // trusts other.ca_file can object to the issuer but not to the name.
  TestCerts other = make_test_certs(dir, "other", "localhost");
  RelayProcess relay{{"--cert", certs.cert_file, "--key", certs.key_file}};

  RelayClientOptions trusting(const std::string& ca) {
    auto o = fast_options();
    o.trust_file_for_tests = ca;
    return o;
  }
};

TEST_F(RelayTls, ClientsThatTrustTheCertificateExchangeDatagrams) {
  TestClient a(relay.url("https", "localhost"), Identity::generate(), trusting(certs.ca_file));
  TestClient b(relay.url("https", "localhost"), Identity::generate(), trusting(certs.ca_file));
  ASSERT_TRUE(a.wait_state(RelayState::connected));
  ASSERT_TRUE(b.wait_state(RelayState::connected));
  EXPECT_TRUE(deliver(a, b, "over tls"));
  EXPECT_TRUE(deliver(b, a, "and back"));
}

TEST_F(RelayTls, UntrustedOrMismatchedRelaysAreNotUsed) {
  struct Case {
    const char* what;
    std::string url;
    std::string ca;  // empty: the system trust store
  } cases[] = {
      {"certificate from another authority", relay.url("https", "localhost"), other.ca_file},
      {"not in the system trust store", relay.url("https", "localhost"), ""},
      {"host name not in the certificate", relay.url("https", "127.0.0.1"), certs.ca_file},
      {"plain TCP to a TLS relay", relay.url("http", "localhost"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared outside the try block because the client has to outlive it for the check below.
    std::unique_ptr<TestClient> client;
    try {
      client = std::make_unique<TestClient>(c.url, Identity::generate(), trusting(c.ca));
    } catch (const std::exception&) {
      continue;  // no usable system trust store keeps the client away too
    }
    // A refusal shows up as no connection within 700 ms, so each client that gets built costs the
    // test that long.
    EXPECT_FALSE(client->wait_state(RelayState::connected, 700ms));
  }
}

// The relay gets no --cert or --key here; the certificates just give the client a valid trust
// file.
TEST(RelayTlsServer, PlainRelayRefusesTlsClients) {
  TempDir dir;
  auto certs = make_test_certs(dir, "relay", "localhost");
  RelayProcess relay;
  auto o = fast_options();
  o.trust_file_for_tests = certs.ca_file;
  TestClient client(relay.url("https", "localhost"), Identity::generate(), o);
  EXPECT_FALSE(client.wait_state(RelayState::connected, 700ms));
}

}  // namespace
}  // namespace talvex::relay::testing
