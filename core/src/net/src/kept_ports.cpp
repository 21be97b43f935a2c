#include "talvex/net/kept_ports.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "net_log.hpp"

namespace talvex::net {
namespace {

constexpr std::size_t kMaxPorts = 8;

}  // namespace

std::vector<std::uint16_t> load_kept_ports(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  std::vector<std::uint16_t> ports;
  std::istringstream words(line);
  for (std::string word; ports.size() < kMaxPorts && words >> word;) {
    unsigned long port = 0;
    try {
      std::size_t used = 0;
      port = std::stoul(word, &used);
      if (used != word.size()) return {};
    } catch (const std::exception&) {
      return {};
    }
    if (port > 65535) return {};
    ports.push_back(static_cast<std::uint16_t>(port));
  }
  return ports;
}

void keep_ports(const std::filesystem::path& file, const std::vector<asio::ip::udp::endpoint>& bound) {
  std::vector<std::uint16_t> ports;
  std::string line;
  for (const auto& b : bound) {
    ports.push_back(b.port());
    line += (line.empty() ? "" : " ") + std::to_string(b.port());
  }
  if (load_kept_ports(file) == ports) return;
  // Whole or not at all: a run that dies while writing leaves the last run's ports.
  auto part = file;
  part += ".part";
  {
    std::ofstream out(part, std::ios::trunc);
    out << line << "\n";
    if (!out.flush()) {
      net_log()->warn("cannot keep the endpoint's ports in {}", file.string());
      return;
    }
  }
  std::error_code ec;
  std::filesystem::rename(part, file, ec);
  if (ec) net_log()->warn("cannot keep the endpoint's ports in {}: {}", file.string(), ec.message());
}

}  // namespace talvex::net
