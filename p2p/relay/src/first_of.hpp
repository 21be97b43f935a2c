#pragma once
// Runs coroutines side by side until the first one ends; the others are cancelled and awaited.
// The first one's exception, if any, is rethrown.
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <tuple>

namespace talvex::relay {

template <class... Tasks>
asio::awaitable<void> first_of(Tasks... tasks) {
  auto ex = co_await asio::this_coro::executor;
  auto result = co_await asio::experimental::make_parallel_group(
                    asio::co_spawn(ex, std::move(tasks), asio::experimental::deferred)...)
                    .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  std::exception_ptr first;
  std::apply(
      [&](auto& order, auto&... errors) {
        std::exception_ptr all[] = {errors...};
        first = all[order[0]];
      },
      result);
  if (first) std::rethrow_exception(first);
}

struct Timeout : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Ends after `after` by throwing Timeout(what): race it against a task with first_of.
inline asio::awaitable<void> deadline(std::chrono::steady_clock::duration after, const char* what) {
  asio::steady_timer t(co_await asio::this_coro::executor, after);
  co_await t.async_wait(asio::use_awaitable);
  throw Timeout(what);
}

}  // namespace talvex::relay
