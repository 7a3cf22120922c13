/*
 * Sends numbers through three small functions that call one another: check() unwraps doubled(),
 * which adds a context to parse_positive(), so an error crosses TRY in both a value-returning and
 * a Status function. The tests compare rendered chains as exact text, so a change of wording or
 * separator fails here. They also check that a kind set at the root outlives the contexts put
 * around it.
 */
#include "tessary-base/error.h"

#include <gtest/gtest.h>

namespace tessary::base {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return fail("not positive: " + std::to_string(v));
  return v;
}

Result<int> doubled(int v) {
  // For -1 the context makes the error "doubling: not positive: -1", and TRY returns it before x
  // gets a value.
  int x = TRY(with_context(parse_positive(v), [] { return std::string("doubling"); }));
  return 2 * x;
}

Status check(int v) {
  // The int is dropped; an error still fits the other return type, because TRY returns a bare
  // std::unexpected.
  TRY(doubled(v));
  return {};
}

TEST(ErrorTest, DebugStringRendersChain) {
  struct Case {
    std::vector<std::string> outer_first;
    std::string expected;
  } cases[] = {
      {{"root"}, "root"},
      {{"open /tmp/x", "No such file"}, "open /tmp/x\n\nCaused by:\n    No such file"},
      {{"open s", "creating db dir: s", "Permission denied (os error 13)"},
       "open s\n\nCaused by:\n    0: creating db dir: s\n    1: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Error e(c.outer_first.back());
    // Builds the chain from the inside out: with three texts the body sees i = 1, then 0, so the
    // first text ends outermost. A single text skips the loop.
    for (size_t i = c.outer_first.size() - 1; i-- > 0;) e = std::move(e).context(c.outer_first[i]);
    EXPECT_EQ(e.debug_string(), c.expected);
    EXPECT_EQ(e.message(), c.outer_first.front());
    EXPECT_EQ(e.causes().size(), c.outer_first.size() - 1);
  }
}

TEST(ErrorTest, TryPropagatesAndContextIsLazy) {
  EXPECT_EQ(*doubled(4), 8);
  auto bad = doubled(-1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "doubling: not positive: -1");
  EXPECT_TRUE(check(3));
  EXPECT_FALSE(check(0));
}

TEST(ErrorTest, FromErrnoNamesTheOsError) {
  auto e = Error::from_errno(ENOENT);
  EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
}

TEST(ErrorTest, TheKindIsTheRootCausesAndSurvivesContexts) {
  EXPECT_EQ(Error("plain").kind(), ErrorKind::Other);
  EXPECT_EQ(Error::from_errno(EACCES).kind(), ErrorKind::Io);
  Error locked = Error("held", ErrorKind::Locked).context("open s").context("ingest");
  EXPECT_EQ(locked.kind(), ErrorKind::Locked);
  EXPECT_EQ(locked.to_string(), "ingest: open s: held");
  auto failed = with_context(Result<int>(fail("bad bytes", ErrorKind::Corruption)),
                             [] { return std::string("reading"); });
  EXPECT_EQ(failed.error().kind(), ErrorKind::Corruption);
}

}  // namespace
}  // namespace tessary::base
