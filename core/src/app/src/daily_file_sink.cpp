#include "talvex/app/daily_file_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "talvex/app/logging.hpp"

namespace talvex::app {

namespace fs = std::filesystem;

// Lines beyond this many waiting for the writer are dropped rather than block the caller.
constexpr std::size_t kQueueCapacity = 16384;
// Kept free below the limit for the line that says the file is full.
constexpr std::size_t kNoteRoom = 256;

DailyFileSink::DailyFileSink(fs::path dir, std::size_t day_limit) : dir_(std::move(dir)), day_limit_(day_limit) {}

DailyFileSink::~DailyFileSink() {
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (file_ != nullptr) std::fclose(file_);
}

bool DailyFileSink::start(std::string& error) {
  if (!open_for(log_file_name(std::chrono::system_clock::now()), error)) return false;
  writer_ = std::thread([this] { write_loop(); });
  return true;
}

void DailyFileSink::wait_idle() {
  std::unique_lock lock(queue_mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

// Under the base sink's mutex: one caller at a time counts the day's bytes.
void DailyFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  std::string name = log_file_name(msg.time);
  if (name != counted_name_) {
    std::error_code ec;
    const auto size = fs::file_size(dir_ / name, ec);
    counted_bytes_ = ec ? 0 : static_cast<std::size_t>(size);
    counted_name_ = name;
  }
  if (counted_bytes_ >= day_limit_) return;
  spdlog::memory_buf_t buf;
  formatter_->format(msg, buf);
  const bool fits = counted_bytes_ + buf.size() + kNoteRoom <= day_limit_;
  if (!fits) {
    buf.clear();
    const std::string text = "this log file has reached its limit of " + std::to_string(day_limit_) +
                             " bytes; nothing more is written to it until the next day (UTC)";
    formatter_->format(spdlog::details::log_msg(msg.time, {}, "talvex_core", spdlog::level::warn, text), buf);
  }
  {
    std::lock_guard lock(queue_mutex_);
    if (queue_.size() >= kQueueCapacity) return;
    queue_.push_back({std::move(name), std::string(buf.data(), buf.size())});
  }
  counted_bytes_ = fits ? counted_bytes_ + buf.size() : day_limit_;
  wake_.notify_one();
}

bool DailyFileSink::open_for(const std::string& name, std::string& error) {
  const fs::path path = dir_ / name;
  // Only the owner may read it, as every other file of the data directory; a file left
  // readable by an older build is made private as well.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  std::FILE* f = fd < 0 || ::fchmod(fd, 0600) != 0 ? nullptr : ::fdopen(fd, "a");
  if (f == nullptr) {
    error = path.string() + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (file_ != nullptr) std::fclose(file_);
  file_ = f;
  name_ = name;
  return true;
}

void DailyFileSink::write_loop() {
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty() && stopping_) return;
    std::deque<Line> batch;
    batch.swap(queue_);
    writing_ = true;
    lock.unlock();
    for (const auto& line : batch) {
      std::string ignored;
      if (line.name != name_ && !open_for(line.name, ignored)) continue;
      if (file_ != nullptr) std::fwrite(line.text.data(), 1, line.text.size(), file_);
    }
    if (file_ != nullptr) std::fflush(file_);
    lock.lock();
    writing_ = false;
    idle_.notify_all();
  }
}

}  // namespace talvex::app
