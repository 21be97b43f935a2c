#include <gtest/gtest.h>
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "child.hpp"
#include "talvex/testing/small_disk.hpp"
#include "talvex/codec/hex.hpp"
#include "talvex/swap/leftovers.hpp"
#include "talvex/swap/process.hpp"
#include "talvex/swap/status_file.hpp"
#include "talvex/swap/swap.hpp"
#include "talvex/testing/files.hpp"
#include "talvex/update/release_keys.hpp"
#include "talvex/update/testing/test_signer.hpp"

extern char** environ;

namespace talvex::swap {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::Child;

using talvex::testing::read_file;
using talvex::testing::read_text;

void write_bytes(const fs::path& path, const Bytes& bytes, fs::perms mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  fs::permissions(path, mode);
}

Bytes with_trailer(Bytes program, const std::string& trailer) {
  program.insert(program.end(), trailer.begin(), trailer.end());
  return program;
}

update::Sha256 sha256(const Bytes& b) {
  update::Sha256 d{};
  crypto_hash_sha256(d.data(), b.data(), b.size());
  return d;
}

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Waits for the fake desktop's record of its start, a few seconds at most.
std::map<std::string, std::string> started_record(const fs::path& exe) {
  const fs::path record = exe.string() + ".started";
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
  std::map<std::string, std::string> out;
  for (const auto& line : lines_of(read_text(record))) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

struct Outcome {
  int code = -1;
  std::string err;
};

// Runs the real program as a child process; `inherit_fd` stays open across the exec.
// With `file_size_limit` the program runs under that limit (ulimit -f), as its children do.
Outcome run_program(const std::vector<std::string>& args, int inherit_fd = -1,
                    std::optional<rlim_t> file_size_limit = std::nullopt) {
  char err_path[] = "/tmp/swap-stderr-XXXXXX";
  const int err_fd = ::mkstemp(err_path);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (inherit_fd >= 0) ::fcntl(inherit_fd, F_SETFD, 0);
  pid_t pid = 0;
  // Inherited at the start; this process writes nothing meanwhile.
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  if (file_size_limit) {
    rlimit limited = before;
    limited.rlim_cur = *file_size_limit;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  const int rc = ::posix_spawn(&pid, TALVEX_SWAP_PROGRAM, &fa, nullptr, argv.data(), environ);
  if (file_size_limit) ::setrlimit(RLIMIT_FSIZE, &before);
  posix_spawn_file_actions_destroy(&fa);
  Outcome out;
  if (rc != 0) return out;
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  out.err = read_text(err_path);
  ::close(err_fd);
  ::unlink(err_path);
  return out;
}

Outcome run_in_process(const std::vector<std::string>& args, SwapTiming timing = {5s, 10ms, 0ms}) {
  ::testing::internal::CaptureStderr();
  Outcome out;
  out.code = swap_main(args, timing);
  out.err = ::testing::internal::GetCapturedStderr();
  return out;
}

// Lines the test-key build prints before its work.
std::string preamble(pid_t pid) {
  return "[updater] " + std::string(update::release_keys_warning()) + "\n[updater] waiting for parent PID " +
         std::to_string(pid) + " to exit...\n";
}

// A directory laid out as the desktop program leaves it before the restart: the running
// executable, the staged one and its manifest.
class SwapDir : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    char tmpl[] = "/tmp/talvex-swap-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    const Bytes program = read_file(TALVEX_FAKE_DESKTOP);
    ASSERT_FALSE(program.empty());
    old_bytes = with_trailer(program, "build 0.2.13");
    new_bytes = with_trailer(program, "build 0.2.14");
    place_in(dir);
  }
  // The running executable, the staged one and its manifest in `folder`.
  void place_in(const fs::path& folder) {
    exe = folder / "talvex-desktop";
    new_exe = folder / "talvex-desktop.new";
    manifest = folder / "talvex-desktop.manifest";
    status = folder / "talvex-desktop.swap-status";
    backup = folder / "talvex-desktop.bak";
    write_bytes(exe, old_bytes, fs::perms(0750));
    write_bytes(new_exe, new_bytes, fs::perms(0600));
    write_manifest(body_for(new_bytes), {0, 1});
  }
  void TearDown() override { fs::remove_all(dir); }

  update::ManifestBody body_for(const Bytes& binary) const {
    update::ManifestBody body;
    body.spec_version = 2;
    body.manifest_seq = 12;
    body.version = "0.2.14";
    body.sha256 = sha256(binary);
    body.built_at = now() - 60;
    body.expires_at = now() + 3600;
    body.binary_size = binary.size();
    body.target_triple = "x86_64-unknown-linux-gnu";
    body.channel = "stable";
    return body;
  }

  void write_manifest(const update::ManifestBody& body, std::initializer_list<std::size_t> keys,
                      Bytes trailing = {}) {
    manifest_bytes = update::encode_manifest_envelope(update::testing::signed_envelope(body, keys));
    manifest_bytes.insert(manifest_bytes.end(), trailing.begin(), trailing.end());
    write_bytes(manifest, manifest_bytes, fs::perms(0644));
  }

  std::vector<std::string> args(pid_t parent) const {
    return {"talvex-swap", exe.string(), new_exe.string(), std::to_string(parent), manifest.string()};
  }

  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(exe.parent_path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Nothing installed: the old executable in place, no backup, no leftovers of the install.
  void expect_nothing_installed() const {
    EXPECT_EQ(read_file(exe), old_bytes);
    EXPECT_FALSE(fs::exists(backup));
    for (const auto& name : listing()) EXPECT_EQ(name.find(".swap-tmp-"), std::string::npos) << name;
    EXPECT_FALSE(fs::exists(exe.string() + ".started"));
  }

  fs::path dir, exe, new_exe, manifest, status, backup;
  Bytes old_bytes, new_bytes, manifest_bytes;
};

TEST_F(SwapDir, ArgumentErrorsTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  const std::string e = exe.string(), n = new_exe.string(), m = manifest.string();
  const Case cases[] = {
      {{}, "usage: talvex-swap <current_exe> <new_exe> <parent_pid> <manifest_path>"},
      {{"talvex-swap"}, "usage: talvex-swap <current_exe> <new_exe> <parent_pid> <manifest_path>"},
      {{"talvex-swap", e}, "missing new_exe"},
      {{"talvex-swap", e, n}, "missing parent_pid"},
      {{"talvex-swap", e, n, "-42", m}, "bad parent_pid '-42'"},
      {{"talvex-swap", e, n, "4294967296", m}, "bad parent_pid '4294967296'"},
      {{"talvex-swap", e, n, "12a", m}, "bad parent_pid '12a'"},
      {{"talvex-swap", e, n, "", m}, "bad parent_pid ''"},
      {{"talvex-swap", e, n, "+", m}, "bad parent_pid '+'"},
      {{"talvex-swap", e, n, "++1", m}, "bad parent_pid '++1'"},
      {{"talvex-swap", e, n, " 42", m}, "bad parent_pid ' 42'"},
      {{"talvex-swap", e, n, "12a"}, "bad parent_pid '12a'"},
      {{"talvex-swap", e, n, "42"}, "missing manifest_path"},
  };
  const auto before = listing();
  for (const auto& c : cases) {
    const Outcome out = run_in_process(c.args);
    EXPECT_EQ(out.code, 1) << c.line;
    EXPECT_EQ(out.err, std::string(c.line) + "\n");
  }
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(read_file(new_exe), new_bytes);
  EXPECT_EQ(read_file(manifest), manifest_bytes);
}

TEST(ParentPid, Accepted) {
  EXPECT_EQ(parse_parent_pid("+42"), 42u);
  EXPECT_EQ(parse_parent_pid("007"), 7u);
  EXPECT_EQ(parse_parent_pid("0"), 0u);
  EXPECT_EQ(parse_parent_pid("4294967295"), 4294967295u);
  EXPECT_EQ(path_with_suffix("/opt/x.exe", ".bak"), fs::path("/opt/x.exe.bak"));
}

TEST_F(SwapDir, SuccessKeepsTheManifestForTheSeeder) {
  write_bytes(backup, {'o', 'l', 'd', 'e', 'r'}, fs::perms(0644));
  write_status(status, "launch", "an earlier failure");
  const int inherited = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  Child parent(0ms);
  parent.wait_ended();
  auto a = args(parent.pid());
  a.push_back("ignored fifth argument");

  const Outcome out = run_in_process(a);
  ::close(inherited);
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.err, preamble(parent.pid()) +
                         "[updater] parent exited and staged binary verified, swapping\n"
                         "[updater] swap done, launching " + exe.string() + "\n[updater] launched\n");

  EXPECT_EQ(read_file(exe), new_bytes);
  EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0750));
  EXPECT_EQ(read_file(backup), old_bytes);
  EXPECT_FALSE(fs::exists(new_exe));
  EXPECT_FALSE(fs::exists(status));
  EXPECT_EQ(read_file(manifest), manifest_bytes);

  const auto record = started_record(exe);
  EXPECT_EQ(record.at("argc"), "1");
  EXPECT_EQ(record.at("fds"), "");
  const std::vector<std::string> want = {"talvex-desktop", "talvex-desktop.bak",
                                         "talvex-desktop.manifest", "talvex-desktop.started"};
  EXPECT_EQ(listing(), want);
}

