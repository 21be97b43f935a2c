#pragma once
// One running instance per data directory, and the hand-off of invite links (or of a request to
// show the window) from a later instance to the running one over loopback TCP.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "talvex/error.hpp"

namespace talvex::desktop {

inline constexpr const char* kLockFileName = "talvex-desktop.lock";
inline constexpr const char* kPortFileName = "invite-ipc.port";
inline constexpr std::size_t kInviteMaxBytes = 8192;
// What a later instance started without a link sends instead: the running one shows its window.
// It never parses as a link, so an instance that does not know it drops it.
inline constexpr std::string_view kShowWindowRequest = "show-window";

// An exclusive lock on the lock file of a data directory; the system drops it with the process.
class InstanceLock {
 public:
  InstanceLock() = default;
  explicit InstanceLock(int fd) : fd_(fd) {}
  InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock() { release(); }

  bool owned() const { return fd_ >= 0; }
  void release();

 private:
  int fd_ = -1;
};

// A lock that is owned; nothing when another process holds it; an error ("create
// single-instance lock" and the system's reason) when it cannot be taken at all.
Result<std::optional<InstanceLock>> acquire_instance_lock(const std::filesystem::path& data_dir);

std::filesystem::path invite_port_path(const std::filesystem::path& data_dir);

// Decimal port text: white space around it, one optional "+", at most 65535.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

// How long a later instance waits for the running one's listener when there is none yet: it
// starts once the running instance's store can be used (on a full disk, once room is back).
inline constexpr std::chrono::milliseconds kForwardWait{5000};
inline constexpr std::chrono::milliseconds kForwardPoll{100};
// What a later instance is told when no listener came within that wait.
inline constexpr const char* kNoListenerYet =
    "the running instance takes no links until its store can be used (its window says why not)";

// Second instance: sends the link, exactly as given, to the running instance's listener,
// waiting up to `wait` for the listener's port file (an empty one is being written); the error
// says why nothing was sent.
Result<void> forward_invite(const std::filesystem::path& data_dir, std::string_view link,
                            std::chrono::milliseconds wait = kForwardWait);

struct InviteListenerOptions {
  // How long one connection may take to deliver its link before it is dropped.
  std::chrono::milliseconds read_timeout{2000};
  // Receives each trimmed, non-empty link on the listener thread.
  std::function<void(std::string)> on_link;
};

// First instance: listens on 127.0.0.1, writes the port file, serves on its own thread. An
// earlier run's port file goes first, also when this one cannot be written: a later instance
// would send its link to whatever listens on that port now. A failure leaves no port file.
Result<void> start_invite_listener(const std::filesystem::path& data_dir, InviteListenerOptions options);

// At the orderly end of the first instance: a later one is then not sent to its port, which the
// system may give to another program.
void remove_invite_port_file(const std::filesystem::path& data_dir);

}  // namespace talvex::desktop
