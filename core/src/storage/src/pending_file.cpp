/*
 * Keeps byte records in one file whose room on the disk is taken in advance, so that later appends
 * go into space already held. The header carries a random generation, which keys each record's
 * checksum, and an order number that grows with each generation. Opening checks the header and
 * walks the records up to the first that does not pass; append then writes at that end, and sync
 * puts the writes on the disk. Clearing writes a new header rather than wiping the records, since
 * the new key no longer matches them.
 */
#include "talvex/storage/pending_file.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "log.hpp"
#include "sodium_ready.hpp"
#include "talvex/try.hpp"

namespace talvex::storage {
namespace {

// Serves twice: as the first 16 bytes of the file, and as the SipHash key for the header's own
// fields, which must be checked before the generation can be relied on as a key.
constexpr std::array<std::uint8_t, 16> kMagic{'T', 'a', 'l', 'v', 'e', 'x', ' ', 'p', 'e', 'n', 'd', 'i', 'n', 'g', 0, 1};
using Sum = std::array<std::uint8_t, crypto_shorthash_BYTES>;
// The fixed offsets rest on these sizes: a 16-byte generation is used as a key as it is, and each
// sum fills 8 bytes.
static_assert(crypto_shorthash_KEYBYTES == 16 && crypto_shorthash_BYTES == 8);

Sum siphash(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, 16>& key) {
  Sum out{};
  crypto_shorthash(out.data(), bytes.data(), bytes.size(), key.data());
  return out;
}

// A record's checksum covers its length and its bytes.
Sum record_sum(std::span<const std::uint8_t, 4> length, std::span<const std::uint8_t> bytes,
               const std::array<std::uint8_t, 16>& generation) {
  // The hash takes one contiguous run of bytes, so both parts are copied together. With the length
  // covered, a changed length fails the check as changed bytes do.
  std::vector<std::uint8_t> covered(length.begin(), length.end());
  covered.insert(covered.end(), bytes.begin(), bytes.end());
  return siphash(covered, generation);
}

// The order's bytes, and their SipHash with the generation's.
std::array<std::uint8_t, 16> order_bytes(std::uint64_t order, const std::array<std::uint8_t, 16>& generation) {
  std::array<std::uint8_t, 16> out{};
  // Lowest byte first, whatever the machine's own byte order: 258 becomes 2, 1 and six zeros.
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(order >> (8 * i));
  // 16 bytes of generation, then 8 of order. An order left over from another generation therefore
  // fails its check.
  std::array<std::uint8_t, 24> covered{};
  std::copy(generation.begin(), generation.end(), covered.begin());
  std::copy(out.begin(), out.begin() + 8, covered.begin() + 16);
  const Sum sum = siphash(covered, kMagic);
  std::copy(sum.begin(), sum.end(), out.begin() + 8);
  return out;
}

// The order the header at `header` tells; 0 where it tells none.
std::uint64_t order_of(std::span<const std::uint8_t, 56> header, const std::array<std::uint8_t, 16>& generation) {
  std::uint64_t order = 0;
  for (int i = 0; i < 8; ++i) order |= std::uint64_t{header[static_cast<std::size_t>(40 + i)]} << (8 * i);
  const auto told = order_bytes(order, generation);
  // Comparing all 16 bytes checks the sum, as the first 8 were just rebuilt from the header
  // itself.
  return std::equal(told.begin(), told.end(), header.begin() + 40) ? order : 0;
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// pwrite may take fewer bytes than asked, so the loop goes on from where it stopped. A signal only
// repeats the call; a write of 0 bytes counts as failure, or the loop might never end.
bool write_all_at(int fd, std::span<const std::uint8_t> bytes, std::size_t at) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// False also when the file ends before the span is full; the span may then be partly overwritten.
bool read_all_at(int fd, std::span<std::uint8_t> bytes, std::size_t at) {
  while (!bytes.empty()) {
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// On a copy-on-write file system (btrfs) every overwrite would take new room: this file's blocks
// are written in place instead. Only an empty file takes the flag; elsewhere the call fails
// harmlessly.
void write_in_place(int fd) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return;
  flags |= FS_NOCOW_FL;
  (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
}

// Bytes the file holds on the disk, as far as its size goes.
std::size_t held_bytes(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  // A sparse file can have a size larger than its blocks: 1048576 bytes of size with 8 blocks
  // count as 4096.
  return static_cast<std::size_t>(std::min<std::int64_t>(st.st_size, std::int64_t{st.st_blocks} * 512));
}

// A new file's name in its folder survives a power cut.
void sync_folder(const std::filesystem::path& file) {
  // A bare file name has an empty parent path, which stands for the current folder.
  const int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  (void)::fsync(dir);
  ::close(dir);
}

}  // namespace

// A file with a valid header keeps its generation and records; `above` matters only when a new
// generation is begun. A record that fails its check does not make this fail: the records before
// it are kept.
Result<PendingFile> PendingFile::open(const std::filesystem::path& path, std::size_t room, std::uint64_t above) {
  sodium_ready();
  // O_NOFOLLOW makes the open fail where the last part of the path is a symlink.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno_text("open " + path.string()));
  // From here the object owns the descriptor, so each early return below closes it.
  PendingFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_text("look at " + path.string()));
  if (!S_ISREG(st.st_mode)) return fail(path.string() + " is not a file");
  // A file of mode 0644 becomes 0600. A failed change is not an error.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) (void)::fchmod(fd, st.st_mode & 0700);
  // Taken from the size before posix_fallocate, which makes an empty file grow.
  const bool made = st.st_size == 0;
  if (made) write_in_place(fd);
  // Cheap where the room is taken already; a disk that cannot take it leaves what it holds.
  if (const int e = ::posix_fallocate(fd, 0, static_cast<off_t>(room)); e == 0) {
    // A file already larger than `room` is used to its full size, so records beyond a smaller
    // `room` are still found.
    file.room_ = std::max<std::size_t>(room, static_cast<std::size_t>(st.st_size));
    // The room taken now is still there after a power cut.
    if (static_cast<std::size_t>(st.st_size) < room) (void)::fsync(fd);
  } else {
    storage_log()->warn("take {} bytes on the disk for {}: {}", room, path.string(), std::strerror(e));
    file.room_ = held_bytes(fd);
  }
  if (made) sync_folder(path);
  // The least that is of use: the header and one record of a single byte.
  if (file.room_ < kPendingHeaderBytes + kPendingRecordOverhead + 1) {
    return fail("no room on the disk for " + path.string());
  }
  std::array<std::uint8_t, 56> header{};
  const bool read = read_all_at(fd, header, 0);
  const bool ours = read && std::equal(kMagic.begin(), kMagic.end(), header.begin());
  // Copied before it is checked, because the check needs it; start_generation replaces it where
  // the check fails.
  std::copy(header.begin() + 16, header.begin() + 32, file.generation_.begin());
  const Sum sum = siphash(file.generation_, kMagic);
  if (!ours || !std::equal(sum.begin(), sum.end(), header.begin() + 32)) {
    // Zeros are a file made and not yet begun; anything else was written by something else.
    if (const std::size_t dropped = made ? 0 : file.written_from(0); dropped > 0) {
      storage_log()->warn("{} has a header this build does not know: begun anew, its {} bytes dropped",
                          path.string(), dropped);
    }
    if (auto started = file.start_generation(above); !started) return fail(std::move(started.error()));
    return file;
  }
  // A failed order check gives 0 but keeps the records, as their checksums do not depend on the
  // order.
  file.order_ = order_of(header, file.generation_);
  while (auto record = file.record_at(file.end_)) {
    file.end_ += kPendingRecordOverhead + record->size();
    ++file.records_;
  }
  std::array<std::uint8_t, 4> length{};
  // An ordinary end is a zero length, or too little room for one. Other bytes here belong to a
  // record that did not pass.
  const bool ended = file.end_ + length.size() > file.room_ || !read_all_at(fd, length, file.end_) ||
                     std::all_of(length.begin(), length.end(), [](std::uint8_t b) { return b == 0; });
  if (const std::size_t dropped = ended ? 0 : file.written_from(file.end_); dropped > 0) {
    storage_log()->warn("{}: the record at byte {} fails its check: it and all after it dropped, {} bytes; "
                        "{} record(s) before it kept",
                        path.string(), file.end_, dropped, file.records_);
    // Said once: the records end here from now on.
    length.fill(0);
    // Only the length is overwritten. The next open finds a zero there and takes it for an
    // ordinary end.
    if (write_all_at(fd, length, file.end_)) (void)::fdatasync(fd);
  }
  return file;
}

// The source is left with descriptor -1, so its destructor closes nothing and its fits() refuses
// every record.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), room_(other.room_), end_(other.end_), records_(other.records_),
      generation_(other.generation_), order_(other.order_) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  // Without this check, assigning an object to itself would close its own descriptor.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    room_ = other.room_;
    end_ = other.end_;
    records_ = other.records_;
    generation_ = other.generation_;
    order_ = other.order_;
  }
  return *this;
}

PendingFile::~PendingFile() { close(); }

void PendingFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Reads from the disk again and checks each sum anew, stepping by the sizes found. One record that
// no longer passes fails the whole read rather than giving a shorter list.
Result<std::vector<std::vector<std::uint8_t>>> PendingFile::read() const {
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(records_);
  std::size_t at = kPendingHeaderBytes;
  for (std::size_t i = 0; i < records_; ++i) {
    auto record = record_at(at);
    if (!record) return fail("read the pending changes: a record is gone");
    at += kPendingRecordOverhead + record->size();
    out.push_back(std::move(*record));
  }
  return out;
}

bool PendingFile::fits(std::size_t bytes) const {
  // Zero bytes are refused because a zero length marks the end, and the upper limit is what the
  // 4-byte length can hold. A record may fill the room exactly, with no end mark after it.
  return fd_ >= 0 && bytes > 0 && bytes <= UINT32_MAX && end_ + kPendingRecordOverhead + bytes <= room_;
}

// Success means written, not yet synced; call sync() before relying on the record after a power
// cut.
Result<void> PendingFile::append(std::span<const std::uint8_t> record) {
  if (!fits(record.size())) return fail("no room left for the pending changes");
  // The record, then a zero length that ends the records after it, where there is room.
  const std::size_t after = kPendingRecordOverhead + record.size();
  // The vector starts as zeros, so its tail is the end mark. With 102 bytes left and a record
  // taking 100 with its overhead, only 2 zeros follow, and record_at stops there for lack of room.
  std::vector<std::uint8_t> bytes(std::min(after + 4, room_ - end_));
  const auto n = static_cast<std::uint32_t>(record.size());
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  const Sum sum = record_sum(std::span<const std::uint8_t, 4>(bytes.data(), 4), record, generation_);
  std::copy(sum.begin(), sum.end(), bytes.begin() + 4);
  std::copy(record.begin(), record.end(), bytes.begin() + kPendingRecordOverhead);
  // On failure end_ stays put, so the next append writes over whatever part got through.
  if (!write_all_at(fd_, bytes, end_)) return fail(errno_text("write a pending change"));
  end_ += after;
  ++records_;
  return {};
}

Result<void> PendingFile::sync() {
  if (::fdatasync(fd_) != 0) return fail(errno_text("sync the pending changes"));
  return {};
}

Result<void> PendingFile::clear(std::uint64_t above) { return start_generation(above); }

Result<void> PendingFile::start_generation(std::uint64_t above) {
  std::array<std::uint8_t, 16> generation{};
  // New key, so records of the last generation still lying further on do not pass as records of
  // this one.
  randombytes_buf(generation.data(), generation.size());
  // Higher than both: with order_ at 7 and `above` at 9 the new order is 10.
  const std::uint64_t order = std::max(order_, above) + 1;
  // The header, then a zero length: the records of the generation before are not read as
  // records that fail their check.
  std::array<std::uint8_t, kPendingHeaderBytes + 4> header{};
  std::copy(kMagic.begin(), kMagic.end(), header.begin());
  std::copy(generation.begin(), generation.end(), header.begin() + 16);
  const Sum sum = siphash(generation, kMagic);
  std::copy(sum.begin(), sum.end(), header.begin() + 32);
  const auto told = order_bytes(order, generation);
  std::copy(told.begin(), told.end(), header.begin() + 40);
  if (!write_all_at(fd_, header, 0)) return fail(errno_text("write the pending changes' header"));
  // Written, if not yet synced: what is read from now on.
  generation_ = generation;
  order_ = order;
  end_ = kPendingHeaderBytes;
  records_ = 0;
  return sync();
}

// Gives nothing for an end mark, a lack of room, a failed read and a failed checksum alike; open
// tells an end from damage by looking at the length itself.
std::optional<std::vector<std::uint8_t>> PendingFile::record_at(std::size_t offset) const {
  // At least one byte must fit after the overhead. This also keeps the subtraction below from
  // wrapping around.
  if (offset + kPendingRecordOverhead >= room_) return std::nullopt;
  std::array<std::uint8_t, kPendingRecordOverhead> head{};
  if (!read_all_at(fd_, head, offset)) return std::nullopt;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= std::uint32_t{head[static_cast<std::size_t>(i)]} << (8 * i);
  // The length is not yet checked by its sum, so it is held to the room left before memory is
  // taken for it.
  if (n == 0 || n > room_ - offset - kPendingRecordOverhead) return std::nullopt;
  std::vector<std::uint8_t> record(n);
  if (!read_all_at(fd_, record, offset + kPendingRecordOverhead)) return std::nullopt;
  const Sum sum = record_sum(std::span<const std::uint8_t, 4>(head.data(), 4), record, generation_);
  if (!std::equal(sum.begin(), sum.end(), head.begin() + 4)) return std::nullopt;
  return record;
}

// Counts the bytes up to the last one that is not zero: 5, 0, 7, 0, 0 gives 3. All zeros, no room
// and a failed read give 0.
std::size_t PendingFile::written_from(std::size_t offset) const {
  std::vector<std::uint8_t> rest(room_ > offset ? room_ - offset : 0);
  if (rest.empty() || !read_all_at(fd_, rest, offset)) return 0;
  const auto last = std::find_if(rest.rbegin(), rest.rend(), [](std::uint8_t b) { return b != 0; });
  return static_cast<std::size_t>(rest.rend() - last);
}

}  // namespace talvex::storage
