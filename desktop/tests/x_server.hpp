#pragma once
// A private X server for a whole test program, so that windows and the tray are real ones:
// install with ::testing::AddGlobalTestEnvironment. Without Xvfb the programs draw offscreen
// and `running()` is false.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "child_process.hpp"

namespace talvex::testing {

class XServer : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
    server_ = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    if (auto display = server_->read_line(std::chrono::seconds(20))) {
      ::setenv("DISPLAY", (":" + *display).c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      running_ = true;
    }
  }
  void TearDown() override {
    server_.reset();
    running_ = false;
  }
  static bool running() { return running_; }

 private:
  std::unique_ptr<Child> server_;
  static inline bool running_ = false;
};

}  // namespace talvex::testing
