// Creating, restoring, unlocking and revealing the identity, and the crypto migration.
#include <sodium.h>

#include "fixture.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/storage/bip39.hpp"
#include "talvex/storage/blob.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/messages.hpp"
#include "talvex/storage/settings.hpp"

namespace talvex::storage {
namespace {

using testing::fast_kdf;
using testing::TempDir;

// Each test gets its own store in a temporary directory, works on it through the identity calls,
// and then reads the raw settings back to see what was really written. Creating or restoring seals
// a seed under a key derived from passphrase and salt; unlocking derives that key again, tests it
// on secret_check and opens the identity. The migration tests first build a store with blobs
// sealed in the older form and then let unlock convert it. A setting that is missing or can't be
// read comes back as "<absent>", so an expectation can name absence like a value.
std::string setting(Connection& db, const char* key) {
  auto v = get_setting(db, key);
  return v && *v ? **v : std::string("<absent>");
}

// The order of the members matters: dir must exist before open_store uses it, and destruction runs
// in reverse, so the connection goes before the directory object.
struct IdentityTest : ::testing::Test {
  TempDir dir;
  Connection db = testing::open_store(dir);
};

TEST_F(IdentityTest, CreateUnlockReveal) {
  auto created = create_identity(db, "correct horse", fast_kdf());
  ASSERT_TRUE(created) << created.error().full();
  // Counts separators, starting at one because n words have n - 1 spaces between them: 23 spaces
  // give 24. A doubled or trailing space would raise the count and fail the test.
  int words = 1;
  for (char c : created->phrase.str()) words += c == ' ';
  EXPECT_EQ(words, 24);
  EXPECT_EQ(setting(db, "crypto_version"), "2");
  // The salt is kept as hex, two characters for a byte, so 32 characters stand for 16 bytes.
  EXPECT_EQ(setting(db, "salt").size(), 32u);
  // Blobs are hex too, and "01" is the leading version byte. The legacy form has no such byte and
  // starts straight with its nonce.
  EXPECT_TRUE(setting(db, "identity").starts_with("01"));
  EXPECT_TRUE(setting(db, "secret_check").starts_with("01"));

  auto unlocked = unlock(db, "correct horse", fast_kdf());
  ASSERT_TRUE(unlocked) << unlocked.error().full();
  EXPECT_TRUE(unlocked->at_rest_key == created->at_rest_key);
  EXPECT_EQ(unlocked->identity_key.public_key(), created->identity_key.public_key());

  // The phrase isn't handed out by unlock; it is opened again from the store with the at-rest key,
  // so this also shows that the stored identity leads back to the same words.
  auto phrase = reveal_seed_phrase(db, unlocked->at_rest_key);
  ASSERT_TRUE(phrase);
  EXPECT_EQ(phrase->str(), created->phrase.str());

  // The signing key signs for its public key.
  std::array<std::uint8_t, 64> sig{};
  const std::uint8_t msg[] = {1, 2, 3};
  crypto_sign_detached(sig.data(), nullptr, msg, sizeof msg,
                       unlocked->identity_key.secret_key().data());
  // libsodium returns 0 for a valid signature, so this ties the secret half to the public half
  // instead of comparing stored bytes.
  EXPECT_EQ(crypto_sign_verify_detached(sig.data(), msg, sizeof msg,
                                        unlocked->identity_key.public_key().data()),
            0);
}

// The key derivation needs no database: sealing writes nothing, and an unlock in halves
// finds what the whole one finds.
TEST_F(IdentityTest, TheHalvesAroundTheKeyDerivation) {
  EXPECT_EQ(read_salt(db).error().message(), "no salt set");
  // No connection is passed in, so the sealed values exist in memory alone until write_identity
  // stores them; the absent salt below confirms it.
  auto sealed = seal_new_identity("pw", fast_kdf());
  ASSERT_TRUE(sealed) << sealed.error().full();
  EXPECT_EQ(setting(db, "salt"), "<absent>");
  ASSERT_TRUE(write_identity(db, sealed->sealed));

  auto salt = read_salt(db);
  ASSERT_TRUE(salt);
  auto key = derive_at_rest_key("pw", *salt, fast_kdf());
  ASSERT_TRUE(key);
  // Takes a key that is already derived, which lets a caller run the slow derivation elsewhere and
  // touch the database just before and after it.
  auto unlocked = unlock_with_key(db, *key);
  ASSERT_TRUE(unlocked) << unlocked.error().full();
  EXPECT_TRUE(unlocked->at_rest_key == sealed->sealed.keys.at_rest_key);
  EXPECT_EQ(unlocked->identity_key.public_key(), sealed->sealed.keys.identity_key.public_key());
  // Derivation itself succeeds for any passphrase, "px" included. The mistake shows up later, when
  // the resulting key fails to open secret_check.
  EXPECT_EQ(unlock_with_key(db, *derive_at_rest_key("px", *salt, fast_kdf())).error().message(), "wrong passphrase");
}

TEST_F(IdentityTest, EmptyPassphraseIsAcceptedHere) {
  ASSERT_TRUE(create_identity(db, "", fast_kdf()));
  EXPECT_TRUE(unlock(db, "", fast_kdf()));
  // A single space is a different passphrase from the empty one, so nothing is trimmed before the
  // derivation.
  EXPECT_EQ(unlock(db, " ", fast_kdf()).error().message(), "wrong passphrase");
}

TEST_F(IdentityTest, RestoreGivesTheSameIdentityUnderNewSalt) {
  auto created = create_identity(db, "first", fast_kdf());
  ASSERT_TRUE(created);
  const auto peer = testing::random_id();
  // Stored before the restore, under the first key, to show at the end what a restore does to
  // existing history.
  ASSERT_TRUE(insert_message(db, created->at_rest_key, peer, peer, false, testing::bytes_of("hi"),
                             1, 2, 3, true));
  const std::string salt = setting(db, "salt"), identity = setting(db, "identity"),
                    check = setting(db, "secret_check");

  // Spaces around and between the words are fine.
  auto restored =
      restore_identity(db, "  " + std::string(created->phrase.str()) + " \n", "second", fast_kdf());
  ASSERT_TRUE(restored) << restored.error().full();
  EXPECT_EQ(restored->identity_key.public_key(), created->identity_key.public_key());
  // A new salt together with a new passphrase gives a new at-rest key, so identity and
  // secret_check have to be sealed anew, although the signing key inside is unchanged.
  EXPECT_NE(setting(db, "salt"), salt);
  EXPECT_NE(setting(db, "identity"), identity);
  EXPECT_NE(setting(db, "secret_check"), check);
  EXPECT_TRUE(unlock(db, "second", fast_kdf()));
  EXPECT_EQ(unlock(db, "first", fast_kdf()).error().message(), "wrong passphrase");

  // The message is still there, but sealed under the earlier key.
  auto page = load_messages(db, restored->at_rest_key, peer, 10);
  // Restoring doesn't reseal messages. One body that won't open makes the whole page fail rather
  // than come back short.
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(), "decrypt message body");
}

TEST_F(IdentityTest, BadPhrasesChangeNothing) {
  ASSERT_TRUE(create_identity(db, "pw", fast_kdf()));
  const std::string identity = setting(db, "identity");
  // Sixteen bytes of entropy make a valid 12-word phrase with a correct checksum. It therefore
  // passes the parser and is turned away by the separate demand for 24 words, whose error carries
  // no "parse mnemonic" in front.
  const std::string twelve(mnemonic_from_entropy(std::vector<std::uint8_t>(16, 7))->str());
  std::string words23;  // 23 words and a trailing space
  for (int i = 0; i < 23; ++i) words23 += "abandon ";
  const std::string words25 = words23 + "abandon art";
  // message is the outermost text of the error and full is the whole chain with its causes, so
  // both the layer that failed and the reason are pinned down.
  struct Case {
    std::string phrase;
    std::string message;
    std::string full;
  };
  // Each phrase breaks one rule: 12 words parse but are too few, 23 and 25 aren't lengths a
  // mnemonic can have, "abandon" as word 24 is in the list but spoils the checksum, and "ART" and
  // "artt" aren't in the list. Word positions count from one.
  const Case cases[] = {
      {twelve, "expected a 24-word seed phrase", "expected a 24-word seed phrase"},
      {words23, "parse mnemonic",
       "parse mnemonic: invalid word count: 23 (expected 12, 15, 18, 21 or 24)"},
      {words25, "parse mnemonic",
       "parse mnemonic: invalid word count: 25 (expected 12, 15, 18, 21 or 24)"},
      {words23 + "abandon", "parse mnemonic", "parse mnemonic: invalid checksum"},
      {words23 + "ART", "parse mnemonic",
       "parse mnemonic: unknown word (word 24): the words are lower case"},
      {words23 + "artt", "parse mnemonic", "parse mnemonic: unknown word (word 24)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phrase);
    // Uses a passphrase other than the stored one, so a partial write would make the unlock with
    // "pw" after the loop fail.
    auto r = restore_identity(db, c.phrase, "pw2", fast_kdf());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().full(), c.full);
  }
  EXPECT_EQ(setting(db, "identity"), identity);
  EXPECT_TRUE(unlock(db, "pw", fast_kdf()));
}

// A failing write in the middle of storing a new identity leaves the old account whole.
TEST_F(IdentityTest, CreationIsOneTransaction) {
  // The account must exist first: the trigger fires on updates, and without a stored
  // crypto_version the write would be an insert that passes it by.
  ASSERT_TRUE(create_identity(db, "old", fast_kdf()));
  const std::string salt = setting(db, "salt"), identity = setting(db, "identity");
  // RAISE(ABORT) undoes the failing statement but leaves an open transaction and its earlier
  // writes alone. The old salt and identity can thus survive only if the surrounding transaction
  // is rolled back as well.
  ASSERT_TRUE(db.exec("CREATE TRIGGER no_version BEFORE UPDATE ON me WHEN NEW.key = "
                      "'crypto_version' BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"));
  auto created = create_identity(db, "new", fast_kdf());
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().full(), "disk says no");
  std::string phrase;
  // With "art" as word 24 this is a valid phrase, so the restore gets past parsing and fails at
  // the write, as the creation did.
  for (int i = 0; i < 23; ++i) phrase += "abandon ";
  auto restored = restore_identity(db, phrase + "art", "new", fast_kdf());
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().full(), "disk says no");
  EXPECT_EQ(setting(db, "salt"), salt);
  EXPECT_EQ(setting(db, "identity"), identity);
  // Salt, identity and secret_check must belong together for this to succeed; a mix of old and new
  // values would fail here even if each one looked intact.
  EXPECT_TRUE(unlock(db, "old", fast_kdf()));
}

