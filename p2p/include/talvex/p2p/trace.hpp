#pragma once
// Time stamps of the steps a stream frame takes through this layer, for the benchmark to find
// where a round trip's time goes. Off unless started; then each step costs one clock read.
#include <cstdint>
#include <vector>

namespace talvex::p2p::trace {

enum class Step : std::uint8_t {
  app_write,       // write_all called by the application
  write_on_strand, // the write runs on the connection's strand
  packet_written,  // ngtcp2_conn_writev_stream returned a packet
  packet_sent,     // the socket took the packets
  readable,        // the socket woke its reader
  conn_turn,       // the connection's strand takes the received datagrams
  stream_data,     // ngtcp2 handed decrypted stream bytes over
  reader_resumed,  // the application's read returned
};

struct Event {
  Step step;
  std::int64_t ns;  // steady clock, the same in every process of the machine
};

// Starts recording up to `capacity` events from every endpoint of this process.
void start(std::size_t capacity);
// Stops and returns the events in the order they were recorded.
std::vector<Event> stop();
const char* name(Step step);

}  // namespace talvex::p2p::trace
