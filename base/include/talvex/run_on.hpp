#pragma once
// Runs a blocking call on another executor and resumes the caller on its own once it returns: slow
// work (hashing a large file) then holds none of the threads that run the network's turns.
// Header only; users link Asio. Pass the call as a named object, not a temporary: GCC 12 destroys
// temporaries inside co_await expressions twice.
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

namespace talvex {

template <class Executor, class F>
asio::awaitable<std::invoke_result_t<F&>> run_on(Executor executor, F f) {
  using R = std::invoke_result_t<F&>;
  // Optional: Asio needs a default value for the case that the call throws. Each step is named:
  // GCC 12 destroys temporaries inside co_await expressions twice.
  auto call = [f = std::move(f)]() mutable -> asio::awaitable<std::optional<R>> { co_return f(); };
  auto spawned = asio::co_spawn(executor, std::move(call), asio::use_awaitable);
  std::optional<R> result = co_await std::move(spawned);
  co_return std::move(*result);
}

}  // namespace talvex
