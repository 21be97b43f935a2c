// One application object for every test of this program; no network beyond loopback.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <memory>

namespace {

// Sets the environment variables before it builds the application, since Qt picks its platform
// plugin while that object is constructed.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Overwrite 0 keeps a platform the caller already chose.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TALVEX_RELAY", "http://127.0.0.1:9", 1);
    unsetenv("TALVEX_RELEASE_PEER");
    unsetenv("TALVEX_UI_DEBUG");
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  // Members, because QGuiApplication refers to argc and argv for its whole life.
  int argc_ = 1;
  char name_[16] = "actions_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
