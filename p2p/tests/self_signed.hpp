#pragma once
// A throwaway Ed25519 key and self-signed certificate as PEM files, for Debian's example server.
#include <filesystem>

namespace talvex::p2p::testing {

bool write_self_signed(const std::filesystem::path& key_file, const std::filesystem::path& cert_file);

}  // namespace talvex::p2p::testing
