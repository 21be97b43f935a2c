// The main of a Qt Quick Test program: the QML test cases named on the command line (-input)
// run against a recording AppState.
#include <QtQuickTest>

#include "quick_test_setup.hpp"

// The program's name, from its own generated file.
extern const char talvex_qml_test_name[];

int main(int argc, char** argv) {
  talvex::ui::testing::QuickTestSetup setup;
  return quick_test_main_with_setup(argc, argv, talvex_qml_test_name, nullptr, &setup);
}
