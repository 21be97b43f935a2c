// A stand-in for the desktop program at version 0.2.13, for the end-to-end update tests: it
// checks the release peer named by TALVEX_RELEASE_PEER, stages what it finds beside its own
// executable, and with --swap hands the staged files to the swap helper and exits, as the
// program does on restart. Without --peer-socket it knows no address of the peer: it is
// reached by id through TALVEX_RELEASE_RELAY, as the program reaches it.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "talvex/storage/db.hpp"
#include "talvex/update_client/client.hpp"
#include "talvex/update_client/peer_addr.hpp"
#include "talvex/update_client/staging.hpp"
#include "talvex/testing/runtime.hpp"

extern char** environ;

int main(int argc, char** argv) {
  using namespace talvex;
  using namespace std::chrono_literals;
  std::string peer_socket, db_path, swap_program;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--peer-socket") peer_socket = argv[i + 1];
    if (arg == "--db") db_path = argv[i + 1];
    if (arg == "--swap") swap_program = argv[i + 1];
  }
  const auto release = update_client::release_peer_id();
  const auto colon = peer_socket.rfind(':');
  if (!release || (!peer_socket.empty() && colon == std::string::npos) || db_path.empty()) {
    std::cerr << "usage: TALVEX_RELEASE_PEER=ID update_e2e_client [--peer-socket HOST:PORT] --db PATH [--swap PROGRAM]\n";
    return 2;
  }
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  auto db = std::make_shared<storage::Connection>(storage::open_db_at(db_path).value());

  talvex::testing::TestRuntime rt{2};
  auto config = std::make_shared<update_client::UpdateClientConfig>();
  config->executor = rt.executor();
  config->endpoint_options.bind_addrs = {{asio::ip::make_address("127.0.0.1"), 0}};
  if (!peer_socket.empty()) {
    config->direct_addrs[*release] = {{asio::ip::make_address(peer_socket.substr(0, colon)),
                                       static_cast<std::uint16_t>(std::stoi(peer_socket.substr(colon + 1)))}};
  }
  config->exe = exe;
  config->own_version = "0.2.13";
  config->db = [db](const std::function<void(storage::Connection&)>& fn) { fn(*db); };
  config->timing = {1000ms, 50ms, 60000ms};
  config->check_deadline = 30s;

  auto outcome = rt.run(update_client::check_for_update(config, *release), 60s);
  if (!outcome) {
    std::cout << "outcome: error: " << outcome.error().full() << std::endl;
    return 1;
  }
  if (!*outcome) {
    std::cout << "outcome: no update" << std::endl;
    return 0;
  }
  std::cout << "outcome: staged " << **outcome << std::endl;
  if (swap_program.empty()) return 0;

  const auto files = *update_client::staged_files(exe);
  const std::string pid = std::to_string(::getpid());
  std::vector<std::string> args = {swap_program, exe.string(), files.pending.string(), pid, files.manifest.string()};
  std::vector<char*> argv_swap;
  for (auto& a : args) argv_swap.push_back(a.data());
  argv_swap.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawn(&child, swap_program.c_str(), nullptr, nullptr, argv_swap.data(), environ) != 0) {
    std::cout << "cannot start " << swap_program << std::endl;
    return 1;
  }
  std::cout << "swap started" << std::endl;
  return 0;
}
