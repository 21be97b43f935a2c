#pragma once
// The ports of the endpoint's sockets, kept beside the store from one run to the next: while they
// are free, the next run binds them again, so that the address records friends stored still lead
// to this device after a restart.
#include <cstdint>
#include <filesystem>
#include <vector>

#include <asio/ip/udp.hpp>

namespace talvex::net {

// The ports of the last run, in the order of its sockets; none when nothing usable is kept.
std::vector<std::uint16_t> load_kept_ports(const std::filesystem::path& file);
// Keeps the bound sockets' ports for the next run; a failure only costs that run its ports.
void keep_ports(const std::filesystem::path& file, const std::vector<asio::ip::udp::endpoint>& bound);

}  // namespace talvex::net