TEST_F(SwapDir, ManifestWithTrailingBytesVerifies) {
  write_manifest(body_for(new_bytes), {2, 0}, {0xDE, 0xAD});
  Child parent(0ms);
  const Outcome out = run_in_process(args(parent.pid()));
  EXPECT_EQ(out.code, 0) << out.err;
  EXPECT_EQ(read_file(exe), new_bytes);
  started_record(exe);
}

// The three refusals that matter most, through the real program and a parent that ends while
// the helper waits for it.
TEST_F(SwapDir, RealProgramRefusesAndInstallsNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* stage;
    int code;
  };
  const Case cases[] = {
      {"tampered byte",
       [&] {
         Bytes tampered = new_bytes;
         tampered[tampered.size() / 2] ^= 0x01;
         write_bytes(new_exe, tampered, fs::perms(0600));
       },
       "hash_mismatch", 2},
      {"single signature", [&] { write_manifest(body_for(new_bytes), {1}); }, "manifest_verify", 3},
      {"expired manifest",
       [&] {
         auto body = body_for(new_bytes);
         body.expires_at = now() - 10;
         write_manifest(body, {0, 2});
       },
       "manifest_stale", 3},
  };
  for (const auto& c : cases) {
    if (&c != cases) {  // each case starts from a fresh directory
      TearDown();
      SetUp();
    }
    c.arrange();
    Child parent(200ms);
    const Outcome out = run_program(args(parent.pid()));
    EXPECT_EQ(out.code, c.code) << c.name << "\n" << out.err;
    const auto lines = lines_of(out.err);
    ASSERT_EQ(lines.size(), 3u) << out.err;
    const std::string failed = "[updater] pre-swap verification failed at '" + std::string(c.stage) + "': ";
    EXPECT_EQ(lines[2].substr(0, failed.size()), failed) << c.name;
    expect_nothing_installed();
    EXPECT_FALSE(fs::exists(new_exe)) << c.name;
    EXPECT_FALSE(fs::exists(manifest)) << c.name;
    EXPECT_EQ(json_string_field(read_text(status), "stage"), c.stage) << c.name;
    EXPECT_EQ(json_string_field(read_text(status), "message"), lines[2].substr(failed.size()));
  }
}

