/*
 * Creates, restores and unlocks the account's signing identity. A 32-byte seed, also shown as a
 * recovery phrase, gives the Ed25519 key pair; it is stored sealed under a key derived from the
 * passphrase and a salt. Sealing is separate from writing, so the slow key derivation is done
 * before the database is touched. Unlocking reads the salt, derives the key, tests it on a sealed
 * check value, opens the seed and then moves old blobs to the current form.
 */
#include "talvex/storage/identity.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "log.hpp"
#include "sodium_ready.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/storage/bip39.hpp"
#include "talvex/storage/blob.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/try.hpp"

namespace talvex::storage {
namespace {

// Kept as text like other settings; crypto_migration compares its number with 2, so a new version
// has to change both.
constexpr const char* kCurrentCryptoVersion = "2";

// Seals the seed and the check value under a key from a fresh salt.
Result<SealedIdentity> seal_identity(const Secret<32>& seed, std::string_view passphrase,
                                     const KdfParams& params) {
  sodium_ready();
  IdentityKey identity = IdentityKey::from_seed(seed.bytes());
  std::array<std::uint8_t, kSaltBytes> salt{};
  randombytes_buf(salt.data(), salt.size());
  auto key = derive_at_rest_key(passphrase, salt, params);
  if (!key) return fail(std::move(key).error());
  TALVEX_TRY(auto sealed_seed, seal_blob(*key, seed.bytes()));
  // A known value sealed under the same key lets unlock_with_key test a passphrase without opening
  // the seed.
  TALVEX_TRY(auto sealed_check, seal_blob(*key, kSecretCheck));
  return SealedIdentity{salt, std::move(sealed_seed), std::move(sealed_check),
                        UnlockedIdentity{std::move(key).value(), std::move(identity)}};
}

// Turns a missing setting into an error with the caller's words, while a failed read keeps its own
// error.
Result<std::string> required_setting(Connection& db, std::string_view key, const char* absent) {
  TALVEX_TRY(auto value, get_setting(db, key));
  if (!value) return fail(absent);
  return std::move(*value);
}

// Opens the stored "identity" blob and checks its size.
Result<Secret<32>> open_seed(Connection& db, const AtRestKey& key) {
  TALVEX_TRY(auto text, required_setting(db, "identity", "no identity stored"));
  TALVEX_TRY(auto blob, codec::hex_decode(text));
  TALVEX_TRY(auto plain, open_blob(key, blob));
  SecretBytes seed(std::move(plain));
  if (seed.size() != 32) return fail("identity size mismatch");
  return Secret<32>(seed.bytes().first<32>());
}

}  // namespace

// The same seed gives the same key pair each time, so the seed alone is enough to bring the
// identity back.
IdentityKey IdentityKey::from_seed(std::span<const std::uint8_t, 32> seed) {
  IdentityKey key;
  crypto_sign_seed_keypair(key.pk_.data(), key.sk_.data(), seed.data());
  return key;
}

Result<SealedNewIdentity> seal_new_identity(std::string_view passphrase, const KdfParams& params) {
  sodium_ready();
  Secret<32> seed;
  randombytes_buf(seed.data(), seed.size());
  // The seed itself is the BIP-39 entropy: 256 bits plus an 8-bit checksum make 264 bits, or 24
  // words of 11 bits.
  auto phrase = mnemonic_from_entropy(seed.bytes());
  if (!phrase) return fail(std::move(phrase).error().context("bip39 from entropy"));
  TALVEX_TRY(auto sealed, seal_identity(seed, passphrase, params));
  return SealedNewIdentity{std::move(phrase).value(), std::move(sealed)};
}

Result<SealedIdentity> seal_restored_identity(std::string_view phrase, std::string_view passphrase,
                                              const KdfParams& params) {
  auto entropy = mnemonic_to_entropy(phrase);
  if (!entropy) return fail(std::move(entropy).error().context("parse mnemonic"));
  // Shorter phrases can be valid BIP-39 but carry too little: 12 words give 16 bytes, not a
  // 32-byte seed.
  if (entropy->size() != 32) return fail("expected a 24-word seed phrase");
  const Secret<32> seed(entropy->bytes().first<32>());
  return seal_identity(seed, passphrase, params);
}

// One transaction, so that a failed write leaves the earlier account as it was.
Result<void> write_identity(Connection& db, const SealedIdentity& sealed) {
  TALVEX_TRY(auto tx, Transaction::begin(db, Transaction::Kind::Immediate));
  // Salt and blobs belong together: a new salt beside old blobs would derive a key that opens
  // neither of them.
  TALVEX_CHECK(set_setting(db, "salt", codec::hex_encode(sealed.salt)));
  TALVEX_CHECK(set_setting(db, "identity", codec::hex_encode(sealed.sealed_seed)));
  TALVEX_CHECK(set_setting(db, "secret_check", codec::hex_encode(sealed.sealed_check)));
  // The blobs were just sealed in the current form, so the next unlock finds nothing to migrate.
  TALVEX_CHECK(set_setting(db, "crypto_version", kCurrentCryptoVersion));
  return tx.commit();
}

Result<CreatedIdentity> create_identity(Connection& db, std::string_view passphrase,
                                        const KdfParams& params) {
  TALVEX_TRY(auto created, seal_new_identity(passphrase, params));
  TALVEX_CHECK(write_identity(db, created.sealed));
  return CreatedIdentity{std::move(created.phrase), std::move(created.sealed.keys.at_rest_key),
                         std::move(created.sealed.keys.identity_key)};
}

Result<UnlockedIdentity> restore_identity(Connection& db, std::string_view phrase,
                                          std::string_view passphrase,
                                          const KdfParams& params) {
  TALVEX_TRY(auto sealed, seal_restored_identity(phrase, passphrase, params));
  TALVEX_CHECK(write_identity(db, sealed));
  return std::move(sealed.keys);
}

Result<std::array<std::uint8_t, kSaltBytes>> read_salt(Connection& db) {
  TALVEX_TRY(auto salt_text, required_setting(db, "salt", "no salt set"));
  TALVEX_TRY(auto salt, codec::hex_decode(salt_text));
  if (salt.size() != kSaltBytes) return fail("salt size mismatch");
  std::array<std::uint8_t, kSaltBytes> out{};
  std::copy(salt.begin(), salt.end(), out.begin());
  return out;
}

// Takes a key already derived, so a caller can use read_salt and derive it without holding the
// database. The check value is opened before the seed, so a wrong passphrase is reported as such
// and not as a broken identity.
Result<UnlockedIdentity> unlock_with_key(Connection& db, AtRestKey key) {
  TALVEX_TRY(auto check_text, required_setting(db, "secret_check", "no secret_check"));
  TALVEX_TRY(auto check_blob, codec::hex_decode(check_text));
  auto check = open_blob(key, check_blob);
  if (!check) return fail(std::move(check).error().context("wrong passphrase"));
  // The range with both ends also compares the lengths, so a shorter or longer value is refused.
  if (!std::equal(check->begin(), check->end(), kSecretCheck.begin(), kSecretCheck.end())) {
    return fail("wrong passphrase");
  }

  TALVEX_TRY(auto seed, open_seed(db, key));
  IdentityKey identity = IdentityKey::from_seed(seed.bytes());
  // The key pair is complete, so the seed is erased before the migration, which may take long.
  seed.wipe();

  // A failed migration does not block the unlock: open_blob still reads the old form, and the next
  // unlock tries again.
  if (auto migrated = crypto_migration(db, key); !migrated) {
    storage_log()->warn("at-rest crypto migration deferred: {}", migrated.error().full());
  }
  return UnlockedIdentity{std::move(key), std::move(identity)};
}

Result<UnlockedIdentity> unlock(Connection& db, std::string_view passphrase,
                                const KdfParams& params) {
  TALVEX_TRY(auto salt, read_salt(db));
  TALVEX_TRY(auto key, derive_at_rest_key(passphrase, salt, params));
  return unlock_with_key(db, std::move(key));
}

// Rebuilds the same words from the stored seed, so the phrase itself never needs storing.
Result<SecretString> reveal_seed_phrase(Connection& db, const AtRestKey& key) {
  TALVEX_TRY(auto seed, open_seed(db, key));
  auto phrase = mnemonic_from_entropy(seed.bytes());
  if (!phrase) return fail(std::move(phrase).error().context("seed from entropy"));
  return std::move(phrase).value();
}

// Reseals the identity, the check value and the message bodies under the same key. It is all or
// nothing: one blob that cannot be opened ends it before the commit.
Result<void> crypto_migration(Connection& db, const AtRestKey& key) {
  TALVEX_TRY(auto version_text, get_setting(db, "crypto_version"));
  if (version_text) {
    // A version that is no number counts as 1 and a missing one also migrates. Repeating the work
    // is harmless, as open_blob reads both forms.
    const std::uint32_t version = parse_decimal_u32(*version_text).value_or(1);
    if (version >= 2) return {};
  }

  TALVEX_TRY(auto tx, Transaction::begin(db));
  for (const char* name : {"identity", "secret_check"}) {
    std::optional<std::string> value;
    {
      TALVEX_TRY(auto st, db.prepare("SELECT value FROM me WHERE key = ?1"));
      st.bind(1, name);
      TALVEX_TRY(bool row, st.step());
      if (row) value = st.column_text(0);
    }
    // A setting that was never stored is skipped, so a database without an identity passes.
    if (!value) continue;
    TALVEX_TRY(auto blob, codec::hex_decode(*value));
    auto plain = open_blob(key, blob);
    if (!plain) return fail(std::move(plain).error().context(std::string("migrate decrypt ") + name));
    SecretBytes secret(std::move(plain).value());
    TALVEX_TRY(auto resealed, seal_blob(key, secret.bytes()));
    TALVEX_TRY(auto st, db.prepare("UPDATE me SET value = ?2 WHERE key = ?1"));
    st.bind(1, name).bind(2, codec::hex_encode(resealed));
    TALVEX_CHECK(st.run());
  }

  // All rows are read before the first update, so the query does not run over rows being
  // rewritten. Every sealed body is held in memory meanwhile.
  std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> rows;
  {
    TALVEX_TRY(auto st, db.prepare("SELECT id, body_cipher FROM messages"));
    for (;;) {
      TALVEX_TRY(bool row, st.step());
      if (!row) break;
      rows.emplace_back(st.column_int(0), st.column_blob(1));
    }
  }
  for (const auto& [id, blob] : rows) {
    auto plain = open_blob(key, blob);
    if (!plain) return fail(std::move(plain).error().context("migrate decrypt message body"));
    TALVEX_TRY(auto resealed, seal_blob(key, *plain));
    TALVEX_TRY(auto st, db.prepare("UPDATE messages SET body_cipher = ?2 WHERE id = ?1"));
    st.bind(1, id).bind_blob(2, resealed);
    TALVEX_CHECK(st.run());
  }

  {
    // The version commits together with the new blobs, so it cannot claim a migration that did not
    // finish.
    TALVEX_TRY(auto st, db.prepare("INSERT INTO me(key, value) VALUES('crypto_version', ?1) "
                                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    st.bind(1, kCurrentCryptoVersion);
    TALVEX_CHECK(st.run());
  }
  return tx.commit();
}

}  // namespace talvex::storage
