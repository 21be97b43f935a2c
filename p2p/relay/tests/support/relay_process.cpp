/*
 * Runs the relay binary as a child process and controls it with signals. The constructor sends the
 * child's output to a log in dir_ and learns the port from a file the child writes there.
 * running() collects the exit status without blocking, and stop(), freeze() and the startup loop
 * rely on it. stop() also reads the log to see whether the relay has reacted.
 */
#include "relay_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace talvex::relay::testing {

RelayProcess::RelayProcess(std::vector<std::string> extra, std::uint16_t port) {
  std::vector<std::string> args = {TALVEX_RELAY_BINARY, "--listen", "127.0.0.1:" + std::to_string(port),
                                   "--port-file", dir_.file("port")};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto log = dir_.file("output.log");
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must follow the open above: it makes stderr a copy of descriptor 1, which by then is the log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start talvex-relay");

  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(dir_.file("port"));
    unsigned p = 0;
    // Extraction fails while the file is absent or empty, and the loop tries again. With port 0
    // this is how the real port becomes known.
    if (in >> p && p > 0) {
      port_ = static_cast<std::uint16_t>(p);
      return;
    }
    // A relay that exits early, say over a bad argument, ends the wait before the 10 s are up.
    if (!running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto out = output();
  // The destructor does not run when a constructor throws, so the child is stopped here.
  stop();
  throw std::runtime_error("talvex-relay did not start:\n" + out);
}

RelayProcess::~RelayProcess() { stop(); }

std::string RelayProcess::url(const std::string& scheme, const std::string& host) const {
  return scheme + "://" + host + ":" + std::to_string(port_);
}

bool RelayProcess::running() {
  if (pid_ <= 0 || exited_) return false;
  // waitpid() gives 0 while the child runs and its pid once it is reaped. exited_ remembers that,
  // since a reaped pid must not be waited for or signalled again.
  exited_ = waitpid(pid_, &status_, WNOHANG) == pid_;
  return !exited_;
}

bool RelayProcess::freeze(bool frozen) {
  return running() && kill(pid_, frozen ? SIGSTOP : SIGCONT) == 0;
}

bool RelayProcess::stop() {
  if (pid_ <= 0) return true;
  // A frozen relay reads no SIGTERM.
  if (running()) kill(pid_, SIGCONT);
  // Asked again each second until it says it stops: under the thread sanitizer a signal that
  // lands as the relay starts has been seen to go unanswered. One that has not stopped in 30 s
  // is killed, and the stop fails.
  const auto asked_at = std::chrono::steady_clock::now();
  // Equal to asked_at, so the first SIGTERM goes out at once; if the log stays silent, more follow
  // about 1 s apart.
  auto ask_at = asked_at;
  bool killed = false;
  while (running()) {
    const auto now = std::chrono::steady_clock::now();
    if (now - asked_at > std::chrono::seconds(30)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      killed = true;
      break;
    }
    if (now >= ask_at && output().find(": stopping") == std::string::npos) {
      kill(pid_, SIGTERM);
      ask_at = now + std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  return !killed && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

std::size_t RelayProcess::rss_kib() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(in, line);) {
    // For "VmRSS:    1234 kB", substr(6) drops the label and stoul skips the blanks and stops at
    // the unit, giving 1234.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

std::string RelayProcess::output() const {
  std::ifstream in(dir_.file("output.log"));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace talvex::relay::testing
