#pragma once
// Child processes of the test, so that a test can watch one run, end and linger as a zombie.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace talvex::swap::test {

// A child that ends after `life` and stays a zombie until reaped; the destructor reaps it.
class Child {
 public:
  explicit Child(std::chrono::milliseconds life) {
    pid_ = ::fork();
    if (pid_ == 0) {
      std::this_thread::sleep_for(life);
      ::_exit(0);
    }
  }
  ~Child() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Waits until the child has ended without reaping it.
  void wait_ended() const {
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace talvex::swap::test
