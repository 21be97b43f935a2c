// The main of a Qt Quick Test program: the QML test cases named on the command line (-input)
// run against a recording AppState, with the program's malloc settings, so that what a test
// measures of the process's memory is what the program would keep.
#include <QtQuickTest>

#include "quick_test_setup.hpp"
#include "talvex/malloc_arenas.hpp"

// The program's name, from its own generated file.
extern const char talvex_qml_test_name[];

int main(int argc, char** argv) {
  talvex::use_one_malloc_arena();
  talvex::ui::testing::QuickTestSetup setup;
  return quick_test_main_with_setup(argc, argv, talvex_qml_test_name, nullptr, &setup);
}
