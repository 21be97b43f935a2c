#include <algorithm>
#include <chrono>
#include <thread>

#include "trace_mark.hpp"

namespace talvex::p2p::trace {
namespace {

std::vector<Event> g_events;
std::atomic<std::size_t> g_next{0};
// Records under way. A step marked just as the trace stops may still write its event: start() and
// stop() wait for these before they replace the buffer, which would otherwise be written after
// it was freed. The check of g_on and this count are sequentially consistent on both sides: a
// recorder either counts itself before the trace is off, or sees it off.
std::atomic<int> g_recording{0};

void wait_for_recorders() {
  while (g_recording.load() != 0) std::this_thread::yield();
}

}  // namespace

std::atomic<bool> g_on{false};

void start(std::size_t capacity) {
  g_on.store(false);
  wait_for_recorders();
  g_events.assign(capacity, Event{});
  g_next.store(0);
  g_on.store(true);
}

void record(Step step) {
  g_recording.fetch_add(1);
  if (g_on.load()) {
    const std::size_t i = g_next.fetch_add(1, std::memory_order_relaxed);
    if (i < g_events.size()) {
      g_events[i] = {step, std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count()};
    }
  }
  g_recording.fetch_sub(1, std::memory_order_release);
}

std::vector<Event> stop() {
  g_on.store(false);
  wait_for_recorders();
  auto events = std::move(g_events);
  events.resize(std::min(g_next.load(), events.size()));
  g_events.clear();
  return events;
}

const char* name(Step step) {
  switch (step) {
    case Step::app_write: return "write_all called";
    case Step::write_on_strand: return "write on the connection strand";
    case Step::packet_written: return "stream packet written by ngtcp2";
    case Step::control_written: return "packet without stream data written";
    case Step::packet_sent: return "stream packet handed to the socket";
    case Step::send_returned: return "the send call returned";
    case Step::readable: return "socket readable";
    case Step::datagrams_read: return "datagrams read from the socket";
    case Step::reply_read: return "reply read by the answering reader, waiting on the socket";
    case Step::reply_missed: return "wait for a reply that ended with nothing";
    case Step::conn_turn: return "datagrams on the connection strand";
    case Step::stream_data: return "stream data decrypted";
    case Step::reader_resumed: return "read returned to the application";
    case Step::timer_moved: return "connection timer set earlier";
    case Step::timer_fired: return "connection timer ran";
    case Step::socket_rewait: return "socket waited on again";
    case Step::route_gave_way: return "route of the checks gave way to the next";
    case Step::checks_ended: return "round of checks ended";
    case Step::asked: return "question sent";
  }
  return "?";
}

}  // namespace talvex::p2p::trace
