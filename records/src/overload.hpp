#pragma once

namespace talvex::records::detail {

// A visitor made of lambdas, one per variant alternative.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace talvex::records::detail
