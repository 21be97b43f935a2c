#pragma once
// One side of the benchmark: the program's controller in a process of its own, driven over
// the answer pipe by the orchestrating parent.
namespace talvex::bench {

// argv: <program> peer --peer <endpoint id hex> [--bind-all]; the store is the one of TALVEX_DATA_DIR.
// The endpoint binds 127.0.0.1 only, or with --bind-all every address, as the program does.
int run_peer(int argc, char** argv);

}  // namespace talvex::bench
