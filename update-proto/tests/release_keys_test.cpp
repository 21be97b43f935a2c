/*
 * Checks the release key table that this build was configured with: ids, curve points, fingerprint
 * and, unless it holds the test keys, that test signatures do not count.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "talvex/update/manifest.hpp"
#include "talvex/update/release_keys.hpp"
#include "talvex/update/testing/test_signer.hpp"

namespace talvex::update {
namespace {

TEST(ConfiguredReleaseKeys, Table) {
  ASSERT_GE(sodium_init(), 0);
  const char* ids[] = {"DEV-K01_", "DEV-K02_", "DEV-K03_"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& key = release_keys()[i];
    EXPECT_EQ(std::string(key.key_id.begin(), key.key_id.end()), ids[i]);
    // A valid point of the main subgroup, not of small order.
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(key.public_key.data()), 1) << ids[i];
  }
  // The expectation comes from a macro set outside this source, so a build with the wrong key set
  // fails here.
  EXPECT_EQ(release_keys_are_test_keys(), bool(TALVEX_EXPECT_TEST_KEYS));
}

TEST(ConfiguredReleaseKeys, FingerprintAndTrust) {
  const std::string fp = release_key_fingerprint();
  EXPECT_EQ(fp, release_key_fingerprint());
  const std::string hex = fp.substr(0, 16);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The suffix is the only difference in form; what follows the return applies only to other key
  // sets.
  if (release_keys_are_test_keys()) {
    EXPECT_EQ(fp, hex + " (TEST KEYS)");
    return;
  }
  EXPECT_EQ(fp.size(), 16u);
  EXPECT_TRUE(release_keys_warning().empty());
  // A normal build does not trust what the public test keys sign.
  ManifestBody body;
  // Needed to get past the version check and reach the signature count. The ids match the table in
  // either build, so the 0 comes from the public keys.
  body.spec_version = 2;
  body.version = "9.9.9";
  const auto result = verify_manifest(testing::signed_envelope(body, {0, 1, 2}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full(), "threshold not met: 0 distinct valid signature(s), need 2");
}

}  // namespace
}  // namespace talvex::update