TEST_F(IdentityTest, UnlockFailures) {
  ASSERT_TRUE(create_identity(db, "pw", fast_kdf()));
  // Taken while the store is whole, so that the cases below can seal values of their own under the
  // right key.
  const AtRestKey key = unlock(db, "pw", fast_kdf())->at_rest_key;
  const std::string identity = setting(db, "identity");
  // A value sealed here passes authentication, so the failure it causes comes from its content,
  // such as a seed of 31 bytes, and not from the decryption.
  const auto seal_hex = [&](std::vector<std::uint8_t> plain) {
    return codec::hex_encode(*seal_blob(key, plain));
  };
  struct Case {
    const char* name;
    const char* key;
    std::optional<std::string> value;  // nullopt: delete the key
    std::string full;
  };
  // The cases follow unlock's path: salt, then check value, then identity. A check that opens but
  // holds other bytes gives a bare "wrong passphrase", while one that can't be opened carries the
  // cause behind it. Cutting two hex characters removes one whole byte, which keeps the hex valid
  // and leaves the fault to authentication.
  const Case cases[] = {
      {"no salt", "salt", std::nullopt, "no salt set"},
      {"odd salt", "salt", "abc", "odd hex length"},
      {"non-hex salt", "salt", "zz", "non-hex char"},
      {"short salt", "salt", "00ff", "salt size mismatch"},
      {"no check", "secret_check", std::nullopt, "no secret_check"},
      {"other check value", "secret_check", seal_hex({1, 2}), "wrong passphrase"},
      {"short check blob", "secret_check", "0001", "wrong passphrase: ciphertext too short"},
      {"no identity", "identity", std::nullopt, "no identity stored"},
      {"truncated identity", "identity", identity.substr(0, identity.size() - 2),
       "decrypt: authentication failed"},
      {"tampered identity", "identity", identity.substr(0, 60) + (identity[60] == '0' ? "1" : "0") +
                                            identity.substr(61),
       "decrypt: authentication failed"},
      {"short identity", "identity", "00", "ciphertext too short"},
      {"31-byte seed", "identity", seal_hex(std::vector<std::uint8_t>(31, 9)),
       "identity size mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string saved = setting(db, c.key);
    if (c.value) {
      ASSERT_TRUE(set_setting(db, c.key, *c.value));
    } else {
      ASSERT_TRUE(db.exec(std::string("DELETE FROM me WHERE key = '") + c.key + "'"));
    }
    auto r = unlock(db, "pw", fast_kdf());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), c.full);
    // Puts the good value back, so each case starts from a store with one fault. A salt left
    // missing would hide the faults of the later cases.
    ASSERT_TRUE(set_setting(db, c.key, saved));
  }
  // Joins all settings in key order into one string, so a changed, added or lost row makes the
  // comparison fail.
  const auto dump = [&] {
    std::string out;
    auto st = db.prepare("SELECT key || '=' || value FROM me ORDER BY key");
    while (*st->step()) out += st->column_text(0) + "\n";
    return out;
  };
  const std::string before = dump();
  auto wrong = unlock(db, "pW", fast_kdf());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(wrong.error().full(), "wrong passphrase: decrypt: authentication failed");
  EXPECT_TRUE(unlock(db, "pw", fast_kdf()));
}

