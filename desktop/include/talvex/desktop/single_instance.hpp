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

// Second instance: sends the link, exactly as given, to the running instance's listener.
bool forward_invite(const std::filesystem::path& data_dir, std::string_view link);

struct InviteListenerOptions {
  // How long one connection may take to deliver its link before it is dropped.
  std::chrono::milliseconds read_timeout{2000};
  // Receives each trimmed, non-empty link on the listener thread.
  std::function<void(std::string)> on_link;
};

// First instance: listens on 127.0.0.1, writes the port file, serves on its own thread.
Result<void> start_invite_listener(const std::filesystem::path& data_dir, InviteListenerOptions options);

}  // namespace talvex::desktop
