#pragma once
// The round trip of a 100-byte frame between two processes on loopback, raw UDP beside a QUIC
// stream of ours in the same run, and a per-step trace of where the QUIC round trip's time goes.
namespace talvex::p2p::bench {

// The far process: a raw UDP echo and a QUIC echo endpoint; takes commands on stdin.
int run_echo_peer();
// Starts `self echo-peer`, measures, prints; false when the set-up failed.
bool compare_round_trips(const char* self);

}  // namespace talvex::p2p::bench