TEST_F(SwapDir, RealProgramSwapsAndStartsTheNewBuild) {
  // The manifest comes from elsewhere: after the swap its verified bytes sit where the seeder
  // looks for them.
  fs::create_directory(dir / "staging");
  const fs::path elsewhere = dir / "staging" / "m.manifest";
  fs::rename(manifest, elsewhere);
  const int inherited = ::open("/dev/null", O_RDONLY);
  ::setenv("TALVEX_FAKE_MARK", "inherited", 1);
  Child parent(300ms);
  const Outcome out = run_program({"talvex-swap", exe.string(), new_exe.string(), "+" + std::to_string(parent.pid()),
                                   elsewhere.string()},
                                  inherited);
  ::unsetenv("TALVEX_FAKE_MARK");
  ::close(inherited);
  EXPECT_EQ(out.code, 0) << out.err;
  EXPECT_EQ(read_file(exe), new_bytes);
  EXPECT_EQ(read_file(backup), old_bytes);
  EXPECT_EQ(read_file(manifest), manifest_bytes);
  EXPECT_FALSE(fs::exists(elsewhere));
  const auto record = started_record(exe);
  EXPECT_EQ(record.at("argc"), "1");
  EXPECT_EQ(record.at("fds"), "");
  EXPECT_EQ(record.at("mark"), "inherited");
  EXPECT_EQ(record.at("cwd"), fs::current_path().string());
}

