// One application object for every test of this program, offscreen, with the program's fonts
// and style; no network beyond loopback.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <memory>

#include "talvex/ui/root_window.hpp"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_QUICK_BACKEND", "software", 0);
    // Nothing answers here; a test that needs a relay starts one and names it.
    setenv("TALVEX_RELAY", "http://127.0.0.1:9", 1);
    unsetenv("TALVEX_NAME_PEER");
    unsetenv("TALVEX_RELEASE_PEER");
    unsetenv("TALVEX_UI_DEBUG");
    unsetenv("TALVEX_FORCE_MOBILE");
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    talvex::ui::prepare_gui();
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[20] = "app_screens_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
