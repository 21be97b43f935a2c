#pragma once
// The changes that wait while the store's writes fail, kept where a write still succeeds: in the
// pending file beside the store (pending_file.hpp) and, once that one refuses a record, in a
// second one in the user's runtime folder ($XDG_RUNTIME_DIR), which outlives the program though
// not a restart of the computer. A btrfs quota group refuses even a write in place into room
// taken in advance: it reserves room for every write before it lets it through. The runtime
// folder's file is there only while it holds a record: made when needed, with the room the
// folder has when that is less than a file's, and removed at the clearing; the records of both
// come back in their order, the store's file's first.
//
// The store notes in the transaction that takes kept records how many of each file it holds
// (rows of the settings table, keyed by the file's generation), so that records which outlive
// that commit (a kill before the clearing, a clearing refused) are not written over later changes,
// and the highest order of a generation it took there, or saw cleared: a file of that order or a
// lower one (a copy put back, of a spell since written) applies nothing, and is begun anew.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "talvex/error.hpp"
#include "talvex/storage/pending_file.hpp"
#include "talvex/storage/sqlite.hpp"

namespace talvex::storage {

enum class PendingPlace : std::uint8_t { store, runtime };

// Where a record lies: its file, and its place among the records of the file's generation.
struct PendingSpot {
  PendingPlace place = PendingPlace::store;
  std::uint32_t index = 0;
};

struct PendingRecord {
  PendingSpot spot;
  std::vector<std::uint8_t> bytes;
  bool held = false;  // the store holds it by its marks
};

// The store holds every record of `place`'s file of `generation` before `taken`.
struct PendingMark {
  PendingPlace place = PendingPlace::store;
  std::array<std::uint8_t, 16> generation{};
  std::uint32_t taken = 0;
  std::uint64_t order = 0;  // the generation's (pending_file.hpp)
};

// $XDG_RUNTIME_DIR when it is an absolute path to a folder of this user's that no one else may
// enter; none otherwise.
std::optional<std::filesystem::path> runtime_folder();

// Writes the marks into the store (inside the caller's transaction).
Result<void> save_pending_marks(Connection& db, std::span<const PendingMark> marks);

class PendingChanges {
 public:
  // The file beside `store_file` (its name with "-pending"), and the one an earlier run left in
  // `runtime` for the same store; none there makes no second copy. `db` is that store: its marks
  // are read now, and a file older than they say is begun anew, which the log says. A file that
  // cannot be had is said in the log and left out.
  static PendingChanges open(Connection& db, const std::filesystem::path& store_file,
                             std::optional<std::filesystem::path> runtime, std::size_t room = kPendingRoom);

  // Records in the files, whether the store holds them or not.
  std::size_t records() const;
  // Bytes one file takes.
  std::size_t room() const { return room_; }

  // After the others: in the store's file while the runtime folder's holds none, else in that one
  // (made now when needed). On the disk once sync() has returned.
  Result<PendingSpot> append(std::span<const std::uint8_t> record);
  Result<void> sync();
  // Every record goes: the runtime folder's file with them; `db`, the store, notes each
  // generation cleared as taken (or the log says it could not). Whatever is not cleared stays
  // marked as the store holds it.
  Result<void> clear(Connection& db);

  // The records that were in the files when they were opened, oldest first, each said held or
  // not by the marks the store held then, which are the caller's from now on.
  Result<std::vector<PendingRecord>> opened_records();
  // Of those, the ones the store does not hold.
  Result<std::vector<PendingRecord>> untaken();
  // The marks once the records at `spots` are in the store too: those that move.
  std::vector<PendingMark> marks_with(std::span<const PendingSpot> spots) const;
  // What marks_with() gave, once it is committed.
  void taken(std::span<const PendingMark> marks);

 private:
  PendingChanges(std::filesystem::path beside, std::filesystem::path runtime_file, std::size_t room)
      : beside_(std::move(beside)), runtime_file_(std::move(runtime_file)), room_(room) {}
  PendingFile* file(PendingPlace place);
  const PendingFile* file(PendingPlace place) const;
  // The marked count of `place` that holds for its file as it is now.
  std::uint32_t taken_of(PendingPlace place) const;
  void read_marks(Connection& db);
  // A file of a generation at or below the highest the store took there, which is not the one
  // its mark names: a spell of failed writes that is written, and later changes with it.
  bool older(PendingPlace place) const;
  // Begins anew what `older` says of, with a line in the log.
  void drop_older(PendingPlace place);
  bool open_runtime();
  Result<void> remove_runtime();

  std::filesystem::path beside_;
  std::optional<PendingFile> store_;
  std::optional<PendingFile> runtime_;
  std::filesystem::path runtime_file_;  // empty: no runtime folder
  std::size_t room_;
  std::array<PendingMark, 2> marks_{PendingMark{PendingPlace::store}, PendingMark{PendingPlace::runtime}};
  // Of each place: the highest order the store took; a generation begun there is ordered after it.
  std::array<std::uint64_t, 2> taken_order_{};
  std::array<bool, 2> unsynced_{};
  std::array<std::size_t, 2> opened_with_{};
};

}  // namespace talvex::storage
