// Debian's ngtcp2 example client and server (GnuTLS builds) against our endpoint: a client that
// presents no key is refused, and a server with an unrelated certificate fails our key check.
#include <gtest/gtest.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "loopback.hpp"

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
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!getenv("TALVEX_INTEROP_VERBOSE")) {
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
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

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "talvex-p2p-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// A throwaway Ed25519 key and self-signed certificate, as PEM files.
bool make_cert(const fs::path& key_file, const fs::path& cert_file) {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  gnutls_datum_t k{}, c{};
  bool ok = gnutls_x509_privkey_init(&key) == 0 &&
            gnutls_x509_privkey_generate(key, GNUTLS_PK_EDDSA_ED25519, 256, 0) == 0 &&
            gnutls_x509_crt_init(&crt) == 0 && gnutls_x509_crt_set_version(crt, 3) == 0 &&
            gnutls_x509_crt_set_serial(crt, "\x01", 1) == 0 &&
            gnutls_x509_crt_set_activation_time(crt, std::time(nullptr) - 3600) == 0 &&
            gnutls_x509_crt_set_expiration_time(crt, std::time(nullptr) + 86400) == 0 &&
            gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, "localhost", 9) == 0 &&
            gnutls_x509_crt_set_key(crt, key) == 0 &&
            gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA512, 0) == 0 &&
            gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, &k) == 0 &&
            gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &c) == 0;
  if (ok) {
    std::ofstream(key_file) << std::string(reinterpret_cast<char*>(k.data), k.size);
    std::ofstream(cert_file) << std::string(reinterpret_cast<char*>(c.data), c.size);
  }
  gnutls_free(k.data);
  gnutls_free(c.data);
  if (crt) gnutls_x509_crt_deinit(crt);
  if (key) gnutls_x509_privkey_deinit(key);
  return ok;
}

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
  EXPECT_TRUE(client.wait(milliseconds(5000)));
}

TEST(Interop, ServerWithAnUnrelatedCertificateFailsTheKeyCheck) {
  if (access(kServer, X_OK) != 0) GTEST_SKIP() << kServer << " missing (package ngtcp2-server)";
  TempDir dir;
  ASSERT_TRUE(make_cert(dir.path / "key.pem", dir.path / "cert.pem"));
  auto port = free_udp_port();
  Child server({kServer, "-q", "--timeout=5s", "-d", dir.path.string(), "127.0.0.1", std::to_string(port),
                (dir.path / "key.pem").string(), (dir.path / "cert.pem").string()});
  ASSERT_TRUE(server.started());
  Runtime rt;
  auto o = loopback({});
  o.transport.handshake_timeout = milliseconds(1000);
  o.transport.ignored_uni_streams = 3;
  auto client = Endpoint::bind(rt.executor(), o);
  auto someone = Endpoint::bind(rt.executor(), loopback({}));
  ASSERT_TRUE(client && someone);
  EndpointAddr target;
  target.id = someone->id();
  target.direct_addrs.insert({kV4, port});
  Result<Connection> c = fail("not tried");
  // The server may take a moment to bind.
  for (int i = 0; i < 5; ++i) {
    c = rt.run(client->connect(target, "h3"));
    if (c || c.error().full().find("timed out") == std::string::npos) break;
  }
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().full().find("peer key does not match the dialled endpoint id"), std::string::npos)
      << c.error().full();
}

}  // namespace
}  // namespace talvex::p2p