TEST_F(SwapDir, EveryVerificationStage) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* stage;
    std::function<std::string()> message;  // empty: only the stage is compared
    int code;
  };
  const Case cases[] = {
      {"no manifest", [&] { fs::remove(manifest); }, "manifest_read",
       [&] { return manifest.string() + ": No such file or directory"; }, 3},
      {"manifest does not decode", [&] { write_bytes(manifest, {0x05, 0x01}, fs::perms(0644)); },
       "manifest_decode", [] { return std::string("compact encoding: Hit the end of buffer, expected more data"); }, 3},
      {"one signature", [&] { write_manifest(body_for(new_bytes), {2}); }, "manifest_verify",
       [] { return std::string("threshold not met: 1 distinct valid signature(s), need 2"); }, 3},
      {"format version 1",
       [&] {
         auto body = body_for(new_bytes);
         body.spec_version = 1;
         write_manifest(body, {0, 1});
       },
       "manifest_verify", [] { return std::string("manifest spec_version 1 != expected 2 (client too old?)"); }, 3},
      {"built in the future",
       [&] {
         auto body = body_for(new_bytes);
         body.built_at = now() + 3600;
         write_manifest(body, {0, 1});
       },
       "manifest_stale", nullptr, 3},
      {"no staged executable", [&] { fs::remove(new_exe); }, "binary_read",
       [&] { return new_exe.string() + ": No such file or directory"; }, 3},
      {"one byte differs",
       [&] {
         Bytes tampered = new_bytes;
         tampered.back() ^= 0x80;
         write_bytes(new_exe, tampered, fs::perms(0600));
       },
       "hash_mismatch",
       [&] {
         Bytes tampered = new_bytes;
         tampered.back() ^= 0x80;
         return "expected sha256 " + codec::hex_encode(sha256(new_bytes)) + " got " + codec::hex_encode(sha256(tampered));
       },
       2},
  };
  for (const auto& c : cases) {
    if (&c != cases) {  // each case starts from a fresh directory
      TearDown();
      SetUp();
    }
    c.arrange();
    Child parent(0ms);
    const Outcome out = run_in_process(args(parent.pid()));
    EXPECT_EQ(out.code, c.code) << c.name;
    const auto stored = read_text(status);
    const std::string message = json_string_field(stored, "message").value_or("<none>");
    EXPECT_EQ(json_string_field(stored, "stage"), c.stage) << c.name;
    if (c.message) {
      EXPECT_EQ(message, c.message()) << c.name;
    }
    EXPECT_EQ(out.err, preamble(parent.pid()) + "[updater] pre-swap verification failed at '" + c.stage +
                           "': " + message + "\n")
        << c.name;
    expect_nothing_installed();
    const std::vector<std::string> want = {"talvex-desktop", "talvex-desktop.swap-status"};
    EXPECT_EQ(listing(), want) << c.name;
  }
}

TEST_F(SwapDir, ParentStillRunning) {
  Child parent(60s);
  const auto before = listing();
  const Outcome out = run_in_process(args(parent.pid()), {300ms, 50ms, 0ms});
  EXPECT_EQ(out.code, 4);
  EXPECT_EQ(out.err, preamble(parent.pid()) + "[updater] timeout waiting for parent exit; aborting\n");
  EXPECT_EQ(read_text(status), R"({"stage":"wait_parent","message":"timeout"})");
  auto after = listing();
  after.erase(std::find(after.begin(), after.end(), "talvex-desktop.swap-status"));
  EXPECT_EQ(after, before);
  EXPECT_EQ(read_file(exe), old_bytes);
  EXPECT_EQ(read_file(new_exe), new_bytes);
}

