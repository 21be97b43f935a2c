#pragma once
// The longest time the UI thread does not answer: a 1 ms timer's worst lateness. The peer
// measures (UiStallWatch; FirstRunProbe for an account's creation); the parent starts a peer on
// an empty store for the first run and prints its figures (print_first_run).
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "talvex/ui/app_state.hpp"

namespace talvex::bench {

// Its timer runs from construction.
class UiStallWatch {
 public:
  UiStallWatch();
  // The worst lateness starts anew; a paused watch runs again.
  void reset();
  // No ticks until the next reset: a figure of CPU per message without the timer's share.
  void pause();
  // The worst lateness since the last reset (or construction), in nanoseconds.
  std::int64_t worst();

 private:
  void tick();

  QTimer timer_;
  std::int64_t last_ = 0;
  std::int64_t worst_ = 0;
};

// "create <passphrase>" in a peer on an empty store: the first-run screens as a new user goes
// through them ("Create account", then "I wrote it down"), answered with
// "created <create_stall_ns> <confirm_stall_ns> <peak_kib>" once the endpoint has reported its id.
class FirstRunProbe {
 public:
  FirstRunProbe(ui::AppState& state, UiStallWatch& watch, std::function<void(const std::string&)> answer);
  void start(const std::string& passphrase);

 private:
  void on_screen();
  void on_endpoint_id();

  ui::AppState& state_;
  UiStallWatch& watch_;
  std::function<void(const std::string&)> answer_;
  bool running_ = false;
  std::int64_t create_stall_ = -1;
  bool confirmed_ = false;
};

// Starts `self peer` on an empty store under `dir` with `env`, runs the first run in it and
// prints its two stalls and its peak RSS beside their targets.
void print_first_run(const std::filesystem::path& self, const std::filesystem::path& dir,
                     std::map<std::string, std::string> env, const std::string& peer_hex,
                     const std::string& passphrase);

}  // namespace talvex::bench
