// The namespace harness skips only where the machine cannot host namespaces; where it can, a
// step of setting them up that fails is an error of its own, not "not available".
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "talvex/testing/netns.hpp"

namespace talvex::testing {
namespace {

// A namespace by the name the harness is about to take, while it lives.
class TakenName {
 public:
  explicit TakenName(std::string name) : name_(std::move(name)) { made_ = sh("ip netns add " + name_).has_value(); }
  ~TakenName() {
    if (made_) (void)sh("ip netns del " + name_);
  }
  TakenName(const TakenName&) = delete;
  TakenName& operator=(const TakenName&) = delete;
  bool made() const { return made_; }

 private:
  std::string name_;
  bool made_ = false;
};

TEST(NamespaceHarness, AFailingStepIsAnErrorWhereNamespacesWork) {
  if (auto why = Namespaces::unavailable()) GTEST_SKIP() << "network namespaces not available: " << *why;
  for (const char* taken : {"a", "r"}) {
    SCOPED_TRACE(taken);
    TakenName collision("tvx-" + std::to_string(getpid()) + "-" + taken);
    ASSERT_TRUE(collision.made());
    Namespaces ns;
    auto made = ns.create();
    ASSERT_FALSE(made) << "set up over a namespace of the same name";
    EXPECT_NE(made.error().full().find("ip netns add tvx-"), std::string::npos) << made.error().full();
    EXPECT_FALSE(Namespaces::unavailable().has_value()) << "the machine still hosts namespaces";
  }
  // Once the names are free again, the same set-up works.
  Namespaces ns;
  auto made = ns.create(true);
  EXPECT_TRUE(made) << made.error().full();
}

}  // namespace
}  // namespace talvex::testing
