/*
 * Keeps changes that cannot be written to the store in files until they can be. Records go to a
 * file beside the store first, and to one in the runtime folder once that refuses. Each file has a
 * generation and an order number, and settings in the store note how many of its records are
 * already written and the highest order taken. Opening compares files with these marks to drop
 * outdated ones; untaken() then yields what must still be applied. marks_with, save_pending_marks
 * and taken carry progress forward, and clear ends both files.
 */
#include "talvex/storage/pending_changes.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "log.hpp"
#include "sodium_ready.hpp"
#include "talvex/storage/settings.hpp"
#include "talvex/try.hpp"

namespace talvex::storage {
namespace {

// Index of a place in the per-place arrays: marks, taken orders, unsynced flags and opened counts.
std::size_t slot(PendingPlace place) { return place == PendingPlace::store ? 0 : 1; }

std::string mark_key(PendingPlace place) {
  return place == PendingPlace::store ? "pending_taken:store" : "pending_taken:runtime";
}

std::string order_key(PendingPlace place) {
  return place == PendingPlace::store ? "pending_order:store" : "pending_order:runtime";
}

std::string hex(std::span<const std::uint8_t> bytes) {
  // sodium_bin2hex also writes a terminating zero, so 16 bytes need 33 characters, of which the
  // last is then removed.
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
  out.pop_back();
  return out;
}

// "<generation in hex> <taken>"; none for anything else.
std::optional<PendingMark> parse_mark(PendingPlace place, const std::string& value) {
  PendingMark mark{place};
  const auto space = value.find(' ');
  // The space must come right after two hex digits per generation byte; a missing space fails this
  // test as well.
  if (space != mark.generation.size() * 2) return std::nullopt;
  std::size_t decoded = 0;
  if (sodium_hex2bin(mark.generation.data(), mark.generation.size(), value.data(), space, nullptr, &decoded,
                     nullptr) != 0 ||
      decoded != mark.generation.size()) {
    return std::nullopt;
  }
  const auto taken = parse_decimal_u32(std::string_view(value).substr(space + 1));
  if (!taken) return std::nullopt;
  mark.taken = *taken;
  return mark;
}

// The runtime folder's file of the store at `store_file`: named by its path, so that stores in
// other folders have files of their own.
std::filesystem::path runtime_file_of(const std::filesystem::path& folder, const std::filesystem::path& store_file) {
  // libsodium must be initialised before the hash below is used.
  sodium_ready();
  std::error_code ec;
  // The canonical path gives one store the same file name however its path is spelled. The hash
  // makes 32 hex digits of it, whatever its length.
  auto where = std::filesystem::weakly_canonical(store_file, ec);
  if (ec) where = std::filesystem::absolute(store_file, ec);
  const std::string text = where.string();
  std::array<std::uint8_t, 16> name{};
  crypto_generichash(name.data(), name.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     nullptr, 0);
  return folder / ("talvex-pending-" + hex(name));
}

// Room for the file at `file`: `wanted`, or what it holds and what its folder has free, less an
// eighth of that left to the folder's other files; `wanted` where the folder tells no size.
std::size_t room_for(const std::filesystem::path& file, std::size_t wanted) {
  // Example with 4096-byte blocks: 800 free blocks less an eighth leave 700, so a new file gets
  // 2867200 bytes when 4 MiB are wanted. What an existing file holds is added, since that space is
  // already its own.
  struct statvfs fs {};
  if (::statvfs(file.parent_path().c_str(), &fs) != 0 || fs.f_blocks == 0) return wanted;
  const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  const std::uint64_t free = std::uint64_t{fs.f_bavail} * unit;
  std::error_code ec;
  const std::uint64_t held = std::filesystem::exists(file, ec) ? std::filesystem::file_size(file, ec) : 0;
  const std::uint64_t room = (ec ? 0 : held) + (free - free / 8) / unit * unit;
  return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, room));
}

}  // namespace

// Accepts the folder only if the path is absolute and it is a directory owned by the effective
// user and closed to everyone else: mode 0700 passes, 0750 does not.
std::optional<std::filesystem::path> runtime_folder() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir == nullptr || dir[0] != '/') return std::nullopt;
  struct stat st {};
  if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return std::nullopt;
  }
  return std::filesystem::path(dir);
}

