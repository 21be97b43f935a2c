#pragma once
// How long the real program takes to show its first painted window, watched from outside
// on a private X server: from starting the process to the window's MapNotify, and to the
// first moment its contents on the server are not a single colour (something drawn).
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvex::bench {

struct FirstFrame {
  double mapped_ms = 0;
  double painted_ms = 0;
  long rss_kib_at_paint = 0;
  long rss_kib_settled = 0;  // a second after the first paint
};

class XServer {
 public:
  // Starts Xvfb on a free display; throws std::runtime_error when it does not come up.
  explicit XServer(const std::filesystem::path& log_file);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  const std::string& display() const { return display_; }

  // Starts `argv` with `env` on this display, on `cpus` (see ChildProcess), and watches it;
  // none (with `error` set) when no window is drawn within the time.
  std::optional<FirstFrame> measure(const std::vector<std::string>& argv, std::map<std::string, std::string> env,
                                    const std::vector<int>& cpus, const std::filesystem::path& log_file,
                                    std::string& error);

 private:
  struct Impl;
  Impl* impl_;
  std::string display_;
};

}  // namespace talvex::bench
