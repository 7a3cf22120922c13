/*
 * Checks the values the platform layer reports about the running machine, and the Linux parsers
 * behind them. The tests on the live system cannot know exact numbers, so they check how the
 * values relate to one another. The Linux tests feed physical_cores and meminfo_free_bytes made-up
 * input, a directory tree and literal texts, where the exact answer is known.
 */
#include "tessary-base/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace tessary::base::platform {
namespace {

TEST(PlatformTest, UnknownNamesFail) {
  EXPECT_EQ(system_value("hw.no_such_value"), std::nullopt);
  EXPECT_EQ(system_value(""), std::nullopt);
}

// The running test binary is found as the file CTest started, whatever the working folder.
TEST(PlatformTest, ExecutablePathNamesThisProgram) {
  const std::optional<std::filesystem::path> path = executable_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute());
  // Tied to the name of the built test program: renaming that target means changing this text.
  EXPECT_EQ(path->filename(), "tessary-base_platform_test");
  EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

TEST(PlatformTest, TheFiveValuesAnswerHere) {
  const auto physical = system_value("hw.physicalcpu");
  const auto logical = system_value("hw.logicalcpu");
  const auto memsize = system_value("hw.memsize");
  const auto page = system_value("hw.pagesize");
  const auto free_pages = system_value("vm.page_free_count");
  // Ends the test if a value is missing, since the lines below dereference all five.
  ASSERT_TRUE(physical && logical && memsize && page && free_pages);
  EXPECT_GE(*physical, 1u);
  EXPECT_GE(*logical, *physical);
  EXPECT_GE(*page, 4096u);
  EXPECT_GT(*memsize, *page);
  // Free pages times page size is back in bytes and must fit in the memory size; a mix-up of
  // kilobytes, bytes and pages would tend to show here.
  EXPECT_LE(*free_pages * *page, *memsize);
}

#if defined(__linux__)

class CpuTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate trees; the
    // removal below clears what an earlier run with the same id may have left.
    root_ = std::filesystem::temp_directory_path() /
            ("ostrune-cpu-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // An empty package or core means the file is not created at all, which is how a CPU without that
  // value is modelled.
  void add_cpu(const std::string& name, const std::string& package, const std::string& core) {
    const auto dir = root_ / name / "topology";
    std::filesystem::create_directories(dir);
    if (!package.empty()) std::ofstream(dir / "physical_package_id") << package << "\n";
    if (!core.empty()) std::ofstream(dir / "core_id") << core << "\n";
  }

  std::filesystem::path root_;
};

// cpu0 and cpu1 share (0,0), cpu2 adds (0,1) and cpu3 adds (1,0), which makes 3. Counting core ids
// alone would give 2, counting the complete CPUs 4.
TEST_F(CpuTree, CountsDistinctPackageCorePairs) {
  add_cpu("cpu0", "0", "0");
  add_cpu("cpu1", "0", "0");  // a hyperthread sibling
  add_cpu("cpu2", "0", "1");
  add_cpu("cpu3", "1", "0");     // same core id on another package
  add_cpu("cpu4", "1", "");      // offline: no core id
  add_cpu("cpufreq", "7", "7");  // not a CPU directory
  std::filesystem::create_directories(root_ / "cpuidle");
  EXPECT_EQ(linux_detail::physical_cores(root_), 3u);
}

// Three ways to the same answer: a directory without CPUs, a CPU whose package id is no number,
// and a directory that does not exist.
TEST_F(CpuTree, NothingReadableFails) {
  EXPECT_EQ(linux_detail::physical_cores(root_), std::nullopt);
  add_cpu("cpu0", "x", "0");
  EXPECT_EQ(linux_detail::physical_cores(root_), std::nullopt);
  EXPECT_EQ(linux_detail::physical_cores(root_ / "missing"), std::nullopt);
}

TEST(PlatformTest, MemFreeFromMeminfo) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  // "MemFree: 0 kB" is a real answer of zero, distinct from nothing, and it also covers a last
  // line without a line feed.
  const Case cases[] = {
      {"MemTotal:       16314352 kB\nMemFree:         1210852 kB\nMemAvailable: 9 kB\n",
       std::uint64_t{1210852} * 1024},
      {"MemFree: 0 kB", 0},
      {"MemTotal: 5 kB\n", std::nullopt},
      {"MemFree:  abc kB\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(linux_detail::meminfo_free_bytes(c.text), c.bytes);
  }
}

#endif

}  // namespace
}  // namespace tessary::base::platform