TEST_F(SwapDir, BackupCannotBeMade) {
  // A directory in the backup's place can neither be deleted nor replaced by the rename.
  fs::create_directory(backup);
  write_bytes(backup / "keep", {1}, fs::perms(0644));
  Child parent(0ms);
  const Outcome out = run_in_process(args(parent.pid()));
  EXPECT_EQ(out.code, 4);
  EXPECT_NE(out.err.find("[updater] backup failed: Is a directory\n"), std::string::npos) << out.err;
  EXPECT_EQ(read_text(status), R"({"stage":"backup","message":"Is a directory"})");
  EXPECT_EQ(read_file(exe), old_bytes);
  EXPECT_EQ(read_file(new_exe), new_bytes);
  EXPECT_EQ(read_file(manifest), manifest_bytes);
  const std::vector<std::string> want = {"talvex-desktop", "talvex-desktop.bak", "talvex-desktop.manifest",
                                         "talvex-desktop.new", "talvex-desktop.swap-status"};
  EXPECT_EQ(listing(), want);
}

TEST_F(SwapDir, NewBuildThatCannotStart) {
  new_bytes = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'r', 'o', 'g', 'r', 'a', 'm', '\n'};
  write_bytes(new_exe, new_bytes, fs::perms(0600));
  write_manifest(body_for(new_bytes), {0, 1});
  Child parent(0ms);
  const Outcome out = run_in_process(args(parent.pid()));
  EXPECT_EQ(out.code, 0);
  EXPECT_NE(out.err.find("[updater] launch failed: Exec format error\n"), std::string::npos) << out.err;
  EXPECT_EQ(read_text(status), R"({"stage":"launch","message":"Exec format error"})");
  EXPECT_EQ(read_file(exe), new_bytes);
  EXPECT_EQ(read_file(backup), old_bytes);
  EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0750));
}

