// The main of a Qt Quick Test program: the QML test cases named on the command line (-input)
// run against a recording AppState.
#include <QtQuickTest>

#include "quick_test_setup.hpp"

int main(int argc, char** argv) {
  talvex::ui::testing::QuickTestSetup setup;
  return quick_test_main_with_setup(argc, argv, TALVEX_QML_TEST_NAME, nullptr, &setup);
}
