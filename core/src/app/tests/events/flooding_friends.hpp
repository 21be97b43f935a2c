#pragma once
// Friends that flood the controller from a child process, so that what they hold in memory is
// not counted as the controller's: this test program run again on the one test that reads the
// variable kFloodTo, whose friends greet the address it names and flood as RawFriend does until
// the pipe on the process's standard input closes; then they close their endpoints.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>
#include <utility>

#include "raw_friend.hpp"
#include "talvex/records/endpoint_text.hpp"

extern char** environ;

namespace talvex::app::testing {

inline constexpr const char* kFloodTo = "TALVEX_TEST_FLOOD_TO";

class FloodingFriends {
 public:
  // Friends peer(first) to peer(first + count - 1), run by the test `child_test`.
  FloodingFriends(const p2p::EndpointAddr& to, std::uint8_t first, std::uint8_t count, const std::string& child_test) {
    const auto& where = *to.direct_addrs.begin();
    std::ostringstream spec;
    spec << kFloodTo << '=' << records::endpoint_id_hex(to.id) << ' ' << where.address().to_string() << ' '
         << where.port() << ' ' << int{first} << ' ' << int{count};
    std::vector<std::string> env{spec.str()};
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<std::string> args{"/proc/self/exe", "--gtest_filter=" + child_test, "--gtest_brief=1"};
    // Made before the fork: the child only calls what is safe between fork and exec.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(input[0], STDIN_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(input[0]);
    input_ = input[1];
    if (pid_ < 0) ::close(std::exchange(input_, -1));
  }
  ~FloodingFriends() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) ::close(input_);
  }
  FloodingFriends(const FloodingFriends&) = delete;
  FloodingFriends& operator=(const FloodingFriends&) = delete;

  bool started() const { return pid_ > 0; }
  // The friends close their endpoints and the process ends; true if it ended well.
  bool quit() {
    ::close(std::exchange(input_, -1));
    int status = 0;
    if (!run_ui_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) return false;
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // The child's side: `spec` is what kFloodTo holds.
  static void flood_until_input_closes(const char* spec) {
    std::istringstream fields(spec);
    std::string id_hex, host;
    int port = 0, first = 0, count = 0;
    fields >> id_hex >> host >> port >> first >> count;
    const auto id = records::parse_endpoint_id(id_hex);
    ASSERT_TRUE(id && count > 0) << spec;
    p2p::EndpointAddr to;
    to.id = *id;
    to.direct_addrs = {{asio::ip::make_address(host), static_cast<std::uint16_t>(port)}};
    Runtime runtime;
    std::vector<std::unique_ptr<RawFriend>> friends;
    for (int i = 0; i < count; ++i) {
      friends.push_back(std::make_unique<RawFriend>(runtime, peer(static_cast<std::uint8_t>(first + i))));
      friends.back()->greet(to);
      if (::testing::Test::HasFatalFailure()) return;
      friends.back()->start_flood();
    }
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    // All at once, as a program that quits closes its sessions.
    std::vector<std::thread> closing;
    for (auto& f : friends) closing.emplace_back([&f] { f.reset(); });
    for (auto& t : closing) t.join();
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

}  // namespace talvex::app::testing
