// The at-rest container in both forms.
#include <sodium.h>

#include "fixture.hpp"
#include "talvex/storage/blob.hpp"

namespace talvex::storage {
namespace {

using testing::bytes_of;
using testing::random_key;

// A blob in the legacy form, which the program no longer writes.
std::vector<std::uint8_t> legacy_blob(const AtRestKey& key, std::span<const std::uint8_t> plain,
                                      std::uint8_t first_nonce_byte) {
  std::vector<std::uint8_t> out(12 + plain.size() + 16);
  randombytes_buf(out.data(), 12);
  out[0] = first_nonce_byte;
  unsigned long long n = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + 12, &n, plain.data(), plain.size(),
                                            nullptr, 0, nullptr, out.data(), key.data());
  return out;
}

TEST(AtRestBlob, SealAndOpen) {
  const auto key = random_key();
  auto empty = seal_blob(key, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 41u);
  EXPECT_EQ((*empty)[0], 0x01);
  EXPECT_TRUE(open_blob(key, *empty)->empty());

  const auto text = bytes_of("hello there");
  auto a = seal_blob(key, text);
  auto b = seal_blob(key, text);
  EXPECT_EQ(a->size(), text.size() + 41);
  EXPECT_NE(*a, *b);  // fresh nonce each time
  EXPECT_EQ(*open_blob(key, *a), text);
  EXPECT_EQ(*open_blob(key, *b), text);
}

TEST(AtRestBlob, LegacyForm) {
  const auto key = random_key();
  // 12 bytes of plaintext make a 40-byte legacy blob: with a leading 0x01 it is too short for
  // the current form and is read as legacy only.
  const auto twelve = bytes_of("twelve bytes");
  const auto forty = legacy_blob(key, twelve, 0x01);
  ASSERT_EQ(forty.size(), 40u);
  EXPECT_EQ(*open_blob(key, forty), twelve);
  // A long legacy blob whose first byte happens to be 0x01 still opens.
  const auto text = bytes_of("a longer legacy body, well past forty-one bytes in all");
  EXPECT_EQ(*open_blob(key, legacy_blob(key, text, 0x01)), text);
  // The empty legacy blob is exactly 28 bytes.
  EXPECT_TRUE(open_blob(key, legacy_blob(key, {}, 0x00))->empty());
}

TEST(AtRestBlob, BadBlobs) {
  const auto key = random_key();
  auto sealed = *seal_blob(key, bytes_of("secret words"));
  auto tampered = sealed;
  tampered[30] ^= 0x01;
  auto truncated = sealed;
  truncated.pop_back();
  const std::vector<std::uint8_t> garbage28(28, 0x5a);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> blob;
    const AtRestKey* key;
    const char* message;
  };
  const auto other_key = random_key();
  const Case cases[] = {
      {"empty", {}, &key, "ciphertext too short"},
      {"27 bytes", std::vector<std::uint8_t>(27, 0x01), &key, "ciphertext too short"},
      {"28 bytes of garbage", garbage28, &key, "decrypt: authentication failed"},
      {"tampered", tampered, &key, "decrypt: authentication failed"},
      {"truncated", truncated, &key, "decrypt: authentication failed"},
      {"other key", sealed, &other_key, "decrypt: authentication failed"},
      {"legacy under other key", legacy_blob(key, bytes_of("x"), 0x00), &other_key,
       "decrypt: authentication failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_blob(*c.key, c.blob);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().full(), c.message);
  }
}

}  // namespace
}  // namespace talvex::storage
