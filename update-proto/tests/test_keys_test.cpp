/*
 * Checks, in a build with the test keys, that the signer helpers and the release key table agree
 * index by index.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "talvex/update/release_keys.hpp"
#include "talvex/update/testing/test_signer.hpp"

namespace talvex::update {
namespace {

TEST(TestKeyBuild, SignerMatchesTheTableAndSaysSoLoudly) {
  ASSERT_GE(sodium_init(), 0);
  ASSERT_TRUE(release_keys_are_test_keys());
  for (std::size_t i = 0; i < testing::kTestKeyCount; ++i) {
    EXPECT_EQ(release_keys()[i].key_id, testing::test_key_id(i));
    EXPECT_EQ(release_keys()[i].public_key, testing::test_public_key(i));
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(release_keys()[i].public_key.data()), 1);
  }
  // A literal pins the fingerprint itself, where FingerprintAndTrust checks only its form;
  // changing the computation breaks this.
  EXPECT_EQ(release_key_fingerprint(), "c8e26b7b088ee419 (TEST KEYS)");
  EXPECT_NE(release_keys_warning().find("TEST release keys"), std::string_view::npos);
}

}  // namespace
}  // namespace talvex::update
