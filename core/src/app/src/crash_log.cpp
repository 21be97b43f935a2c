#include "talvex/app/crash_log.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "talvex/app/version.hpp"

namespace talvex::app {
namespace {

// Everything the signal path needs is prepared here at install time: it may not allocate.
constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kPathMax = 4096;
constexpr unsigned kSameSecondMax = 100;
constexpr std::size_t kPayloadMax = 4096;
constexpr int kFramesMax = 128;

char g_dir[kPathMax];  // empty: no data directory
std::terminate_handler g_prev_terminate = nullptr;
struct sigaction g_prev_actions[std::size(kSignals)];
std::atomic<bool> g_reported{false};
char g_payload[kPayloadMax];
void* g_frames[kFramesMax];
alignas(16) char g_alt_stack[64 * 1024];

// A fixed-size text builder that only copies bytes.
struct Buf {
  char* data;
  std::size_t cap;
  std::size_t len = 0;
  void add(const char* s) { add(s, std::strlen(s)); }
  void add(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n && len + 1 < cap; ++i) data[len++] = s[i];
    data[len] = '\0';
  }
  void add_number(unsigned long long v) {
    char digits[24];
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) add(&digits[--n], 1);
  }
};

void write_all(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

unsigned long long unix_seconds_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec < 0 ? 0 : static_cast<unsigned long long>(ts.tv_sec);
}

// Writes the crash log and reports its path; async-signal-safe apart from the first
// backtrace() call, which install_crash_hook makes ahead of time.
void write_report(const char* payload) {
  if (g_dir[0] == '\0') return;
  const unsigned long long secs = unix_seconds_now();

  // Another crash in the same second (of this or a second instance) already has the plain
  // name: the next free "-N" keeps both reports.
  char path_mem[kPathMax + 64];
  Buf path{path_mem, sizeof path_mem};
  int fd = -1;
  for (unsigned n = 0; n < kSameSecondMax && fd < 0; ++n) {
    path.len = 0;
    path.add(g_dir);
    path.add("/talvex-crash-");
    path.add_number(secs);
    if (n > 0) {
      path.add("-");
      path.add_number(n);
    }
    path.add(".log");
    fd = ::open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return;
  }
  if (fd < 0) return;
  char head_mem[kPayloadMax + 256];
  Buf head{head_mem, sizeof head_mem};
  head.add("talvex ");
  head.add(kAppVersion.data(), kAppVersion.size());
  head.add(" crashed at ");
  head.add_number(secs);
  head.add("\nlocation: <unknown>\npayload: ");
  head.add(payload);
  head.add("\n\nbacktrace:\n");
  write_all(fd, head.data, head.len);
  const int frames = backtrace(g_frames, kFramesMax);
  backtrace_symbols_fd(g_frames, frames, fd);
  write_all(fd, "\n", 1);
  const bool ok = ::close(fd) == 0;
  if (!ok) return;

  char note_mem[kPathMax + 128];
  Buf note{note_mem, sizeof note_mem};
  note.add("[talvex] crash log written to ");
  note.add(path.data);
  note.add("\n");
  write_all(STDERR_FILENO, note.data, note.len);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "?";
  }
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
  // An abort that follows an uncaught exception has been reported already.
  if (!g_reported.exchange(true)) {
    Buf p{g_payload, sizeof g_payload};
    p.add("fatal signal ");
    p.add_number(static_cast<unsigned long long>(sig));
    p.add(" (");
    p.add(signal_name(sig));
    p.add(")");
    write_report(g_payload);
  }
  // Hand over: restore what was there before and deliver the signal again once we return.
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] == sig) sigaction(sig, &g_prev_actions[i], nullptr);
  }
  raise(sig);
}

void on_terminate() {
  if (!g_reported.exchange(true)) {
    std::string payload = "<non-string panic payload>";
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        payload = e.what();
      } catch (const std::string& s) {
        payload = s;
      } catch (const char* s) {
        payload = s != nullptr ? s : payload;
      } catch (...) {
      }
    } else {
      payload = "terminate called without an active exception";
    }
    Buf p{g_payload, sizeof g_payload};
    p.add(payload.c_str());
    write_report(g_payload);
  }
  if (g_prev_terminate != nullptr) g_prev_terminate();
  std::abort();
}

}  // namespace

void install_crash_hook(const std::optional<std::filesystem::path>& data_dir) {
  // Once per process: a second hook would hand over to the first, that is to itself.
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  Buf dir{g_dir, sizeof g_dir};
  if (data_dir) dir.add(data_dir->c_str());
  backtrace(g_frames, 1);  // loads the unwinder now, not inside a signal handler

  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  sigaltstack(&alt, nullptr);  // lets a stack overflow on this thread be reported

  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &action, &g_prev_actions[i]);
  }
  g_prev_terminate = std::set_terminate(on_terminate);
}

}  // namespace talvex::app