// A store as crypto version 1 left it: every blob in the legacy form.
struct LegacyStore {
  AtRestKey key;
  EndpointId peer = testing::random_id();
  // Kept byte for byte, to compare with the stored row after the migration.
  std::vector<std::uint8_t> outbox_body;
};

std::vector<std::uint8_t> legacy_seal(const AtRestKey& key, std::span<const std::uint8_t> plain) {
  // The legacy layout is a 12-byte nonce, the ciphertext and a 16-byte tag, without a version
  // byte. "first" with its 5 bytes becomes 33.
  std::vector<std::uint8_t> out(12 + plain.size() + 16);
  randombytes_buf(out.data(), 12);
  unsigned long long n = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + 12, &n, plain.data(), plain.size(),
                                            nullptr, 0, nullptr, out.data(), key.data());
  return out;
}

LegacyStore make_legacy_store(Connection& db, const char* passphrase) {
  LegacyStore s;
  std::array<std::uint8_t, 16> salt{};
  randombytes_buf(salt.data(), salt.size());
  // Derived from the same salt that is stored below, so an unlock with this passphrase arrives at
  // the key these blobs are sealed with. No crypto_version is written, which marks the store as
  // not yet migrated.
  s.key = *derive_at_rest_key(passphrase, salt, fast_kdf());
  std::array<std::uint8_t, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  (void)set_setting(db, "salt", codec::hex_encode(salt));
  (void)set_setting(db, "identity", codec::hex_encode(legacy_seal(s.key, seed)));
  (void)set_setting(db, "secret_check", codec::hex_encode(legacy_seal(s.key, kSecretCheck)));
  const std::string peer = endpoint_id_text(s.peer);
  for (const char* body : {"first", "second", "third"}) {
    // The rows share the time 1, so their order rests on the row id. ?1 serves as both channel and
    // sender, which makes them messages from the peer.
    auto st = db.prepare("INSERT INTO messages(channel_id, sender, is_self, body_cipher, ts) "
                         "VALUES(?1, ?1, 0, ?2, 1)");
    st->bind(1, peer).bind_blob(2, legacy_seal(s.key, testing::bytes_of(body)));
    (void)st->run();
  }
  s.outbox_body = legacy_seal(s.key, testing::bytes_of("queued"));
  auto st = db.prepare("INSERT INTO outbox VALUES(9, ?1, ?2, 1, 1)");
  st->bind(1, peer).bind_blob(2, s.outbox_body);
  (void)st->run();
  return s;
}