// Runs the helper in a child process that the fault seam kills right before `step`; the
// signal that ended it, or 0 when it ran to its end.
int run_killed_at(const std::string& step, const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TALVEX_FAULT_AT", step.c_str(), 1);
    ::close(2);  // its lines are not looked at here
    ::_exit(swap_main(args, {5s, 10ms, 0ms}));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// The program at `exe` starts: the fake desktop records its start beside itself.
bool starts(const fs::path& exe) {
  const fs::path record = exe.string() + ".started";
  fs::remove(record);
  if (!spawn_detached(exe.string())) return false;
  const bool started = !started_record(exe).empty();
  fs::remove(record);
  return started;
}

// A kill at each file step of the swap, right before the step: <exe> is always a whole build
// that starts, and what the kill left is cleared by the next run of the helper (while the
// old build is in place and the update still staged) or by the next start of the program.
TEST_F(SwapDir, AKillAtAnyStepLeavesAProgramThatStarts) {
  struct Case {
    const char* step;
    bool installed;                   // the new build is in place
    bool manifest_elsewhere = false;  // staged in another folder: the helper copies it beside <exe>
  };
  const Case cases[] = {
      {"unlink leftover", false},     {"write copy", false},          {"fsync copy", false},
      {"unlink backup", false},       {"link backup", false},         {"sync folder backup", false},
      {"rename install", false},      {"sync folder install", true},  {"unlink new", true},
      {"write manifest copy", true, true}, {"fsync manifest copy", true, true},
      {"rename manifest", true, true},     {"unlink manifest", true, true},
      {"unlink status", true},        {"sync folder done", true},
  };
  for (const auto& c : cases) {
    if (&c != cases) {  // each case starts from a fresh directory
      TearDown();
      SetUp();
    }
    const Bytes older = with_trailer(old_bytes, "build 0.2.12");
    write_bytes(backup, older, fs::perms(0750));
    const fs::path earlier_copy = exe.string() + ".swap-tmp-Ab12Cd";  // of a swap killed before
    write_bytes(earlier_copy, new_bytes, fs::perms(0600));
    Child parent(0ms);
    parent.wait_ended();
    std::vector<std::string> helper_args = args(parent.pid());
    if (c.manifest_elsewhere) {
      const fs::path staged = dir / "staging" / "m.manifest";
      fs::create_directory(staged.parent_path());
      fs::rename(manifest, staged);
      helper_args[4] = staged.string();
    }

    ASSERT_EQ(run_killed_at(c.step, helper_args), SIGKILL) << c.step;
    ASSERT_TRUE(fs::exists(exe)) << c.step;
    EXPECT_EQ(read_file(exe), c.installed ? new_bytes : old_bytes) << c.step;
    EXPECT_TRUE(starts(exe)) << c.step;

    if (!c.installed) {
      // The user restarts into the update again: the helper clears what is left and swaps.
      const Outcome again = run_in_process(helper_args);
      EXPECT_EQ(again.code, 0) << c.step << "\n" << again.err;
      if (std::string_view(c.step) == "unlink leftover") {
        EXPECT_NE(again.err.find("[updater] removed " + earlier_copy.string() + ": "), std::string::npos)
            << again.err;
      }
      EXPECT_EQ(read_file(exe), new_bytes) << c.step;
      started_record(exe);
      fs::remove(exe.string() + ".started");
    } else {
      // The next start of the new build clears what the helper did not get to.
      for (const auto& line : tidy_interrupted_swap(exe)) EXPECT_EQ(line.find("could not"), std::string::npos) << line;
      EXPECT_FALSE(fs::exists(status)) << c.step;
      // The seeder finds the verified manifest whole, or none.
      if (fs::exists(manifest)) {
        EXPECT_EQ(read_file(manifest), manifest_bytes) << c.step;
      }
    }
    EXPECT_EQ(read_file(backup), old_bytes) << c.step;
    for (const auto& name : listing()) EXPECT_EQ(name.find(".swap-tmp-"), std::string::npos) << c.step << ": " << name;
  }
}

// The disk holds the old build, the staged one and its manifest, but not the copy the helper
// writes: the old program stays and starts, the staged files stay for a later try, and the
// status file says why, for the next start to show.
TEST_F(SwapDir, AFullDiskKeepsTheOldProgramAndSaysWhy) {
  new_bytes.resize(new_bytes.size() + (std::size_t{1} << 20));  // a build far larger than the room left
  const std::size_t room = old_bytes.size() + new_bytes.size() + (std::size_t{128} << 10);
  fs::create_directory(dir / "disk");
  testing::SmallDisk disk(dir / "disk", room);
  if (!disk.mounted()) GTEST_SKIP() << "no user and mount namespace for a small tmpfs here";
  place_in(disk.path());

  Child parent(0ms);
  const Outcome out = run_program(args(parent.pid()));
  EXPECT_EQ(out.code, 4) << out.err;
  EXPECT_NE(out.err.find("[updater] install failed: no space left on device: "), std::string::npos) << out.err;
  EXPECT_EQ(read_file(exe), old_bytes);
  EXPECT_TRUE(starts(exe));
  EXPECT_EQ(read_file(new_exe), new_bytes);
  EXPECT_EQ(read_file(manifest), manifest_bytes);
  expect_nothing_installed();

  const std::string stored = read_text(status);
  EXPECT_EQ(json_string_field(stored, "stage"), "install");
  EXPECT_TRUE(json_string_field(stored, "message").value_or("").starts_with("no space left on device: ")) << stored;
  EXPECT_TRUE(describe_swap_status(stored).starts_with("last update swap failed at 'install': no space left on device: "))
      << describe_swap_status(stored);
}

// A file-size limit (ulimit -f) below the new build's size: the copy fails with EFBIG rather
// than the limit's signal ending the helper half-way, and as on a full disk the old program
// stays and starts, and the status file says why.
TEST_F(SwapDir, AFileSizeLimitKeepsTheOldProgramAndSaysWhy) {
  new_bytes.resize(new_bytes.size() + (std::size_t{1} << 20));
  place_in(dir);
  Child parent(0ms);
  const Outcome out = run_program(args(parent.pid()), -1, new_bytes.size() / 2);
  EXPECT_EQ(out.code, 4) << out.err;
  EXPECT_NE(out.err.find("[updater] install failed: File too large"), std::string::npos) << out.err;
  EXPECT_EQ(read_file(exe), old_bytes);
  EXPECT_TRUE(starts(exe));
  EXPECT_EQ(read_file(new_exe), new_bytes);
  expect_nothing_installed();
  EXPECT_EQ(json_string_field(read_text(status), "stage"), "install");
}

}  // namespace
}  // namespace talvex::swap
