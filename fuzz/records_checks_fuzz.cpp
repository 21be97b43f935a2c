// The checks every record from a peer passes: a name claim's signature, the address-record
// rule of the cache, the envelope inside a sealed address record once it is opened, and
// endpoint ids given as text. The first byte picks the check.
#include <array>
#include <string_view>

#include <sodium.h>

#include "talvex/codec/reader.hpp"
#include "talvex/records/accept.hpp"
#include "talvex/records/claim.hpp"
#include "talvex/records/endpoint_text.hpp"
#include "talvex/records/envelope.hpp"
#include "talvex/records/keys.hpp"
#include "talvex/records/seal.hpp"

namespace records = talvex::records;

namespace {

constexpr std::int64_t kNow = 1'750'000'000;

std::optional<records::SignedBlob> blob_of(std::span<const std::uint8_t> in) {
  talvex::codec::Reader r(in);
  auto blob = records::decode_signed_blob(r);
  if (!blob) return std::nullopt;
  return *blob;
}

void accept(records::SignedBlob blob) {
  records::AddrMap cache;
  (void)records::accept_addr_record(cache, std::move(blob), kNow, std::nullopt);
}

// Seals the input as the plaintext from one fixed identity to another, so that opening it
// reaches the envelope decoder.
void open_sealed(std::span<const std::uint8_t> plain) {
  static const auto seeds = [] {
    std::array<std::array<std::uint8_t, 32>, 2> s{};
    s[0].fill(0x11);
    s[1].fill(0x22);
    return s;
  }();
  const auto sender = records::public_key_of(seeds[0]);
  const auto recipient = records::public_key_of(seeds[1]);
  auto key = records::derive_addr_seal_key(seeds[0], recipient);
  if (!key) return;
  records::SealedAddr sealed;
  sealed.ciphertext.resize(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.ciphertext.data(), &written, plain.data(), plain.size(),
                                             nullptr, 0, nullptr, sealed.nonce.data(), key->bytes().data());
  sealed.ciphertext.resize(static_cast<std::size_t>(written));
  auto opened = records::open_sealed_addr(seeds[1], sender, sealed);
  if (opened) accept(std::move(*opened));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || sodium_init() < 0) return 0;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto blob = blob_of(in)) (void)records::verify_name_claim(*blob);
      break;
    case 1:
      if (auto blob = blob_of(in)) accept(std::move(*blob));
      break;
    case 2: open_sealed(in); break;
    default: {
      const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
      auto id = records::parse_endpoint_id(text);
      if (id && records::parse_endpoint_id(records::endpoint_id_hex(*id)) != id) std::abort();
      break;
    }
  }
  return 0;
}