// Writes each mark in the form parse_mark reads back. The object's own marks are not touched;
// taken() does that.
Result<void> save_pending_marks(Connection& db, std::span<const PendingMark> marks) {
  for (const auto& mark : marks) {
    TALVEX_CHECK(set_setting(db, mark_key(mark.place), hex(mark.generation) + " " + std::to_string(mark.taken)));
    // A generation an earlier build began tells no order: the highest taken stays.
    if (mark.order > 0) {
      TALVEX_CHECK(set_setting(db, order_key(mark.place), std::to_string(mark.order)));
    }
  }
  return {};
}

// The marks must be read first, since both opening a file and judging it outdated rest on them. A
// file that cannot be opened is logged and left out, so the result may have no file at all.
PendingChanges PendingChanges::open(Connection& db, const std::filesystem::path& store_file,
                                    std::optional<std::filesystem::path> runtime, std::size_t room) {
  PendingChanges changes(store_file.string() + "-pending",
                         runtime ? runtime_file_of(*runtime, store_file) : std::filesystem::path(), room);
  changes.read_marks(db);
  if (auto opened = PendingFile::open(changes.beside_, room, changes.taken_order_[slot(PendingPlace::store)])) {
    changes.store_.emplace(std::move(*opened));
  } else {
    storage_log()->error("no file beside the store for the changes that wait while writes fail: {}",
                         opened.error().full());
  }
  // Only an earlier run's is opened now: one is made when the store's file refuses a record.
  std::error_code ec;
  if (!changes.runtime_file_.empty() && std::filesystem::exists(changes.runtime_file_, ec) && changes.open_runtime() &&
      changes.runtime_->records() == 0) {
    // Made and not written: it holds nothing.
    (void)changes.remove_runtime();
  }
  for (const auto place : {PendingPlace::store, PendingPlace::runtime}) {
    if (changes.older(place)) changes.drop_older(place);
    // Counted after outdated files are dropped. The number separates an earlier run's records from
    // those appended later, which opened_records must not return.
    if (const auto* f = changes.file(place)) changes.opened_with_[slot(place)] = f->records();
  }
  return changes;
}

// A setting that is absent or does not parse leaves the field as it was. If either read fails, the
// place is skipped as a whole.
void PendingChanges::read_marks(Connection& db) {
  for (const auto place : {PendingPlace::store, PendingPlace::runtime}) {
    auto mark = get_setting(db, mark_key(place));
    auto order = get_setting(db, order_key(place));
    if (!mark || !order) {
      storage_log()->error("read which kept changes the store holds: {}", (!mark ? mark : order).error().full());
      continue;
    }
    if (const auto parsed = *mark ? parse_mark(place, **mark) : std::nullopt) marks_[slot(place)] = *parsed;
    if (const auto parsed = *order ? parse_decimal_u64(**order) : std::nullopt) taken_order_[slot(place)] = *parsed;
  }
}

// True when the store has already taken this order or a higher one from another generation. With 5
// as the last order taken, a file of order 4 is outdated; one of order 5 with the marked
// generation is not, as its taken count still applies. Order 0 tells nothing and is never judged
// outdated.
bool PendingChanges::older(PendingPlace place) const {
  const auto* f = file(place);
  return f && f->order() != 0 && f->order() <= taken_order_[slot(place)] &&
         f->generation() != marks_[slot(place)].generation;
}

void PendingChanges::drop_older(PendingPlace place) {
  const auto* f = file(place);
  const auto& where = place == PendingPlace::store ? beside_ : runtime_file_;
  if (f->records() > 0) {
    storage_log()->warn("{} holds {} kept change(s) of a spell of failed writes the store has written since "
                        "(generation {}, the store's last {}): none applied, begun anew",
                        where.string(), f->records(), f->order(), taken_order_[slot(place)]);
  }
  if (place == PendingPlace::runtime) {
    // If the file cannot be removed, forgetting its path as well keeps append from opening it
    // again.
    if (auto removed = remove_runtime(); !removed) {
      storage_log()->error("{}; no runtime folder's file from now on", removed.error().full());
      runtime_.reset();
      runtime_file_.clear();
    }
    return;
  }
  // No record may go after them: their mark would name a generation older than the store's.
  if (auto cleared = store_->clear(taken_order_[slot(place)]); !cleared) {
    storage_log()->error("begin {} anew: {}; the file is left alone", where.string(), cleared.error().full());
    store_.reset();
  }
}

