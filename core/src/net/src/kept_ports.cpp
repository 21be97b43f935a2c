#include "talvex/net/kept_ports.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "net_log.hpp"

namespace talvex::net {
namespace {

constexpr std::size_t kMaxPorts = 8;

// Only the owner may read it, as every file of the data directory, whatever the umask; a part
// left with other rights by an older run gets them taken away.
bool write_private(const std::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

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
  if (!write_private(part, line + "\n")) {
    net_log()->warn("cannot keep the endpoint's ports in {}: {}", file.string(), std::strerror(errno));
    return;
  }
  std::error_code ec;
  std::filesystem::rename(part, file, ec);
  if (ec) net_log()->warn("cannot keep the endpoint's ports in {}: {}", file.string(), ec.message());
}

}  // namespace talvex::net
