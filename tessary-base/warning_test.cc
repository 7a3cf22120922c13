/*
 * Checks nesting of sinks, the default output on standard error, and calls from several threads.
 */
#include "tessary-base/warning.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tessary::base {
namespace {

TEST(WarningTest, GuardsNestAndRestoreTheSinkBefore) {
  CollectedWarnings outer;
  warn("first");
  {
    CollectedWarnings inner;
    warn("second");
    EXPECT_EQ(inner.lines(), std::vector<std::string>{"second"});
  }
  warn("third");
  // "second" is missing because the inner collector was current then; its destructor brought the
  // outer one back before "third".
  EXPECT_EQ(outer.text(), "first\nthird\n");
}

TEST(WarningTest, TheDefaultSinkWritesEachWarningAsALineOnStandardError) {
  ::testing::internal::CaptureStderr();
  // This relies on the default sink being current, so no collector may still be alive here.
  warn("ostrune: one");
  warn("ostrune: two");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ostrune: one\nostrune: two\n");
}

TEST(WarningTest, WarningsFromSeveralThreadsReachTheSinkOneAtATime) {
  CollectedWarnings warnings;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 250; ++i) warn("w");
    });
  }
  // lines() takes no lock, so the threads must finish before it is read; 4 threads with 250
  // warnings each make 1000.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(warnings.lines().size(), 1000u);
}

}  // namespace
}  // namespace tessary::base
