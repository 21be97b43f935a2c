/*
 * Keeps one running instance per data directory and lets later starts pass it a message. A file
 * lock decides which process is the instance; that process listens on a loopback TCP port chosen
 * by the system and publishes the number in a port file. A later start waits for that file,
 * connects, sends its text and closes, and the close marks the end of the message. The listener
 * runs on a detached thread and calls on_link there, so the callback must be fit to run off the
 * main thread.
 */
#include "talvex/desktop/single_instance.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "talvex/app/file_io.hpp"
#include "talvex/codec/utf8.hpp"
#include "talvex/storage/private_files.hpp"

namespace talvex::desktop {
namespace {

namespace fs = std::filesystem;

Error system_error(int err) { return Error(std::strerror(err)); }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into an
// error return; otherwise SIGPIPE could end the process.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to the byte limit or the end of the stream, within one deadline for the whole
// message, so that a client that neither sends nor closes cannot hold the listener.
std::optional<std::string> read_message(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string bytes;
  char buf[kInviteMaxBytes];
  while (bytes.size() < kInviteMaxBytes) {
    // Worked out anew on each round, so that neither an interrupted poll nor a slow trickle of
    // bytes extends the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    // Asks only for what is left of the limit, so neither buf nor the message can exceed
    // kInviteMaxBytes. A longer message is cut there and still returned.
    const ssize_t n = ::recv(fd, buf, kInviteMaxBytes - bytes.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

constexpr std::chrono::milliseconds kFirstPause{10};
constexpr std::chrono::milliseconds kLongestPause{1000};

// Handles one connection at a time and does not return. Repeated accept failures wait 10, 20, 40
// ms and so on up to 1000 ms, and the next accepted connection sets the pause back to 10. Messages
// that time out, are not UTF-8 or hold only white space are dropped without a reply.
void serve(int listener, InviteListenerOptions options) {
  auto pause = kFirstPause;
  for (;;) {
    const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // A failure that repeats (no descriptors or memory left) must not spin this thread.
      if (errno != EINTR && errno != ECONNABORTED) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kLongestPause);
      }
      continue;
    }
    pause = kFirstPause;
    auto bytes = read_message(conn, options.read_timeout);
    ::close(conn);
    if (!bytes || !codec::valid_utf8(*bytes)) continue;
    const std::string_view link = codec::trim_white_space(*bytes);
    if (!link.empty() && options.on_link) options.on_link(std::string(link));
  }
}

}  // namespace

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    // The source is left at -1, so releasing it later does not close the descriptor that now
    // belongs here.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Closing the descriptor gives up the lock. A second call finds -1 and does nothing.
void InstanceLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Has three outcomes: an error, an empty optional when another holder has the lock, or the lock
// itself. The lock belongs to the open descriptor and not to the file's existence, so a lock file
// left by an ended process does not block the next start.
Result<std::optional<InstanceLock>> acquire_instance_lock(const fs::path& data_dir) {
  std::error_code ec;
  storage::create_private_directories(data_dir, ec);
  if (ec) return fail(Error(ec.message()).context("create single-instance lock"));
  // Close-on-exec: a program this one starts must not inherit the lock.
  const int fd = ::open((data_dir / kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(system_error(errno).context("create single-instance lock"));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<InstanceLock>{};
    return fail(system_error(err).context("create single-instance lock"));
  }
  return std::optional<InstanceLock>{InstanceLock(fd)};
}

fs::path invite_port_path(const fs::path& data_dir) { return data_dir / kPortFileName; }

// Accepts decimal digits after an optional plus sign: "+8080" gives 8080. The range check after
// each digit rejects "65536" at its last digit and keeps a long run of digits from overflowing
// value.
std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  std::string_view s = codec::trim_white_space(text);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Reads the port file at least once, even with no wait. Only a missing or empty file is polled
// for; a read error ends the wait at once. Success means that the system took the bytes, not that
// the other instance acted on them, since no answer is read.
Result<void> forward_invite(const fs::path& data_dir, std::string_view link, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  const auto path = invite_port_path(data_dir);
  auto text = app::read_file_if_exists(path);
  // An empty file is one being written.
  const auto none_yet = [&text] { return text && (!text->has_value() || (*text)->empty()); };
  while (none_yet() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kForwardPoll);
    text = app::read_file_if_exists(path);
  }
  if (!text) return fail(std::move(text).error());
  if (none_yet()) return fail(kNoListenerYet);
  const auto port = codec::valid_utf8(**text) ? parse_port_text(**text) : std::nullopt;
  if (!port) return fail(path.string() + " holds no port");

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(system_error(errno).context("socket"));
  const sockaddr_in addr = loopback(*port);
  Result<void> sent;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    sent = fail(system_error(errno).context("connect to port " + std::to_string(*port)));
  } else if (!write_all(fd, link)) {
    sent = fail(system_error(errno).context("send to port " + std::to_string(*port)));
  }
  ::close(fd);
  return sent;
}

// The order matters: the old port file goes first, and the new one is written only once the socket
// is listening, so a published port can already be connected to. Connections made before the
// thread reaches accept wait in the backlog.
Result<void> start_invite_listener(const fs::path& data_dir, InviteListenerOptions options) {
  const fs::path port_file = invite_port_path(data_dir);
  // Also on every failure, whatever a failed write left: a later instance then finds no port
  // file, and says so.
  const auto no_port_file = [&data_dir] { remove_invite_port_file(data_dir); };
  no_port_file();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(system_error(errno).context("bind invite IPC listener"));
  const auto close_with = [fd, &no_port_file](Error e) {
    ::close(fd);
    no_port_file();
    return fail(std::move(e));
  };
  // Port 0 lets the system pick a free port, which getsockname then reads back.
  const sockaddr_in addr = loopback(0);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    return close_with(system_error(errno).context("bind invite IPC listener"));
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return close_with(system_error(errno).context("ipc local_addr"));
  }
  const std::string port = std::to_string(ntohs(bound.sin_port));
  if (auto written = app::write_private_file(port_file, port); !written) {
    return close_with(std::move(written).error().context("write invite-ipc.port"));
  }
  try {
    std::thread thread([fd, options = std::move(options)]() mutable {
      // Thread names are limited to 15 characters.
      pthread_setname_np(pthread_self(), std::string("talvex-invite-ipc").substr(0, 15).c_str());
      serve(fd, std::move(options));
    });
    // From here on the thread alone uses the descriptor, which stays open until the process ends.
    thread.detach();
  } catch (const std::system_error& e) {
    return close_with(Error(e.what()).context("spawn invite IPC thread"));
  }
  return {};
}

void remove_invite_port_file(const fs::path& data_dir) {
  std::error_code ec;
  fs::remove(invite_port_path(data_dir), ec);
}

}  // namespace talvex::desktop
