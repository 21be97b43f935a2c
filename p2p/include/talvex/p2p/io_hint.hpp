#pragma once
// The concurrency hint of the io_context that runs endpoints. With 1, the thread that sees a socket
// readable runs the whole turn (datagrams, the connection, the woken reader and its answer) without
// waking a second thread to take over the socket wait: with Asio's default, every readable socket
// wakes another worker, which costs more than the turn itself. Further threads stay thread-safe
// (Asio keeps its locks) and take the work posted from outside while the first is busy.
namespace talvex::p2p {

inline constexpr int kIoConcurrencyHint = 1;

}  // namespace talvex::p2p
