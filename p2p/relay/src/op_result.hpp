#pragma once
// Asio operations awaited with their error code as a value instead of an exception.
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <tuple>

#include "talvex/error.hpp"

namespace talvex::relay {

// The completion token for every operation here: `auto [ec, ...] = co_await op(..., as_result)`.
inline constexpr auto as_result = asio::experimental::as_tuple(asio::use_awaitable);

// Starts `op` unless this coroutine was asked to stop. The coroutines here turn off asio's
// throw on a pending cancellation, and a cancellation that arrives while no operation is
// pending reaches none: without this check the next one would wait on.
template <class... Values>
asio::awaitable<std::tuple<asio::error_code, Values...>> unless_cancelled(
    asio::awaitable<std::tuple<asio::error_code, Values...>> op) {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    co_return std::tuple<asio::error_code, Values...>{asio::error::operation_aborted, Values{}...};
  co_return co_await std::move(op);
}

// A failed socket operation: its text, and the kinds a caller tells apart (end of stream, reset).
inline Error socket_error(const asio::error_code& ec) {
  if (ec == asio::error::eof) return Error(ErrorKind::Closed, ec.message());
  if (ec == asio::error::connection_reset) return Error(ErrorKind::Reset, ec.message());
  return Error(ec.message());
}

}  // namespace talvex::relay
