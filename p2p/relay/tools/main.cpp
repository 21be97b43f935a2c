// talvex-relay: forwards QUIC datagrams between Talvex endpoints by endpoint id.
#include <spdlog/spdlog.h>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "options.hpp"
#include "talvex/relay/relay_server.hpp"

namespace {

// Written to a temporary name and renamed, so a reader never sees a partial file.
bool write_port_file(const std::string& path, unsigned port) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << port << "\n";
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace talvex::relay;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_options(args);
  if (!parsed) {
    std::cerr << "talvex-relay: " << parsed.error().full() << "\n";
    return 2;
  }
  if (std::holds_alternative<ShowHelp>(*parsed)) {
    std::cout << help_text();
    return 0;
  }
  auto& options = std::get<Options>(*parsed);
  std::signal(SIGPIPE, SIG_IGN);  // a client gone mid-write is an error result, not a signal
  spdlog::set_level(spdlog::level::from_str(options.log_level));

  asio::io_context io(1);
  spdlog::info("talvex-relay starting");
  auto server = RelayServer::start(io, options.server);
  if (!server) {
    spdlog::error("{}", server.error().full());
    return 1;
  }
  // At a signal every client is disconnected and the run ends once the last session has
  // finished; a session that does not finish in time is left behind.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  asio::steady_timer drain(io);
  bool drained = true;
  std::function<void(int)> wait_drained = [&](int ticks_left) {
    if ((*server)->connections() == 0) return;
    if (ticks_left == 0) {
      drained = false;
      spdlog::warn("{} connections did not close in time", (*server)->connections());
      io.stop();
      return;
    }
    drain.expires_after(std::chrono::milliseconds(50));
    drain.async_wait([&, ticks_left](const asio::error_code& ec) {
      if (!ec) wait_drained(ticks_left - 1);
    });
  };
  signals.async_wait([&](const asio::error_code& ec, int sig) {
    if (ec) return;
    spdlog::info("signal {}: stopping", sig);
    (*server)->stop();
    wait_drained(100);
  });
  // Written once a signal stops it: whoever reads the port may stop it at once.
  if (!options.port_file.empty() && !write_port_file(options.port_file, (*server)->local_endpoint().port())) {
    spdlog::error("cannot write the port file {}", options.port_file);
    return 1;
  }
  io.run();
  spdlog::info("talvex-relay stopped");
  return drained ? 0 : 1;
}
