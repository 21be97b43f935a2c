#pragma once
// TALVEX_TRY(decl, expr): evaluates an Expected; on error returns it from the enclosing
// function, otherwise binds the value: `TALVEX_TRY(auto n, reader.u64());`
#include <utility>

#include "talvex/expected.hpp"

#define TALVEX_CAT_INNER(a, b) a##b
#define TALVEX_CAT(a, b) TALVEX_CAT_INNER(a, b)
#define TALVEX_TRY_IMPL(tmp, decl, expr)                              \
  auto tmp = (expr);                                                   \
  if (!tmp) return ::talvex::unexpected(std::move(tmp).error());       \
  decl = std::move(tmp).value()
#define TALVEX_TRY(decl, expr) TALVEX_TRY_IMPL(TALVEX_CAT(talvex_try_, __LINE__), decl, expr)

// TALVEX_CHECK(expr): for Expected<void, E>.
#define TALVEX_CHECK_IMPL(tmp, expr)                                  \
  auto tmp = (expr);                                                   \
  if (!tmp) return ::talvex::unexpected(std::move(tmp).error())
#define TALVEX_CHECK(expr) TALVEX_CHECK_IMPL(TALVEX_CAT(talvex_check_, __LINE__), expr)
