#pragma once
// Shared helpers of the store's tests: where the store lives, environment overrides,
// light key-derivation parameters, log capture and the Debian Python oracles.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "talvex/storage/db.hpp"
#include "talvex/testing/files.hpp"
#include "talvex/testing/scoped_env.hpp"
#include "talvex/testing/temp_dir.hpp"
#include "talvex/storage/endpoint_id.hpp"
#include "talvex/storage/kdf.hpp"
#include "talvex/storage/secret.hpp"
#include "talvex/storage/sqlite.hpp"

namespace talvex::storage::testing {

using talvex::testing::TempDir;
using talvex::testing::read_text;

// Where a test's store lives in its directory.
inline std::filesystem::path store_file(const TempDir& dir) { return dir.path() / "talvex.sqlite"; }

using talvex::testing::ScopedEnv;

// Collects what the store logs while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string text() const { return out_->str(); }

 private:
  std::shared_ptr<std::ostringstream> out_;
};

// The cheapest Argon2id the library accepts: for tests that are not about the cost.
inline KdfParams fast_kdf() { return KdfParams{1, 8}; }

AtRestKey random_key();
EndpointId random_id();  // a valid Ed25519 public key
std::vector<std::uint8_t> bytes_of(std::string_view text);

// A freshly opened store in the directory.
Connection open_store(const TempDir& dir);

// Runs a Python program under Debian's interpreter with `input` on stdin; returns stdout
// and puts the exit status into `status`.
std::string run_python(const std::string& program, const std::string& input, int& status);

// Column names of a table, in order.
std::vector<std::string> columns(Connection& db, const std::string& table);

}  // namespace talvex::storage::testing
