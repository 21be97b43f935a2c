// The running program under a file-size limit (what prlimit --fsize and ulimit -f set) below
// its store's size: it lives on, its window says that writes fail, and once the limit is lifted
// what the user changed meanwhile is stored.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "child_process.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/storage/blob.hpp"
#include "talvex/storage/db.hpp"
#include "talvex/storage/endpoint_id.hpp"
#include "talvex/storage/friends.hpp"
#include "talvex/storage/identity.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/testing/temp_dir.hpp"

namespace talvex::app {
namespace {

namespace fs = std::filesystem;
using talvex::testing::Child;
using talvex::testing::TempDir;

// The next line of `child` that is `wanted`; false when its output ends or stalls first.
bool wait_for_line(Child& child, const std::string& wanted, std::vector<std::string>& seen) {
  // The 60 seconds count anew for each line, so they bound a silence of the probe and not the
  // whole wait. Lines passed over stay in `seen` for the failure message.
  while (auto line = child.read_line(std::chrono::seconds(60))) {
    seen.push_back(*line);
    if (*line == wanted) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

bool set_file_size_limit(pid_t pid, rlim_t soft) {
  rlimit now{};
  // The present limits are read first so that the hard limit goes back unchanged. An unprivileged
  // process cannot raise a lowered hard limit again, and the later lifting to RLIM_INFINITY would
  // then fail.
  if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &now) != 0) return false;
  now.rlim_cur = soft;
  return ::prlimit(pid, RLIMIT_FSIZE, &now, nullptr) == 0;
}

TEST(FileSizeLimit, TheProgramLivesSaysWritesFailAndStoresTheChangesOnceLifted) {
  TempDir home;
  const fs::path data = home.path() / "data";
  ::setenv("TALVEX_DATA_DIR", data.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / "share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  // Nothing leaves the machine: the relay is a closed port on loopback.
  ::setenv("TALVEX_RELAY", "http://127.0.0.1:9", 1);
  for (const char* var : {"TALVEX_RELEASE_PEER", "TALVEX_ZERO_PEER", "TALVEX_NAME_PEER", "TALVEX_LOG"}) ::unsetenv(var);
  ::setenv("PROBE_PASSPHRASE", "river stone", 1);
  ::setenv("PROBE_NAME", "Ann at work", 1);
  const auto ann = storage::IdentityKey::from_seed(std::array<std::uint8_t, 32>{7}).public_key();
  {
    fs::create_directories(data);
    auto db = storage::open_db_at(data / storage::kDbFileName);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(storage::create_identity(*db, "river stone"));
    // The stored name is "Ann" here and "Ann at work" at the end, so the change must come from the
    // probe's run.
    ASSERT_TRUE(storage::accept_request(*db, ann, "Ann"));
  }

  Child probe({TALVEX_FILE_LIMIT_PROBE}, /*merge_stderr=*/true);
  std::vector<std::string> seen;
  const auto next = [&](const std::string& wanted) {
    if (wait_for_line(probe, wanted, seen)) return true;
    // Without the kill, wait() would hang on a probe that has merely stalled. One that is already
    // dead keeps the status it died with.
    probe.signal(SIGKILL);
    ADD_FAILURE() << "no line " << wanted << "; the probe ended with " << probe.wait() << " (-" << SIGXFSZ
                  << ": the limit's signal)\n" << joined(seen);
    return false;
  };
  ASSERT_TRUE(next("ready"));
  const auto store_size = fs::file_size(data / storage::kDbFileName);
  // With a store of 200 KiB the limit is 100 KiB: a write past that offset gets EFBIG, or ends the
  // process where SIGXFSZ has its default action.
  ASSERT_TRUE(set_file_size_limit(probe.pid(), store_size / 2));
  ASSERT_TRUE(next("changed"));
  // next() discards the lines it skips, so these waits must stand in the order in which the probe
  // prints.
  ASSERT_TRUE(next("writes_failing=1"));

  ASSERT_TRUE(set_file_size_limit(probe.pid(), RLIM_INFINITY));
  ASSERT_TRUE(next("writes_failing=0"));
  probe.signal(SIGTERM);
  while (auto line = probe.read_line(std::chrono::seconds(30))) seen.push_back(*line);
  EXPECT_EQ(probe.wait(), 0) << joined(seen);

  // Opened anew after the probe has exited, so the checks below see what reached the file and not
  // what the probe held in memory.
  auto db = storage::open_db_at(data / storage::kDbFileName);
  ASSERT_TRUE(db.has_value());
  auto keys = storage::unlock(*db, "river stone");
  ASSERT_TRUE(keys.has_value());
  auto friend_row = storage::get_friend(*db, ann);
  // The outer value says that the query worked, the inner one that the row exists.
  ASSERT_TRUE(friend_row && *friend_row);
  EXPECT_EQ((*friend_row)->name, "Ann at work");
  auto sealed = storage::get_setting(*db, "draft:" + storage::endpoint_id_text(ann));
  ASSERT_TRUE(sealed && *sealed);
  // The draft is stored as hex text of a sealed blob, so it is decoded first and then opened with
  // the key that unlock() gave.
  auto bytes = codec::hex_decode(**sealed);
  ASSERT_TRUE(bytes.has_value());
  auto draft = storage::open_blob(keys->at_rest_key, *bytes);
  ASSERT_TRUE(draft.has_value());
  EXPECT_EQ(draft->size(), std::size_t{1} << 20);
  EXPECT_EQ(std::string(draft->begin(), draft->begin() + 16), "draft line 0000\n");
}

}  // namespace
}  // namespace talvex::app
