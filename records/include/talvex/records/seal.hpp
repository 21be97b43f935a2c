#pragma once
// Sealing a private address record for one friend: a key both devices derive from their
// Ed25519 identities (X25519 on the converted keys, hashed with a label), XChaCha20-Poly1305.
#include <array>
#include <cstdint>
#include <span>

#include "talvex/error.hpp"
#include "talvex/records/envelope.hpp"
#include "talvex/records/keys.hpp"

namespace talvex::records {

inline constexpr char kAddrSealLabel[] = "talvex-addr-seal/1";

// A 32-byte seal key; overwritten with zeros when it goes away.
class SealKey {
 public:
  SealKey() = default;
  SealKey(const SealKey&) = delete;
  SealKey& operator=(const SealKey&) = delete;
  SealKey(SealKey&& other) noexcept;
  SealKey& operator=(SealKey&& other) noexcept;
  ~SealKey();

  std::span<const std::uint8_t, 32> bytes() const { return bytes_; }
  std::span<std::uint8_t, 32> mutable_bytes() { return bytes_; }

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

Result<SealKey> derive_addr_seal_key(Seed own_identity, const EndpointId& other);

Result<SealedAddr> seal_addr_record(Seed own_identity, const EndpointId& recipient,
                                    const SignedAddr& record);

// The enclosed envelope, not yet verified.
Result<SignedAddr> open_sealed_addr(Seed own_identity, const EndpointId& sender,
                                    const SealedAddr& sealed);

}  // namespace talvex::records
