/*
 * Tests the files an update passes through next to the executable: bytes collect in a partial, the
 * partial becomes the pending file once its digest matches, and a signed manifest lies beside it
 * for the check at the next start. A lock file keeps two holders from staging at once. The tests
 * work on real files in a temporary directory of their own, and wall-clock time is passed in as a
 * number, so staleness and expiry do not depend on when they run.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "talvex/try.hpp"
#include "talvex/update/testing/test_signer.hpp"
#include "talvex/update_client/range_download.hpp"
#include "talvex/update_client/staging.hpp"

namespace talvex::update_client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened reads as empty.
Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

update::Sha256 sha_of(const Bytes& b) {
  Sha256Stream s;
  s.update(b);
  return s.digest();
}

Bytes release_bytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

// Gives each test a fresh directory and the staging paths of an executable in it. The executable
// itself is never created, as only its name is needed.
class StagingDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array and not a string literal, because mkdtemp replaces the X characters in
    // place.
    char tmpl[] = "/tmp/talvex-staging-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    files = *staged_files(dir / "talvex-desktop");
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  StagedFiles files;
};

TEST(StagedFiles, NamesBesideTheExecutable) {
  const auto f = staged_files("/opt/talvex/talvex-desktop");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->partial, "/opt/talvex/talvex-desktop.new.partial");
  EXPECT_EQ(f->pending, "/opt/talvex/talvex-desktop.new");
  EXPECT_EQ(f->manifest, "/opt/talvex/talvex-desktop.manifest");
  EXPECT_EQ(f->lock, "/opt/talvex/talvex-desktop.update-lock");
  // A path that ends in a slash, or is empty, has no file name to build on and is an error.
  EXPECT_FALSE(staged_files("/opt/talvex/"));
  EXPECT_FALSE(staged_files(""));
}

// The result has two layers: an error means the lock could not be tried at all, while success with
// an empty optional means someone else holds it.
TEST_F(StagingDir, LockExcludesASecondHolderHereAndElsewhere) {
  auto first = StagingLock::try_acquire(files.lock);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->has_value());
  auto second = StagingLock::try_acquire(files.lock);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());

  // Another process: exit code 0 means it found the lock taken.
  const auto other_process_finds_it_held = [&] {
    // The second holder must be a real process, since a lock may be seen differently within one
    // process. The child leaves through _exit so that it does not go on to run the rest of the
    // test and remove the directory its parent is using. Exit code 1 stands both for getting the
    // lock and for an error.
    const pid_t pid = ::fork();
    if (pid == 0) {
      auto lock = StagingLock::try_acquire(files.lock);
      ::_exit(lock && !lock->has_value() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_TRUE(other_process_finds_it_held());
  // Destroying the holder frees the lock. The child then acquires it and ends, and it has to be
  // free once more for `again`.
  first->reset();
  EXPECT_FALSE(other_process_finds_it_held());
  auto again = StagingLock::try_acquire(files.lock);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->has_value());

  // A missing directory must be reported as an error and not be mistaken for a lock that is held.
  const auto no_dir = StagingLock::try_acquire(dir / "missing" / "x.update-lock");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().full(), "open " + (dir / "missing" / "x.update-lock").string() + ": No such file or directory");
}

TEST_F(StagingDir, StalePartial) {
  const auto written = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  const auto set_mtime = [&] {
    write_bytes(files.partial, {1, 2, 3});
    // The first entry is the access time, the second the modification time; pinning both makes the
    // age exact.
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, files.partial.c_str(), times, 0), 0);
  };
  set_mtime();
  // A partial goes stale only when older than 86400 seconds, so exactly one day is kept. A
  // modification time 10 seconds in the future is kept as well, and must not turn into a huge age.
  EXPECT_TRUE(remove_stale_partial(files.partial, written + 86400s).empty());
  EXPECT_TRUE(remove_stale_partial(files.partial, written - 10s).empty());
  EXPECT_TRUE(fs::exists(files.partial));
  // The age is 86401.5 seconds, and the note shows whole seconds, rounded down.
  const Notes notes = remove_stale_partial(files.partial, written + 86401s + 500ms);
  EXPECT_EQ(notes, (Notes{{NoteLevel::Info, "removing stale partial " + files.partial.string() + " (age 86401s)"}}));
  EXPECT_FALSE(fs::exists(files.partial));
  // The file is gone by now, which is neither an error nor worth a note.
  EXPECT_TRUE(remove_stale_partial(files.partial, written + 1000000s).empty());
}

TEST_F(StagingDir, ResumeDecision) {
  const Bytes release = release_bytes(5000);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::uint64_t offset;
    bool partial_left;
    NoteLevel level;
    std::string note;  // empty: no note
  };
  const std::string p = files.partial.string();
  // A partial is kept while it is no larger than the release. 1234 bytes resume at 1234, all 5000
  // resume at 5000 with nothing left to fetch, and 5001 cannot be a prefix, so it is removed and
  // the download restarts. The directory passes the size check but fails when read, which leads to
  // the same restart.
  const Case cases[] = {
      {"no partial", [] {}, 0, false, NoteLevel::Info, ""},
      {"empty partial reused", [&] { write_bytes(files.partial, {}); }, 0, true, NoteLevel::Info, ""},
      {"larger than the release", [&] { write_bytes(files.partial, Bytes(5001, 0)); }, 0, false, NoteLevel::Warn,
       "partial " + p + " (5001 bytes) larger than expected 5000, restarting"},
      {"resumable", [&] { write_bytes(files.partial, Bytes(release.begin(), release.begin() + 1234)); }, 1234, true,
       NoteLevel::Info, "resuming chunked download at offset 1234"},
      {"exactly the release", [&] { write_bytes(files.partial, release); }, 5000, true, NoteLevel::Info,
       "resuming chunked download at offset 5000"},
      {"metadata but no contents", [&] { fs::create_directory(files.partial); }, 0, false, NoteLevel::Warn,
       "rehash " + p + " failed: read partial: Is a directory, restarting"},
  };
  for (const auto& c : cases) {
    // The previous case may have left a file or a directory here, so both have to be cleared.
    fs::remove_all(files.partial);
    c.arrange();
    // Directory sizes vary by file system; the case only needs it no larger than the release.
    const ResumePoint point = resume_partial(files.partial, 5000);
    EXPECT_EQ(point.offset, c.offset) << c.name;
    EXPECT_EQ(fs::exists(files.partial), c.partial_left) << c.name;
    if (c.note.empty()) {
      EXPECT_TRUE(point.notes.empty()) << c.name;
    } else {
      EXPECT_EQ(point.notes, (Notes{{c.level, c.note}})) << c.name;
    }
    // The returned hash must cover exactly the kept bytes. At offset 0 that is the digest of no
    // input, so a restart may not carry over anything hashed from the rejected partial.
    EXPECT_EQ(point.hash.digest(), sha_of(Bytes(release.begin(), release.begin() + static_cast<std::ptrdiff_t>(c.offset))))
        << c.name;
  }
}

// The download as the files see it: resume, append the rest, sync, compare, stage.
Result<void> download_into(const StagedFiles& files, const Bytes& release) {
  // This has to come before the file is opened: it may delete the partial, and the append must
  // start at the offset it returns.
  ResumePoint point = resume_partial(files.partial, release.size());
  TALVEX_TRY(PartialFile file, PartialFile::open_append(files.partial));
  RangeDownload dl(sha_of(release), release.size(), point.offset, point.hash,
                   [&](std::span<const std::uint8_t> b) { return file.append(b); });
  while (!dl.complete()) {
    const auto r = dl.next_request();
    const Bytes data(release.begin() + static_cast<std::ptrdiff_t>(r.offset),
                     release.begin() + static_cast<std::ptrdiff_t>(r.offset + r.len));
    // eof stays false even on the last chunk, because the byte count decides when the loop ends.
    const auto d = dl.on_outcome(update::UpdateResponse{update::UpdateResponse::Chunk{r.offset, data, false}});
    if (d.kind == RangeDecision::Kind::Fail) return fail(*d.error);
  }
  // Synced and closed before staging, so that the file which becomes the pending update is
  // complete on disk.
  TALVEX_CHECK(file.sync_and_close());
  // The digest spans the resumed bytes and the fetched ones, so damage in either part is found
  // here.
  return stage_download(files, dl.digest(), sha_of(release));
}

TEST_F(StagingDir, ResumeAndStage) {
  // The release has 3145745 bytes, of which 1500000 are already there. The remaining 1645745
  // exceed the largest range, so resuming and several requests are covered together.
  const Bytes release = release_bytes(3 * 1048576 + 17);
  write_bytes(files.partial, Bytes(release.begin(), release.begin() + 1500000));
  write_bytes(files.pending, {'o', 'l', 'd'});
  const auto staged = download_into(files, release);
  ASSERT_TRUE(staged) << staged.error().full();
  EXPECT_EQ(read_bytes(files.pending), release);
  EXPECT_FALSE(fs::exists(files.partial));
}

TEST_F(StagingDir, ResumedWrongBytesAreFoundAtTheEnd) {
  const Bytes release = release_bytes(2 * 1048576);
  Bytes wrong(release.begin(), release.begin() + 700000);
  // The length is still plausible, so the partial is resumed without complaint and only the final
  // digest reveals the flipped byte.
  wrong[123] ^= 0xFF;
  write_bytes(files.partial, wrong);
  write_bytes(files.pending, {'o', 'l', 'd'});
  const auto staged = download_into(files, release);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().full(), "binary hash mismatch after chunked download");
  // The partial must go, or each later attempt would resume the same wrong bytes and fail again.
  // The older pending file stays as it was.
  EXPECT_FALSE(fs::exists(files.partial));
  EXPECT_EQ(read_bytes(files.pending), (Bytes{'o', 'l', 'd'}));
  // The next attempt starts from 0 and succeeds.
  ASSERT_TRUE(download_into(files, release));
  EXPECT_EQ(read_bytes(files.pending), release);
}

TEST_F(StagingDir, PartialFileAppendsAndNeverTruncates) {
  write_bytes(files.partial, {1, 2});
  {
    auto f = PartialFile::open_append(files.partial);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->append(Bytes{3, 4}));
    ASSERT_TRUE(f->sync_and_close());
  }
  EXPECT_EQ(read_bytes(files.partial), (Bytes{1, 2, 3, 4}));
  const auto no_dir = PartialFile::open_append(dir / "missing" / "p");
  ASSERT_FALSE(no_dir);
  // message() holds just the outermost text, without the cause that the lock test sees through
  // full().
  EXPECT_EQ(no_dir.error().message(), "open " + (dir / "missing" / "p").string());
}

// An update staged by an earlier run, as the next start finds it: offered again only while
// the swap helper would install it and it is newer than this build; otherwise removed.
TEST_F(StagingDir, AStagedUpdateIsOfferedAgainOnlyWhileItVerifies) {
  const std::int64_t now = 1'800'000'000;
  const Bytes release = release_bytes(70000);
  // Digest and size are taken from the given bytes, so the manifest matches that binary until a
  // case changes one of them.
  const auto body_for = [&](const Bytes& binary) {
    update::ManifestBody body;
    body.spec_version = 2;
    body.manifest_seq = 12;
    body.version = "0.2.14";
    body.sha256 = sha_of(binary);
    body.built_at = now - 60;
    body.expires_at = now + 3600;
    body.binary_size = binary.size();
    body.target_triple = "x86_64-unknown-linux-gnu";
    body.channel = "stable";
    return body;
  };
  // The numbers select test signing keys. The cases show that signatures from 0 and 1 together are
  // accepted, while one from key 1 alone is refused.
  const auto write_manifest = [&](const update::ManifestBody& body, std::vector<std::size_t> keys) {
    write_bytes(files.manifest, update::encode_manifest_envelope(update::testing::signed_envelope(body, keys)));
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string own_version;
    bool offered;
    const char* why;  // in the note of a removal
    bool manifest_kept;
  };
  // Each row breaks one thing in an otherwise valid pair of files. The changed byte keeps the
  // length, so the hash has to catch it, while the shortened file fails on size, 69999 against
  // 70000. A failed check removes binary and manifest; an update that is merely no longer newer
  // loses the binary but keeps its manifest.
  const Case cases[] = {
      {"as staged", [] {}, "0.2.13", true, nullptr, true},
      {"one byte changed",
       [&] {
         Bytes tampered = release;
         tampered[100] ^= 1;
         write_bytes(files.pending, tampered);
       },
       "0.2.13", false, "hash_mismatch: expected sha256 ", false},
      {"cut short", [&] { write_bytes(files.pending, Bytes(release.begin(), release.end() - 1)); }, "0.2.13", false,
       "size 69999 != signed binary_size 70000", false},
      {"one signature", [&] { write_manifest(body_for(release), {1}); }, "0.2.13", false, "manifest_verify: ", false},
      {"expired",
       [&] {
         auto body = body_for(release);
         body.expires_at = now - 1;
         write_manifest(body, {0, 1});
       },
       "0.2.13", false, "manifest_stale: ", false},
      {"no manifest", [&] { fs::remove(files.manifest); }, "0.2.13", false, "manifest_read: ", false},
      {"already running", [] {}, "0.2.14", false, "version 0.2.14 is not newer than the running 0.2.14", true},
  };
  for (const auto& c : cases) {
    // Both files are written anew because the check deletes or a case alters them; `arrange` then
    // spoils the valid state, so it must run last.
    write_bytes(files.pending, release);
    write_manifest(body_for(release), {0, 1});
    c.arrange();
    // Recorded before the check, since one case has already removed the manifest and it cannot be
    // expected to come back.
    const bool had_manifest = fs::exists(files.manifest);
    const StagedRecheck found = recheck_staged_update(files, c.own_version, now);
    EXPECT_EQ(found.version.has_value(), c.offered) << c.name;
    // ASSERT, because the lines below index the first note.
    ASSERT_EQ(found.notes.size(), 1u) << c.name;
    EXPECT_EQ(fs::exists(files.pending), c.offered) << c.name;
    EXPECT_EQ(fs::exists(files.manifest), had_manifest && c.manifest_kept) << c.name;
    if (c.offered) {
      EXPECT_EQ(*found.version, "0.2.14");
      EXPECT_EQ(read_bytes(files.pending), release) << "nothing is fetched or rewritten";
    } else {
      EXPECT_EQ(found.notes[0].level, NoteLevel::Warn) << c.name;
      // Built only in this branch, as `why` is null for the offered case and must not be appended
      // to a string.
      const std::string removed = "removed the staged update " + files.pending.string() + ": " + c.why;
      // Only the beginning is compared, because the rows give just the start of the reason.
      EXPECT_EQ(found.notes[0].text.substr(0, removed.size()), removed) << c.name;
    }
  }
  // The last case kept its manifest, so this is a manifest without a binary: nothing is offered
  // and nothing is reported.
  fs::remove(files.pending);
  const StagedRecheck nothing = recheck_staged_update(files, "0.2.13", now);
  EXPECT_FALSE(nothing.version);
  EXPECT_TRUE(nothing.notes.empty());
}

}  // namespace
}  // namespace talvex::update_client
