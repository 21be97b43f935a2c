// Our signatures and seals checked by PyNaCl from Debian, and PyNaCl's signature by ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "talvex/codec/hex.hpp"
#include "talvex/records/claim.hpp"
#include "talvex/records/seal.hpp"
#include "test_support.hpp"

namespace talvex::records {
namespace {

using codec::hex_encode;

// Exit code and output of one oracle run; status is -1 when the process could not be started or
// did not exit normally.
struct Run {
  int status;
  std::string out;
};

// Runs the Python script through the shell. Arguments are joined by spaces without quoting, so
// each must be a single plain word, as the verbs and hex strings here are. Trailing newlines are
// cut so output compares directly with hex text.
Run oracle(const std::vector<std::string>& args) {
  std::string cmd = "/usr/bin/python3 " TALVEX_NACL_ORACLE;
  for (const auto& a : args) cmd += " " + a;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {-1, {}};
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  // Output is read to its end before waiting, so the child cannot block on a full pipe.
  const int rc = ::pclose(p);
  while (!out.empty() && (out.back() == '\n')) out.pop_back();
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

const auto kOracleSeed = testing::seed_of(0x42);

TEST(NaclCrossCheck, OurAddrRecordAndClaimVerifyWithNacl) {
  auto rec = build_private_addr_record(kOracleSeed, "https://relay.example", 12,
                                       {testing::direct("203.0.113.9", 4000)}, 1);
  ASSERT_TRUE(rec);
  const auto pk = hex_encode(public_key_of(kOracleSeed));
  EXPECT_EQ(oracle({"verify", pk, hex_encode(rec->body_bytes), hex_encode(rec->sig)}).status, 0);

  auto claim = sign_name_claim("alice", public_key_of(kOracleSeed), 1700000000, 3, ClaimAction::Claim, kOracleSeed);
  ASSERT_TRUE(claim);
  EXPECT_EQ(oracle({"verify", pk, hex_encode(claim->body_bytes), hex_encode(claim->sig)}).status, 0);

  // The oracle does refuse a bad signature.
  auto bad = claim->sig;
  // Without this case, an oracle that exits 0 for any signature would pass the checks above.
  bad[10] ^= 1;
  EXPECT_EQ(oracle({"verify", pk, hex_encode(claim->body_bytes), hex_encode(bad)}).status, 1);
}

TEST(NaclCrossCheck, NaclSignedRecordVerifiesWithOurs) {
  AddrBody body;
  body.endpoint_id = public_key_of(kOracleSeed);
  body.relay_url = "https://relay.example";
  body.seq = 77;
  body.issued_at = 1700000000;
  body.ttl_secs = kAddrTtlSecs;
  // These exact bytes are signed by the oracle and later verified; nothing is encoded a second
  // time.
  const auto bytes = encode_addr_body(body);
  auto run = oracle({"sign", hex_encode(kOracleSeed), hex_encode(bytes)});
  ASSERT_EQ(run.status, 0);
  std::istringstream fields(run.out);
  std::string pk_hex, sig_hex;
  // The oracle prints the public key and then the signature, both in hex. Comparing the key shows
  // that both sides derive the same one from the seed.
  fields >> pk_hex >> sig_hex;
  EXPECT_EQ(pk_hex, hex_encode(body.endpoint_id));
  auto sig = codec::hex_decode(sig_hex);
  ASSERT_TRUE(sig);
  auto verified = verify_addr_record(SignedAddr{bytes, *sig});
  ASSERT_TRUE(verified) << verified.error().full();
  EXPECT_EQ(verified->seq, 77u);
}

TEST(NaclCrossCheck, NaclOpensOurSeal) {
  const auto a = testing::seed_of(1);
  const auto b = testing::seed_of(2);
  auto rec = build_private_addr_record(a, std::nullopt, 1, {testing::direct("10.0.0.1", 9)}, 0);
  auto sealed = seal_addr_record(a, public_key_of(b), *rec);
  ASSERT_TRUE(sealed);
  // The receiver's seed and the sender's public key are enough to open the seal. The plaintext has
  // to be the whole encoded envelope, signature included.
  auto run = oracle({"open", hex_encode(b), hex_encode(public_key_of(a)), hex_encode(sealed->nonce),
                     hex_encode(sealed->ciphertext)});
  ASSERT_EQ(run.status, 0);
  codec::Writer w;
  encode_signed_blob(*rec, w);
  EXPECT_EQ(run.out, hex_encode(w.data()));
}

}  // namespace
}  // namespace talvex::records