// Null when the place has no open file; callers must check.
PendingFile* PendingChanges::file(PendingPlace place) {
  auto& f = place == PendingPlace::store ? store_ : runtime_;
  return f ? &*f : nullptr;
}

const PendingFile* PendingChanges::file(PendingPlace place) const {
  const auto& f = place == PendingPlace::store ? store_ : runtime_;
  return f ? &*f : nullptr;
}

// A count belongs to one generation. For a file of any other generation it is 0, so none of its
// records is taken for written.
std::uint32_t PendingChanges::taken_of(PendingPlace place) const {
  const auto* f = file(place);
  const auto& mark = marks_[slot(place)];
  return f && f->generation() == mark.generation ? mark.taken : 0;
}

bool PendingChanges::open_runtime() {
  std::error_code ec;
  // Checked before opening, which may create the file: after a failure only a file that was not
  // there before is deleted.
  const bool there = std::filesystem::exists(runtime_file_, ec);
  auto opened =
      PendingFile::open(runtime_file_, room_for(runtime_file_, room_), taken_order_[slot(PendingPlace::runtime)]);
  if (!opened) {
    storage_log()->error("no file in the runtime folder for the changes that wait while writes fail: {}",
                         opened.error().full());
    if (!there) (void)::unlink(runtime_file_.c_str());
    return false;
  }
  runtime_.emplace(std::move(*opened));
  return true;
}

Result<void> PendingChanges::remove_runtime() {
  // A file already gone counts as removed. On any other error the open file and its counters stay
  // as they were.
  if (::unlink(runtime_file_.c_str()) != 0 && errno != ENOENT) {
    return fail("remove " + runtime_file_.string() + ": " + std::strerror(errno));
  }
  runtime_.reset();
  unsynced_[slot(PendingPlace::runtime)] = false;
  opened_with_[slot(PendingPlace::runtime)] = 0;
  return {};
}

std::size_t PendingChanges::records() const {
  return (store_ ? store_->records() : 0) + (runtime_ ? runtime_->records() : 0);
}

// Tries the store's file, then the runtime folder's, and returns where the record landed. The spot
// is what marks_with later needs to count it as taken. Data reaches the disk for certain only with
// sync().
Result<PendingSpot> PendingChanges::append(std::span<const std::uint8_t> record) {
  std::string refused;  // why the store's file refused it, when the runtime folder's is made for it
  // Once the runtime folder's file holds a record, every later one goes after it there.
  if (store_ && (!runtime_ || runtime_->records() == 0)) {
    // The count before the append is the zero-based index of the new record.
    const auto index = static_cast<std::uint32_t>(store_->records());
    auto appended = store_->append(record);
    if (appended) {
      unsynced_[slot(PendingPlace::store)] = true;
      return PendingSpot{PendingPlace::store, index};
    }
    if (runtime_file_.empty()) return fail(std::move(appended.error()));
    // Set only when no runtime file is open yet, so the warning below comes once on the switch and
    // not with every record.
    if (!runtime_) refused = appended.error().full();
  }
  if (runtime_file_.empty()) return fail("no file for the changes that wait while writes fail");
  if (!runtime_ && !open_runtime()) return fail("no file in the runtime folder for the changes that wait");
  const auto index = static_cast<std::uint32_t>(runtime_->records());
  if (auto appended = runtime_->append(record); !appended) {
    // Made for it, it holds nothing.
    if (runtime_->records() == 0) (void)remove_runtime();
    return fail(std::move(appended.error()));
  }
  unsynced_[slot(PendingPlace::runtime)] = true;
  if (!refused.empty()) {
    storage_log()->warn("the file beside the store refuses a change that waits ({}): kept in {}, which outlives the "
                        "program though not a restart of the computer",
                        refused, runtime_file_.string());
  }
  return PendingSpot{PendingPlace::runtime, index};
}

// Syncs the files appended to since the last call. A failure in one does not keep the other from
// being synced; if both fail, the second error is returned.
Result<void> PendingChanges::sync() {
  Result<void> out;
  for (const auto place : {PendingPlace::store, PendingPlace::runtime}) {
    auto* f = file(place);
    if (!f || !std::exchange(unsynced_[slot(place)], false)) continue;
    if (auto synced = f->sync(); !synced) out = std::move(synced);
  }
  return out;
}

