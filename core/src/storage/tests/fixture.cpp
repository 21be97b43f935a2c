/*
 * Supplies the store's tests with random keys and ids, opened stores, captured log text and the
 * output of Python programs. The log capture works by replacing the registered logger of the
 * storage component for as long as the object lives. Failures reach the caller in different ways:
 * opening a store throws, a Python run reports through its status, and a column query just returns
 * fewer names.
 */
#include "fixture.hpp"

#include <sodium.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace talvex::storage::testing {

LogCapture::LogCapture() : out_(std::make_shared<std::ostringstream>()) {
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*out_);
  sink->set_pattern("%l %n %v");
  auto logger = std::make_shared<spdlog::logger>("talvex_core::storage", sink);
  // Registering a name that spdlog already holds throws, so the old logger goes first.
  spdlog::drop("talvex_core::storage");
  spdlog::register_logger(logger);
}

LogCapture::~LogCapture() { spdlog::drop("talvex_core::storage"); }

AtRestKey random_key() {
  AtRestKey key;
  randombytes_buf(key.data(), key.size());
  return key;
}

EndpointId random_id() {
  EndpointId pk{};
  std::array<std::uint8_t, 64> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  return pk;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

Connection open_store(const TempDir& dir) {
  auto db = open_db_at(store_file(dir));
  if (!db) throw std::runtime_error("open_db_at: " + db.error().full());
  return std::move(db).value();
}

std::string run_python(const std::string& program, const std::string& input, int& status) {
  TempDir dir;
  const auto script = dir.path() / "oracle.py";
  const auto in = dir.path() / "input";
  // The temporary stream is closed at the end of the statement, so the script is on disk before
  // Python starts.
  std::ofstream(script) << program;
  std::ofstream(in, std::ios::binary) << input;
  const std::string cmd = "/usr/bin/python3 " + script.string() + " < " + in.string();
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return {};
  }
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int rc = pclose(pipe);
  // A program ended by a signal has no exit status and is reported as -1.
  status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::vector<std::string> columns(Connection& db, const std::string& table) {
  std::vector<std::string> out;
  auto st = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  if (!st) return out;
  st->bind(1, table);
  // The last row and a failed step both end the loop; an unknown table has no rows and gives an
  // empty list.
  while (true) {
    auto row = st->step();
    if (!row || !*row) break;
    out.push_back(st->column_text(0));
  }
  return out;
}

}  // namespace talvex::storage::testing
