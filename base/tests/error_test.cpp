/*
 * Checks how error chains grow, how a kind follows them, and how results carry a value, an error
 * or nothing.
 */
#include "talvex/error.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace talvex {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return fail("not positive");
  return v;
}

TEST(ErrorTest, ContextChainsOutermostFirst) {
  Error e = Error("connection refused").context("dial").context("open db");
  EXPECT_EQ(e.message(), "open db");
  EXPECT_EQ(e.full(), "open db: dial: connection refused");
  // Being const, base takes the copying context(), which must leave the original chain as it was.
  const Error base("cause");
  Error wrapped = base.context("outer");
  EXPECT_EQ(base.full(), "cause");
  EXPECT_EQ(wrapped.full(), "outer: cause");
}

TEST(ErrorTest, KindSurvivesEveryContext) {
  EXPECT_EQ(Error("plain").context("outer").kind(), std::nullopt);
  const Error lost(ErrorKind::Unreachable, "no route");
  EXPECT_EQ(lost.context("dial").kind(), ErrorKind::Unreachable);
  // The temporary copy takes the moving context() instead, so both overloads are shown to keep the
  // kind.
  EXPECT_EQ(Error(lost).context("dial").context("register").kind(), ErrorKind::Unreachable);
  // A kind added last marks the whole chain without changing its text.
  Error marked = Error("timed out").context("ask").with_kind(ErrorKind::Unreachable);
  EXPECT_EQ(marked.kind(), ErrorKind::Unreachable);
  EXPECT_EQ(marked.full(), "ask: timed out");
}

TEST(ResultTest, HoldsValueOrError) {
  auto ok = parse_positive(3);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 3);
  auto bad = parse_positive(0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "not positive");
}

TEST(ResultTest, MoveOnlyValuesAndVoid) {
  Result<std::unique_ptr<int>> p = std::make_unique<int>(7);
  ASSERT_TRUE(p);
  // The rvalue value() moves the pointer out; the lvalue one would need a copy, which unique_ptr
  // forbids.
  std::unique_ptr<int> owned = std::move(p).value();
  EXPECT_EQ(*owned, 7);
  // A default Result<> means success, so a function with nothing to return can end in an empty
  // pair of braces.
  Result<> done;
  EXPECT_TRUE(done);
  Result<> failed = fail("no");
  EXPECT_EQ(failed.error().full(), "no");
}

}  // namespace
}  // namespace talvex
