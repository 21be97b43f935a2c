#pragma once
// Time stamps of the steps a stream frame takes through this layer, for the benchmark to find
// where a round trip's time goes. Off unless started; then each step costs one clock read.
#include <cstdint>
#include <vector>

namespace talvex::p2p::trace {

enum class Step : std::uint8_t {
  app_write,       // write_all called by the application
  write_on_strand, // the write runs on the connection's strand
  packet_written,  // ngtcp2_conn_writev_stream returned a packet carrying stream data
  control_written, // ... one without stream data: acknowledgements or other control frames
  packet_sent,     // packets, one of them with stream data, go to the socket
  send_returned,   // ... and the send returned: on loopback it delivers to the peer and wakes it
  readable,        // the socket woke its reader, which reads it at once
  datagrams_read,  // the receive call returned the waiting datagrams
  reply_read,      // a reader that had answered waited on its socket, and the reply came
  reply_missed,    // ... and the wait ended with nothing
  conn_turn,       // the connection's strand takes the received datagrams
  stream_data,     // ngtcp2 handed decrypted stream bytes over
  reader_resumed,  // the application's read returned
  timer_moved,     // the connection's timer was set earlier
  timer_fired,     // the connection's timer ran
  socket_rewait,   // the socket's reader, done with what it read, waits for the socket again
  route_gave_way,  // a route checked as the other path had its time, and the next is checked
  checks_ended,    // a round of checks of the other path ended
  asked,           // the connection sent a question of its own (a PING), for what waits or to call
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
