#pragma once
// The daily log file behind a queue: callers format and enqueue, one writer thread writes, a
// new file begins with the first line of a new UTC day, and a day's file stops at a size.
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <spdlog/sinks/base_sink.h>

namespace talvex::app {

class DailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // `day_limit`: bytes a day's file may reach; the line that would pass it says so instead, and
  // what comes after it that day is dropped.
  DailyFileSink(std::filesystem::path dir, std::size_t day_limit);
  ~DailyFileSink() override;

  // Opens today's file at once, so that a file that cannot be opened is known at start-up.
  bool start(std::string& error);
  // Returns once every queued line is written.
  void wait_idle();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}  // the writer flushes after every batch; callers never wait

 private:
  struct Line {
    std::string name;  // of the day's file
    std::string text;
  };

  bool open_for(const std::string& name, std::string& error);
  void write_loop();

  const std::filesystem::path dir_;
  const std::size_t day_limit_;
  std::string counted_name_;       // the day's file counted_bytes_ measures
  std::size_t counted_bytes_ = 0;  // written or queued to it
  std::FILE* file_ = nullptr;      // writer thread only, once started
  std::string name_;               // of the file open
  std::mutex queue_mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Line> queue_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace talvex::app
