#pragma once
// The round trip of a 100-byte frame between two processes on loopback, raw UDP beside a QUIC
// stream of ours in the same run, and a per-step trace of where the QUIC round trip's time goes.
namespace talvex::p2p::bench {

// The far process: a raw UDP echo and a QUIC echo endpoint on `workers` threads, all on `cpu`
// unless it is negative; takes commands on stdin.
int run_echo_peer(int workers, int cpu);
// Starts `self echo-peer <workers>`, measures with as many threads on this side, prints; the trace
// too when asked. False when the set-up failed.
bool compare_round_trips(const char* self, int workers, bool traced);

}  // namespace talvex::p2p::bench
