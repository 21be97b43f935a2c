/*
 * Computes the SHA-256 of the executable by feeding it to libsodium piece by piece, so the hash
 * needs no copy of the whole file.
 */
#include "talvex/app/actions/executable_hash.hpp"

#include <sodium.h>

#include <string>

#include "talvex/app/file_io.hpp"

namespace talvex::app {

Result<std::array<std::uint8_t, 32>> hash_executable(const std::optional<std::filesystem::path>& exe) {
  if (!exe) return fail(Error("the executable's path is unknown").context("locate current_exe for self-hash"));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  auto found = read_file_chunks(*exe, [&](std::string_view piece) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  });
  const std::string context = "read " + exe->string() + " for self-hash";
  // A read error and a missing file arrive separately; both return before the digest is finished,
  // so a partly read file never yields a hash.
  if (!found) return fail(std::move(found).error().context(context));
  if (!*found) return fail(Error("no such file").context(context));
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  return digest;
}

}  // namespace talvex::app