// Empties both files once their changes are no longer needed. Each is tried even if the other
// fails, and those that were ended have their order noted as taken.
Result<void> PendingChanges::clear(Connection& db) {
  Result<void> out;
  std::vector<std::pair<PendingPlace, std::uint64_t>> ended;
  if (store_) {
    // Read before clearing, since the number of the generation being ended is needed afterwards.
    const auto order = store_->order();
    if (auto cleared = store_->clear(taken_order_[slot(PendingPlace::store)]); !cleared) {
      out = std::move(cleared);
    } else {
      ended.emplace_back(PendingPlace::store, order);
    }
    unsynced_[slot(PendingPlace::store)] = false;
    // When clearing failed and records remain, the count stays, so opened_records still returns
    // them.
    if (store_->records() == 0) opened_with_[slot(PendingPlace::store)] = 0;
  }
  if (runtime_) {
    const auto order = runtime_->order();
    if (auto removed = remove_runtime(); !removed) {
      out = std::move(removed);
    } else {
      ended.emplace_back(PendingPlace::runtime, order);
    }
  }
  // What a generation cleared held is written, or was dropped by a later change: a copy of it
  // put back applies nothing, its records marked or not (a friend's delete a removal dropped).
  // Unnoted, the files are cleared all the same: only such a copy would apply its unmarked rest.
  for (const auto& [place, order] : ended) {
    // Keeps the noted order from going down and skips files of order 0.
    if (order <= taken_order_[slot(place)]) continue;
    if (auto noted = set_setting(db, order_key(place), std::to_string(order)); !noted) {
      storage_log()->error("note the kept changes cleared as taken: {}", noted.error().full());
      continue;
    }
    taken_order_[slot(place)] = order;
  }
  return out;
}

// What an earlier run kept and the store does not yet hold, in the order it was kept.
Result<std::vector<PendingRecord>> PendingChanges::untaken() {
  TALVEX_TRY(auto records, opened_records());
  std::erase_if(records, [](const PendingRecord& r) { return r.held; });
  return records;
}

Result<std::vector<PendingRecord>> PendingChanges::opened_records() {
  std::vector<PendingRecord> out;
  for (const auto place : {PendingPlace::store, PendingPlace::runtime}) {
    auto* f = file(place);
    if (!f) continue;
    const auto taken = taken_of(place);
    TALVEX_TRY(auto records, f->read());
    if (taken > 0) {
      storage_log()->info("{} of the {} kept change(s) in {} are in the store already: left out",
                          std::min<std::size_t>(taken, records.size()), records.size(),
                          (place == PendingPlace::store ? beside_ : runtime_file_).string());
    }
    // With 5 records at opening and 3 taken, indexes 0 to 2 are returned as held and 3 and 4 as
    // not; a sixth, appended in this run, is left out.
    for (std::size_t i = 0; i < std::min(records.size(), opened_with_[slot(place)]); ++i) {
      out.push_back(PendingRecord{{place, static_cast<std::uint32_t>(i)}, std::move(records[i]), i < taken});
    }
  }
  return out;
}

// Works out the marks that writing these spots would bring, changing nothing here. They are meant
// to be stored with save_pending_marks and then passed to taken().
std::vector<PendingMark> PendingChanges::marks_with(std::span<const PendingSpot> spots) const {
  std::vector<PendingMark> out;
  for (const auto place : {PendingPlace::store, PendingPlace::runtime}) {
    const auto* f = file(place);
    if (!f) continue;
    // The writer writes kept records in their order: what comes before one it writes is written
    // or was dropped by a later change.
    std::uint32_t taken = taken_of(place);
    for (const auto& spot : spots) {
      // The count is one past the highest index: with 2 taken, spots 4 and 3 give 5.
      if (spot.place == place) taken = std::max(taken, spot.index + 1);
    }
    // No mark is returned for a file whose count would not grow.
    if (taken == taken_of(place)) continue;
    out.push_back(PendingMark{place, f->generation(), taken, f->order()});
  }
  return out;
}

// Brings the marks in memory in line with those stored; calling it for marks that were not saved
// would make records pass for written.
void PendingChanges::taken(std::span<const PendingMark> marks) {
  for (const auto& mark : marks) {
    marks_[slot(mark.place)] = mark;
    // The maximum keeps a mark of order 0 from lowering what is known, as save_pending_marks does
    // by skipping it.
    taken_order_[slot(mark.place)] = std::max(taken_order_[slot(mark.place)], mark.order);
  }
}

}  // namespace talvex::storage