std::vector<std::vector<std::uint8_t>> bodies(Connection& db) {
  std::vector<std::vector<std::uint8_t>> out;
  auto st = db.prepare("SELECT body_cipher FROM messages ORDER BY id");
  while (*st->step()) out.push_back(st->column_blob(0));
  return out;
}

TEST_F(IdentityTest, UnlockMigratesLegacyBlobs) {
  // A version that is missing and one that isn't a number must both lead to a migration. Each
  // round opens a store of its own, since the first would leave nothing to convert for the second.
  for (std::optional<std::string> version : {std::optional<std::string>(), std::optional<std::string>("abc")}) {
    SCOPED_TRACE(version.value_or("<absent>"));
    TempDir d;
    auto store = testing::open_store(d);
    const auto legacy = make_legacy_store(store, "pw");
    if (version) {
      ASSERT_TRUE(set_setting(store, "crypto_version", *version));
    }
    auto unlocked = unlock(store, "pw", fast_kdf());
    ASSERT_TRUE(unlocked) << unlocked.error().full();
    EXPECT_EQ(setting(store, "crypto_version"), "2");
    EXPECT_TRUE(setting(store, "identity").starts_with("01"));
    EXPECT_TRUE(setting(store, "secret_check").starts_with("01"));
    std::vector<std::size_t> sizes;
    for (const auto& b : bodies(store)) {
      EXPECT_EQ(b[0], 0x01);
      sizes.push_back(b.size());
    }
    // Sizes are the firm evidence: a legacy nonce could start with 0x01 by chance, but the new
    // form adds 41 bytes and the old one 28, so "first" takes 46 bytes instead of 33.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{5 + 41, 6 + 41, 5 + 41}));
    auto page = load_messages(store, unlocked->at_rest_key, legacy.peer, 10);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), 3u);
    EXPECT_EQ((*page)[0].body, "first");
    // Outbox bodies stay as they were and still open.
    auto st = store.prepare("SELECT body_cipher FROM outbox");
    ASSERT_TRUE(*st->step());
    // Since the migration passes the outbox by, reading it has to understand the legacy form even
    // once crypto_version is 2.
    EXPECT_EQ(st->column_blob(0), legacy.outbox_body);
    auto queued = load_outbox(store, unlocked->at_rest_key, legacy.peer);
    ASSERT_TRUE(queued);
    EXPECT_EQ((*queued)[0].body, "queued");
    // A second unlock finds nothing to do.
    const auto after = bodies(store);
    EXPECT_TRUE(unlock(store, "pw", fast_kdf()));
    EXPECT_EQ(bodies(store), after);
  }
}

