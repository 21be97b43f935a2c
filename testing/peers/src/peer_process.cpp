/*
 * Forks and execs a peer program with its standard output on a pipe, reads the pipe until the
 * first newline or the deadline, and parses that ready line into the id and the socket. The
 * destructor ends and reaps the child, so the peer runs no longer than its PeerProcess object.
 */
#include "peer_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include "talvex/records/endpoint_text.hpp"

namespace talvex::testing {

PeerProcess::PeerProcess(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::seconds ready_within) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  // The pointers borrow from program and args. The array is filled before the fork so that the
  // child has nothing to allocate: it only rewires its output and execs.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);

  // "<program> <id hex> listening on <host:port>"
  std::string line;
  // One deadline covers the whole line however many reads it takes: with a limit of 10 s and 3 s
  // spent, the next poll gets 7000 ms.
  const auto deadline = std::chrono::steady_clock::now() + ready_within;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    const auto n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  std::istringstream fields(line);
  std::string name, id_hex, listening, on, where;
  fields >> name >> id_hex >> listening >> on >> where;
  auto id = records::parse_endpoint_id(id_hex);
  // The last colon, since an IPv6 host has its own: "[::1]:4433" splits into "[::1]" and "4433".
  const auto colon = where.rfind(':');
  if (!id || colon == std::string::npos) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error(program + " did not get ready: " + line);
  }
  id_ = *id;
  std::string host = where.substr(0, colon);
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  socket_ = {asio::ip::make_address(host),
             static_cast<std::uint16_t>(std::stoi(where.substr(colon + 1)))};
}

PeerProcess::~PeerProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Up to 200 waits of 10 ms, about two seconds for a clean stop, before SIGKILL.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace talvex::testing
