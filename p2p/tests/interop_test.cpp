// Debian's ngtcp2 example client and server (GnuTLS builds) against our endpoint: a client that
// presents no key is refused, and a server with an unrelated certificate fails our key check.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "loopback.hpp"
#include "self_signed.hpp"
#include "talvex/testing/temp_dir.hpp"

// Runs each foreign QUIC program as a child process with its output discarded by default, while
// our endpoint plays the other side inside the test process. In one test the child dials the port
// our endpoint was given; in the other it listens on a port picked beforehand, and our endpoint
// dials it under another endpoint's id. Both tests skip when the program is not installed, and
// judge the outcome by the text of the error our side reports.
extern char** environ;

namespace talvex::p2p {
namespace {

using namespace testing;
using asio::awaitable;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

const char* kClient = "/usr/bin/gtlsclient";
const char* kServer = "/usr/sbin/gtlsserver";

// A child process, ended when the object goes.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    // These pointers lead into argv's own strings, which live until the constructor returns and so
    // outlast the spawn call.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!getenv("TALVEX_INTEROP_VERBOSE")) {
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    // After a failed spawn the pid's value is unspecified; -1 makes started() false and leaves the
    // destructor nothing to signal.
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    // A pid that wait() has reaped may already belong to another process, so it must not be
    // signalled.
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  // Waits up to `limit` for the exit; its status, or none.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        done_ = true;
        // A child ended by a signal gives 128 plus its number, as shells do: SIGTERM, 15, gives
        // 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
};

// Port 0 lets the system choose; the socket closes on return, leaving the number for the child to
// bind.
std::uint16_t free_udp_port() {
  asio::io_context io;
  asio::ip::udp::socket s(io, {kV4, 0});
  return s.local_endpoint().port();
}

TEST(Interop, ClientPresentingNoKeyIsRefused) {
  if (access(kClient, X_OK) != 0) GTEST_SKIP() << kClient << " missing (package ngtcp2-client)";
  Runtime rt;
  auto so = loopback({"h3"});
  so.transport.ignored_uni_streams = 3;
  auto server = Endpoint::bind(rt.executor(), so);
  ASSERT_TRUE(server);
  auto port = std::to_string(server->bound_addrs()[0].port());
  Child client({kClient, "-q", "--exit-on-all-streams-close", "--timeout=3s", "--handshake-timeout=3s",
                "127.0.0.1", port, "https://127.0.0.1:" + port + "/"});
  ASSERT_TRUE(client.started());
  auto r = rt.run([](Endpoint e) -> awaitable<Result<Connection>> {
    auto in = co_await e.accept();
    if (!in) co_return fail("no incoming connection");
    co_return co_await in->connection();
  }(*server));
  ASSERT_FALSE(r) << "a client without a key was accepted";
  // TLS 1.3's certificate_required alert.
  EXPECT_NE(r.error().full().find("TLS alert 116"), std::string::npos) << r.error().full();
  // Checks only that the client exited in time: the optional is true for any status, zero or not.
  EXPECT_TRUE(client.wait(milliseconds(5000)));
}

TEST(Interop, ServerWithAnUnrelatedCertificateFailsTheKeyCheck) {
  if (access(kServer, X_OK) != 0) GTEST_SKIP() << kServer << " missing (package ngtcp2-server)";
  // Declared before the server, so the child has ended by the time this is destroyed.
  talvex::testing::TempDir dir;
  ASSERT_TRUE(write_self_signed(dir.path() / "key.pem", dir.path() / "cert.pem"));
  auto port = free_udp_port();
  Child server({kServer, "-q", "--timeout=5s", "-d", dir.path().string(), "127.0.0.1", std::to_string(port),
                (dir.path() / "key.pem").string(), (dir.path() / "cert.pem").string()});
  ASSERT_TRUE(server.started());
  Runtime rt;
  auto o = loopback({});
  o.transport.handshake_timeout = milliseconds(1000);
  o.transport.ignored_uni_streams = 3;
  auto client = Endpoint::bind(rt.executor(), o);
  auto someone = Endpoint::bind(rt.executor(), loopback({}));
  ASSERT_TRUE(client && someone);
  EndpointAddr target;
  // A valid id, but of a key the server at this address does not hold.
  target.id = someone->id();
  target.direct_addrs.insert({kV4, port});
  Result<Connection> c = fail("not tried");
  // The server may take a moment to bind.
  for (int i = 0; i < 5; ++i) {
    c = rt.run(client->connect(target, "h3"));
    // Only a timeout is tried again, at most five dials in all; any other error is the answer to
    // check.
    if (c || c.error().full().find("timed out") == std::string::npos) break;
  }
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().full().find("peer key does not match the dialled endpoint id"), std::string::npos)
      << c.error().full();
}

}  // namespace
}  // namespace talvex::p2p
