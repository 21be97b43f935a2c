#pragma once
// The identity: an Ed25519 key pair whose 32-byte seed is stored only sealed under the
// at-rest key, and shown to the user as a 24-word recovery phrase.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "talvex/error.hpp"
#include "talvex/storage/endpoint_id.hpp"
#include "talvex/storage/kdf.hpp"
#include "talvex/storage/secret.hpp"
#include "talvex/storage/sqlite.hpp"

namespace talvex::storage {

// The Ed25519 signing key; its public key is the device's endpoint id.
class IdentityKey {
 public:
  static IdentityKey from_seed(std::span<const std::uint8_t, 32> seed);

  std::span<const std::uint8_t, 32> seed() const { return sk_.bytes().first<32>(); }
  const EndpointId& public_key() const { return pk_; }
  // libsodium's 64-byte form (seed, then public key), for crypto_sign_detached.
  std::span<const std::uint8_t, 64> secret_key() const { return sk_.bytes(); }

 private:
  IdentityKey() = default;
  Secret<64> sk_;
  EndpointId pk_{};
};

struct CreatedIdentity {
  SecretString phrase;  // 24 words joined by single spaces
  AtRestKey at_rest_key;
  IdentityKey identity_key;
};

struct UnlockedIdentity {
  AtRestKey at_rest_key;
  IdentityKey identity_key;
};

// The fixed value sealed as "secret_check"; a wrong passphrase fails to open it.
inline constexpr std::array<std::uint8_t, 2> kSecretCheck = {0x54, 0x56};

// Each writes "salt", "identity", "secret_check" and "crypto_version" in one transaction.
Result<CreatedIdentity> create_identity(Connection& db, std::string_view passphrase,
                                        const KdfParams& params = {});
Result<UnlockedIdentity> restore_identity(Connection& db, std::string_view phrase,
                                          std::string_view passphrase,
                                          const KdfParams& params = {});
// Also re-encrypts data of older crypto versions; a failure of that only logs a warning.
Result<UnlockedIdentity> unlock(Connection& db, std::string_view passphrase,
                                const KdfParams& params = {});

// The same three in halves, so that the key derivation needs no database and may run on any
// thread while the database stays free: create and restore seal first and write after;
// unlock reads the salt, derives with derive_at_rest_key, then checks and opens.
struct SealedIdentity {
  std::array<std::uint8_t, kSaltBytes> salt{};
  std::vector<std::uint8_t> sealed_seed;
  std::vector<std::uint8_t> sealed_check;
  UnlockedIdentity keys;
};
struct SealedNewIdentity {
  SecretString phrase;
  SealedIdentity sealed;
};
Result<SealedNewIdentity> seal_new_identity(std::string_view passphrase, const KdfParams& params = {});
Result<SealedIdentity> seal_restored_identity(std::string_view phrase, std::string_view passphrase,
                                              const KdfParams& params = {});
Result<void> write_identity(Connection& db, const SealedIdentity& sealed);
Result<std::array<std::uint8_t, kSaltBytes>> read_salt(Connection& db);
Result<UnlockedIdentity> unlock_with_key(Connection& db, AtRestKey key);
Result<SecretString> reveal_seed_phrase(Connection& db, const AtRestKey& key);
// Re-encrypts legacy blobs into the current form, all or nothing.
Result<void> crypto_migration(Connection& db, const AtRestKey& key);

}  // namespace talvex::storage
