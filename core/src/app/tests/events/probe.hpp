#pragma once
// The kept_changes_probe program (kept_changes_probe.cpp) on a data directory as a child process,
// for tests that kill it or have it quit while its store's writes fail.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>

#include "talvex/p2p/endpoint_addr.hpp"
#include "talvex/records/endpoint_text.hpp"

namespace talvex::app::testing {

// The probe program on a data directory as a child process: lines to it, its answers back.
class Probe {
 public:
  // Unlocked and online, or `held` before the unlock until unlock().
  enum class Start { unlocked, held };
  explicit Probe(const std::filesystem::path& dir, Start start = Start::unlocked) {
    // A probe that ended fails the test, not ends it.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      const char* held = start == Start::held ? "held" : nullptr;
      ::execl(TALVEX_KEPT_CHANGES_PROBE, TALVEX_KEPT_CHANGES_PROBE, dir.c_str(), held, nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (start == Start::unlocked) {
      ready(answer(std::chrono::seconds(30)));
    } else if (const auto said = answer(std::chrono::seconds(30)); said != "started") {
      throw std::runtime_error("the probe did not start: " + said + ended());
    }
  }
  ~Probe() {
    if (pid_ > 0) kill();
    ::close(to_);
    ::close(from_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // A held probe unlocked: what an earlier run kept is tried, then it goes online.
  void unlock() { ready(ask("unlock")); }
  const p2p::EndpointAddr& address() const { return address_; }
  std::string ask(const std::string& line, std::chrono::seconds within = std::chrono::seconds(60)) {
    const std::string sent = line + "\n";
    if (::write(to_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) return "unwritten" + ended();
    auto said = answer(within);
    return said.empty() ? ended() : said;
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // How it ended, when it has: ": ended with signal 7".
  std::string ended() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return {};
    pid_ = -1;
    if (WIFSIGNALED(status)) return ": ended with signal " + std::to_string(WTERMSIG(status));
    return ": ended with " + std::to_string(WEXITSTATUS(status));
  }
  // Its exit status once it has ended as the program does.
  int quit() {
    ask("quit", std::chrono::seconds(0));
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  void ready(const std::string& line) {
    std::istringstream said(line);
    std::string word, id, port;
    said >> word >> id >> port;
    if (word != "ready") throw std::runtime_error("the probe did not get ready: " + line);
    address_.id = *records::parse_endpoint_id(id);
    address_.direct_addrs.insert({asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(std::stoi(port))});
  }
  // The next line it prints; empty when none came within the time (or it ended).
  std::string answer(std::chrono::seconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (buffer_.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[256];
      const auto n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    const auto end_of_line = buffer_.find('\n');
    auto line = buffer_.substr(0, end_of_line);
    buffer_.erase(0, end_of_line + 1);
    return line;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
  p2p::EndpointAddr address_;
};

}  // namespace talvex::app::testing
