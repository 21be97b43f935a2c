# Every third-party library, found once for the whole tree. Each one is an imported target
# that the folders link by name; a missing one stops the configure here.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(spdlog CONFIG REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)

# talvex_pkg(<target> <pkg-config module>...): the modules as one imported target.
function(talvex_pkg target)
  string(MAKE_C_IDENTIFIER "TALVEX_PKG_${target}" prefix)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
  add_library(${target} ALIAS PkgConfig::${prefix})
endfunction()

talvex_pkg(talvex::sodium libsodium)
talvex_pkg(talvex::sqlite3 sqlite3)
talvex_pkg(talvex::gnutls gnutls)
talvex_pkg(talvex::ngtcp2 libngtcp2 libngtcp2_crypto_gnutls)

# Asio, header-only. Asio picks its aligned allocation from what the headers included before
# its own say, so without one configuration for every target a file that includes an Asio
# header first frees with another function than the others allocate with.
# Asio 1.22 looks only for the coroutines TS on clang, which has the C++20 ones.
find_path(TALVEX_ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(talvex_asio INTERFACE)
target_include_directories(talvex_asio SYSTEM INTERFACE ${TALVEX_ASIO_INCLUDE_DIR})
target_compile_definitions(talvex_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_HAS_STD_ALIGNED_ALLOC=1
  $<$<CXX_COMPILER_ID:Clang>:ASIO_HAS_CO_AWAIT=1>)
add_library(talvex::asio ALIAS talvex_asio)

# The sanitizer tree builds the controller too, and with it the user interface it drives.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets DBus Qml Quick QuickControls2 Test QuickTest)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
talvex_pkg(talvex::qrencode libqrencode)
# The benchmark watches the program's first frame on the X server.
talvex_pkg(talvex::xcb xcb)
