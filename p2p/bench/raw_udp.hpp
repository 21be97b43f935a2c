#pragma once
// Raw UDP on loopback, the anchors of the round-trip comparison: blocking calls, and the calls an
// event loop makes (epoll_wait, then recvmmsg until the socket is empty), which QUIC over an event
// loop cannot do without.
#include <cstdint>
#include <vector>

namespace talvex::p2p::bench {

enum class UdpWait { blocking, event_loop };

// A UDP socket on 127.0.0.1 and its port; -1 when none.
int udp_socket(std::uint16_t& port, UdpWait wait);
// Sends every datagram on fd back to where it came from, until the socket fails.
void echo_udp(int fd, UdpWait wait);
// Round trips of 100-byte datagrams to the echo at port, in microseconds; the first warm_up are
// not appended to out.
void udp_round_trips(std::uint16_t port, UdpWait wait, int warm_up, int samples, std::vector<double>& out);

}  // namespace talvex::p2p::bench
