#pragma once
// Runs coroutines side by side until the first one ends; the others are cancelled and awaited.
// The result is the first one's.
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <exception>
#include <tuple>
#include <utility>

#include "op_result.hpp"
#include "talvex/error.hpp"

namespace talvex::relay {

// A task's own run: a cancellation ends its pending operation with an error, never with a throw.
inline asio::awaitable<Result<void>> without_throw_on_cancel(asio::awaitable<Result<void>> task) {
  co_await asio::this_coro::throw_if_cancelled(false);
  co_return co_await std::move(task);
}

// The outcome of task `which` in what a parallel group of spawned tasks completes with:
// (order, exception of task 0, result of task 0, exception of task 1, ...).
template <class Outcomes, std::size_t... I>
Result<void> outcome_of(std::size_t which, Outcomes& outcomes, std::index_sequence<I...>) {
  const std::exception_ptr thrown[] = {std::get<1 + 2 * I>(outcomes)...};
  Result<void>* results[] = {&std::get<2 + 2 * I>(outcomes)...};
  // The tasks throw nothing of their own; only a failed allocation could end up here.
  if (thrown[which]) return fail("unexpected exception");
  return std::move(*results[which]);
}

template <class... Tasks>
asio::awaitable<Result<void>> first_of(Tasks... tasks) {
  auto ex = co_await asio::this_coro::executor;
  auto outcomes = co_await asio::experimental::make_parallel_group(
                      asio::co_spawn(ex, without_throw_on_cancel(std::move(tasks)), asio::experimental::deferred)...)
                      .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  co_return outcome_of(std::get<0>(outcomes)[0], outcomes, std::index_sequence_for<Tasks...>{});
}

// Ends after `after` with the error `what`: race it against a task with first_of. Cancelled, it
// ends with the cancellation's error.
inline asio::awaitable<Result<void>> deadline(std::chrono::steady_clock::duration after, const char* what) {
  asio::steady_timer t(co_await asio::this_coro::executor, after);
  auto [ec] = co_await unless_cancelled(t.async_wait(as_result));
  if (ec) co_return fail(ec.message());
  co_return fail(what);
}

}  // namespace talvex::relay
