#include "tessary-cli/progress.h"

#include <gtest/gtest.h>

namespace tessary::cli {
namespace {

TEST(ProgressLine, ShowsBarPercentAndCount) {
  struct Case {
    uint64_t done;
    std::optional<uint64_t> total;
    uint64_t count;
    std::string expected;
  };
  const Case cases[] = {
      {0, 100, 0, "load [          ]   0%  0"},
      {50, 100, 7, "load [#####     ]  50%  7"},
      {100, 100, 9, "load [##########] 100%  9"},
      // A reader may run past the size it saw at the start (a file that grows).
      {150, 100, 9, "load [##########] 100%  9"},
      // Without a total (a pipe) only the count is shown.
      {10, std::nullopt, 42, "load  42"},
      {10, 0, 42, "load  42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(progress_line("load", c.done, c.total, c.count, 10), c.expected);
  }
}

}  // namespace
}  // namespace tessary::cli
