/*
 * Speaks the relay's frame protocol over a plain blocking TCP socket, so that a test decides which
 * bytes go out and when. Incoming bytes take one path: fill() appends them to buffer_, and
 * read_frame() cuts whole frames off its front. The login calls are built on read_frame() and
 * write(). Once eof_ is set, by the peer's end, a receive error or close(), it stays set and
 * nothing more is received.
 */
#include "raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace talvex::relay::testing {

RawClient::RawClient(std::uint16_t port, int receive_buffer, const char* source) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  // Set before connect(), because TCP settles the window scaling from this size during the
  // handshake.
  if (fd_ >= 0 && receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  // The port in `from` stays 0, so the kernel picks a free one; local_port() reports it.
  if (fd_ >= 0 && (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
                   bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0))
    throw std::runtime_error(std::string("cannot bind to ") + source);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("cannot connect to the relay");
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint16_t RawClient::local_port() const {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
  return ntohs(a.sin_port);
}

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  // Clearing fd_ keeps the destructor from closing the descriptor a second time. Frames already in
  // buffer_ can still be read.
  fd_ = -1;
  eof_ = true;
}

void RawClient::reset() {
  linger at_once{1, 0};  // closing now sends a reset
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
  close();
}

// send() may take only part of the bytes, so the loop goes on with the rest. Without MSG_NOSIGNAL,
// writing to a closed connection would raise SIGPIPE and end the test process.
bool RawClient::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawClient::write_some(std::span<const std::uint8_t> bytes) {
  auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // A partial send counts as success and the rest is dropped, so a frame may be cut short on the
  // wire. A full socket buffer is success too.
  return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
}

// Does one poll and at most one receive. False means either that time ran out or that the stream
// ended; eof_ tells which.
bool RawClient::fill(std::chrono::steady_clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  if (eof_ || left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  std::uint8_t chunk[65536];
  auto n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.insert(buffer_.end(), chunk, chunk + n);
  return true;
}

std::optional<RawFrame> RawClient::read_frame(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The result has two levels: an outer failure is a malformed frame, while an empty inner value
    // means that more bytes are needed.
    auto parsed = wire::parse_frame(buffer_);
    if (!parsed) return std::nullopt;
    if (*parsed) {
      RawFrame f{(*parsed)->frame.type, {(*parsed)->frame.payload.begin(), (*parsed)->frame.payload.end()}};
      // The payload was copied out above, so its bytes can go; what remains is the start of the
      // next frame.
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>((*parsed)->size));
      return f;
    }
    if (!fill(until)) return std::nullopt;
  }
}

bool RawClient::closed_by_relay(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!eof_ && std::chrono::steady_clock::now() < until) {
    // Drops frames that arrived earlier as well, so read what matters before calling this.
    buffer_.clear();
    fill(until);
  }
  return eof_;
}

std::optional<wire::Challenge> RawClient::read_challenge() {
  auto f = read_frame();
  if (!f || f->type != wire::FrameType::challenge) return std::nullopt;
  auto c = wire::parse_challenge(f->payload);
  if (!c) return std::nullopt;
  return *c;
}

// The challenge must be the next frame, so a read_challenge() before this would leave login()
// expecting another. A returned type only says that an answer came; the caller checks whether it
// is the wanted one.
std::optional<wire::FrameType> RawClient::login(const Identity& identity, const std::string& authority) {
  auto challenge = read_challenge();
  if (!challenge) return std::nullopt;
  wire::Auth auth{identity.id(), identity.sign(wire::auth_message(authority, *challenge)), authority};
  if (!write(wire::encode_auth(auth))) return std::nullopt;
  auto answer = read_frame();
  if (!answer) return std::nullopt;
  return answer->type;
}

}  // namespace talvex::relay::testing
