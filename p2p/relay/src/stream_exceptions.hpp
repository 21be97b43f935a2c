#pragma once
// Until the client and the server session take results: the exceptions they still expect.
#include <asio/error.hpp>
#include <asio/system_error.hpp>

#include <stdexcept>

#include "talvex/error.hpp"

namespace talvex::relay {

struct ProtocolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void throw_error(const Error& e) {
  if (e.kind() == ErrorKind::Closed) throw asio::system_error(asio::error::eof);
  if (e.kind() == ErrorKind::Reset) throw asio::system_error(asio::error::connection_reset);
  if (e.kind() == ErrorKind::Protocol) throw ProtocolError(e.full());
  throw std::runtime_error(e.full());
}

template <class T>
T or_throw(Result<T> r) {
  if (!r) throw_error(r.error());
  return std::move(*r);
}

inline void or_throw(Result<void> r) {
  if (!r) throw_error(r.error());
}

}  // namespace talvex::relay