TEST_F(IdentityTest, FailedMigrationChangesNothingAndUnlockSucceeds) {
  const auto legacy = make_legacy_store(db, "pw");
  {
    // A row no passphrase of this store can open, sealed under a random key, stands behind three
    // good ones and makes the migration fail.
    auto st = db.prepare("INSERT INTO messages(channel_id, sender, is_self, body_cipher, ts) "
                         "VALUES('x', 'x', 0, ?1, 1)");
    st->bind_blob(1, legacy_seal(testing::random_key(), testing::bytes_of("other key")));
    ASSERT_TRUE(st->run());
  }
  const auto before = bodies(db);
  const std::string identity = setting(db, "identity");
  testing::LogCapture log;
  auto unlocked = unlock(db, "pw", fast_kdf());
  ASSERT_TRUE(unlocked) << unlocked.error().full();
  // The whole log is compared, so the deferral must be reported exactly once and with the full
  // chain of causes.
  EXPECT_EQ(log.text(),
            "warning talvex_core::storage at-rest crypto migration deferred: migrate decrypt "
            "message body: decrypt: authentication failed\n");
  // The three readable rows are unchanged as well: the migration applies to the whole store or not
  // at all. With the version still absent, a later unlock meets the same starting point.
  EXPECT_EQ(bodies(db), before);
  EXPECT_EQ(setting(db, "identity"), identity);
  EXPECT_EQ(setting(db, "crypto_version"), "<absent>");
}

// The production cost, once: the key matches a bare Argon2id with the documented parameters.
TEST(Kdf, ProductionParameters) {
  const KdfParams production;
  EXPECT_EQ(production.iterations, 2u);
  EXPECT_EQ(production.memory_kib, 19456u);
  std::array<std::uint8_t, 16> salt{};
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i);
  // Leaves the cost argument out, so the default parameters are the ones tested.
  auto key = derive_at_rest_key("pässwörd", salt);
  ASSERT_TRUE(key);
  std::array<std::uint8_t, 32> bare{};
  const std::string pw = "pässwörd";
  // libsodium takes the memory limit in bytes, hence KiB times 1024. The length is also in bytes:
  // in UTF-8 this passphrase has 8 characters but 10 bytes, and they must go in unaltered.
  ASSERT_EQ(crypto_pwhash(bare.data(), bare.size(), pw.data(), pw.size(), salt.data(), 2,
                          19456 * 1024, crypto_pwhash_ALG_ARGON2ID13),
            0);
  EXPECT_TRUE(*key == AtRestKey(bare));
}

}  // namespace
}  // namespace talvex::storage
