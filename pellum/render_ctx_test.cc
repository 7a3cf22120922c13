/*
 * Checks which calls leave a command in a RenderCtx and what the recorded list holds. The first
 * test runs a table of single calls, each on a fresh context, and compares only the number of
 * commands. The second makes three calls on one context and compares the whole list, before and
 * after it is moved out.
 */
#include "pellum/render_ctx.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pellum {
namespace {

constexpr Rect kRect{1, 2, 3, 4};

TEST(RenderCtx, RecordsOnlyWhatWouldShow) {
  struct Case {
    const char* name;
    void (*record)(RenderCtx&);
    std::size_t count;
  } cases[] = {
      {"fill a=0",
       [](RenderCtx& c) {
         c.fill_rect(kRect, {1, 1, 1, 0});
       },
       0},
      {"fill a=min step",
       [](RenderCtx& c) {
         // Equal to kMinAlpha as a float; the comparison is strict, so this is dropped while
         // 1.2e-7 in the next case is kept.
         c.fill_rect(kRect, {1, 1, 1, 1.1920929e-7f});
       },
       0},
      {"fill a just above",
       [](RenderCtx& c) {
         c.fill_rect(kRect, {1, 1, 1, 1.2e-7f});
       },
       1},
      {"fill a=0.5",
       [](RenderCtx& c) {
         c.fill_rect(kRect, {1, 1, 1, 0.5f});
       },
       1},
      {"fill a=NaN",
       [](RenderCtx& c) {
         c.fill_rect(kRect, {1, 1, 1, NAN});
       },
       0},
      {"fill empty rect",
       [](RenderCtx& c) {
         // The rectangle is not tested, so one of no area is still recorded.
         c.fill_rect({0, 0, 0, 0}, {1, 1, 1, 1});
       },
       1},
      {"stroke w=0.5",
       [](RenderCtx& c) {
         c.stroke_rect(kRect, {1, 1, 1, 1}, 0.5f);
       },
       1},
      {"stroke w=0",
       [](RenderCtx& c) {
         c.stroke_rect(kRect, {1, 1, 1, 1}, 0);
       },
       0},
      {"stroke w<0",
       [](RenderCtx& c) {
         c.stroke_rect(kRect, {1, 1, 1, 1}, -1);
       },
       0},
      {"stroke a=0",
       [](RenderCtx& c) {
         c.stroke_rect(kRect, {1, 1, 1, 0}, 1);
       },
       0},
      {"text empty",
       [](RenderCtx& c) {
         c.fill_text(kRect, "", {1, 1, 1, 1}, 12);
       },
       0},
      {"text a=0",
       [](RenderCtx& c) {
         c.fill_text(kRect, "x", {1, 1, 1, 0}, 12);
       },
       0},
      {"text space",
       [](RenderCtx& c) {
         c.fill_text(kRect, " ", {1, 1, 1, 1}, 12);
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderCtx ctx;
    c.record(ctx);
    EXPECT_EQ(ctx.commands().size(), c.count);
  }
}

TEST(RenderCtx, KeepsCallOrderAndCopiesText) {
  RenderCtx ctx;
  std::string text = "hello";
  ctx.fill_rect(kRect, {0.1f, 0.2f, 0.3f, 1});
  ctx.fill_text(kRect, text, {1, 1, 1, 1}, 13.5f);
  ctx.stroke_rect(kRect, {0, 0, 0, 1}, 1.5f);
  // Changed after recording: the command must still hold "hello", which a stored view of this
  // string would not.
  text = "changed";
  const std::vector<DrawCommand> expect = {
      FillRect{kRect, {0.1f, 0.2f, 0.3f, 1}},
      FillText{"hello", kRect, {1, 1, 1, 1}, 13.5f},
      StrokeRect{kRect, 1.5f, {0, 0, 0, 1}},
  };
  EXPECT_EQ(ctx.commands(), expect);
  EXPECT_TRUE(ctx.hit_regions().empty());
  EXPECT_TRUE(ctx.layout_hooks().empty());
  EXPECT_TRUE(ctx.teardown_hooks().empty());
  EXPECT_TRUE(ctx.annotations().empty());
  EXPECT_TRUE(ctx.paths().empty());
  // take_commands can be called only on an rvalue, hence the std::move; it empties the list, so
  // the checks on ctx come first.
  auto taken = std::move(ctx).take_commands();
  EXPECT_EQ(taken, expect);
}

}  // namespace
}  // namespace pellum
