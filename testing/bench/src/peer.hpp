#pragma once
// One side of the benchmark: the program's controller in a process of its own, driven over
// the answer pipe by the orchestrating parent.
namespace talvex::bench {

// argv: <program> peer --peer <endpoint id hex>; the store is the one of TALVEX_DATA_DIR.
int run_peer(int argc, char** argv);

}  // namespace talvex::bench
