// Cross-checks against independent implementations shipped by Debian: PyNaCl for
// Argon2id and XChaCha20-Poly1305, python-mnemonic for BIP39.
#include <sodium.h>

#include <sstream>

#include "fixture.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/storage/bip39.hpp"
#include "talvex/storage/blob.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/settings.hpp"

namespace talvex::storage {
namespace {

// getline drops each newline and yields no empty element after a final one, so the size of the
// result equals the number of lines the script printed, which both tests assert exactly.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Reads five lines in the order the test writes them, all but the phrase in hex. A blob is a byte
// 1, a 24-byte nonce (bytes 1 to 24), then the ciphertext with its tag, with no associated data.
// The last print builds a blob in that same layout for the C++ side to open.
constexpr const char* kNaclOracle = R"py(
import sys, nacl.pwhash, nacl.bindings, nacl.signing
from mnemonic import Mnemonic
pw, salt, ident, check, phrase = sys.stdin.read().split('\n')[:5]
key = nacl.pwhash.argon2id.kdf(32, bytes.fromhex(pw), bytes.fromhex(salt),
                               opslimit=2, memlimit=19456 * 1024)
def open_blob(b):
    b = bytes.fromhex(b)
    assert b[0] == 1
    return nacl.bindings.crypto_aead_xchacha20poly1305_ietf_decrypt(b[25:], None, b[1:25], key)
seed = open_blob(ident)
print(open_blob(check).hex())
print(nacl.signing.SigningKey(seed).verify_key.encode().hex())
m = Mnemonic("english")
print(m.to_mnemonic(seed) == phrase, m.check(phrase), bytes(m.to_entropy(phrase)) == seed)
nonce = bytes(range(24))
print("01" + nonce.hex() + nacl.bindings.crypto_aead_xchacha20poly1305_ietf_encrypt(
    "from python".encode(), None, nonce, key).hex())
)py";

// With the production cost: a stored identity opens with PyNaCl from the passphrase alone.
TEST(Oracle, StoredIdentityOpensWithPyNaCl) {
  testing::TempDir dir;
  auto db = testing::open_store(dir);
  // Multi-byte UTF-8 and a trailing space: the key matches only if both sides hash the same bytes,
  // untrimmed. Hex carries them through the line-based input unchanged.
  const std::string passphrase = "p\xc3\xa4sswort \xe2\x9c\x93 ";
  auto created = create_identity(db, passphrase);
  ASSERT_TRUE(created) << created.error().full();
  std::string input = codec::hex_encode(testing::bytes_of(passphrase)) + "\n";
  // The order matters: the script unpacks its lines by position.
  for (const char* key : {"salt", "identity", "secret_check"}) input += **get_setting(db, key) + "\n";
  input += std::string(created->phrase.str()) + "\n";
  int status = 0;
  const auto out = lines(testing::run_python(kNaclOracle, input, status));
  ASSERT_EQ(status, 0);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], codec::hex_encode(kSecretCheck));
  EXPECT_EQ(out[1], endpoint_id_text(created->identity_key.public_key()));
  EXPECT_EQ(out[2], "True True True");
  // The other direction: Python sealed this under the key it derived itself, so it opens only if
  // at_rest_key is the same.
  auto from_python = open_blob(created->at_rest_key, *codec::hex_decode(out[3]));
  ASSERT_TRUE(from_python) << from_python.error().full();
  EXPECT_EQ(std::string(from_python->begin(), from_python->end()), "from python");

  auto unlocked = unlock(db, passphrase);
  ASSERT_TRUE(unlocked) << unlocked.error().full();
  EXPECT_EQ(unlocked->identity_key.public_key(), created->identity_key.public_key());
}

// Splits each line at its first space only, since the phrase has spaces of its own.
constexpr const char* kMnemonicOracle = R"py(
import sys
from mnemonic import Mnemonic
m = Mnemonic("english")
for line in sys.stdin.read().splitlines():
    entropy, phrase = line.split(' ', 1)
    e = bytes.fromhex(entropy)
    ok = m.check(phrase) and bytes(m.to_entropy(phrase)) == e and m.to_mnemonic(e) == phrase
    print("ok" if ok else "MISMATCH " + entropy)
for strength in (128, 160, 192, 224, 256, 256, 256, 256):
    p = m.generate(strength=strength)
    print("gen", bytes(m.to_entropy(p)).hex(), p)
)py";

TEST(Oracle, PhrasesAgreeWithPythonMnemonic) {
  std::string input;
  for (int i = 0; i < 64; ++i) {
    // The last eight vary in length: i = 56 gives 16 + 4 * 1 = 20 bytes, i = 59 gives 32 and i =
    // 60 gives 16, so all five BIP39 sizes occur.
    std::vector<std::uint8_t> entropy(i < 56 ? 32 : 16 + 4 * (i % 5));
    randombytes_buf(entropy.data(), entropy.size());
    // All one bits make each of the first 23 words index 2047, the end of the word list.
    if (i == 0) std::fill(entropy.begin(), entropy.end(), 0xff);
    input += codec::hex_encode(entropy) + " " + std::string(mnemonic_from_entropy(entropy)->str()) + "\n";
  }
  int status = 0;
  const auto out = lines(testing::run_python(kMnemonicOracle, input, status));
  ASSERT_EQ(status, 0);
  ASSERT_EQ(out.size(), 64u + 8u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], "ok");
  for (std::size_t i = 64; i < out.size(); ++i) {
    std::istringstream row(out[i]);
    std::string tag, entropy, phrase;
    row >> tag >> entropy;
    // std::ws skips the separating space, which getline would otherwise keep at the front of the
    // phrase.
    std::getline(row >> std::ws, phrase);
    auto parsed = mnemonic_to_entropy(phrase);
    ASSERT_TRUE(parsed) << parsed.error().full();
    EXPECT_EQ(codec::hex_encode(parsed->bytes()), entropy);
  }
}

}  // namespace
}  // namespace talvex::storage
