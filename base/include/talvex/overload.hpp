#pragma once

namespace talvex {

// A visitor made of lambdas, one per variant alternative.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace talvex
