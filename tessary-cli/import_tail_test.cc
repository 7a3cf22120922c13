/*
 * Checks how a list of problems is cut short for display and how an input name is shortened for
 * messages. printed_lines() makes numbered problems, captures what print_problems() writes and
 * splits it back into lines, so the table can compare a line count and the last line.
 */
#include "tessary-cli/import_tail.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tessary::cli {
namespace {

// The test passes a type of its own, so print_problems has to accept any element type with such
// members.
struct Problem {
  uint64_t line;
  std::string message;
};

std::vector<std::string> printed_lines(size_t count) {
  std::vector<Problem> problems;
  for (size_t i = 0; i < count; ++i) problems.push_back({i + 1, "bad " + std::to_string(i + 1)});
  std::ostringstream err;
  print_problems(err, "refs.bib", problems, "warning");
  std::vector<std::string> lines;
  std::istringstream in(err.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(PrintProblems, ListsTheFirstTwentyThenCountsTheRest) {
  struct Case {
    size_t problems;
    size_t lines;
    std::string last;
  };
  const Case cases[] = {
      {0, 0, ""},
      {1, 1, "refs.bib:1: warning: bad 1"},
      {20, 20, "refs.bib:20: warning: bad 20"},
      {21, 21, "... and 1 more warnings"},
      {57, 21, "... and 37 more warnings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problems);
    const std::vector<std::string> lines = printed_lines(c.problems);
    // Fatal on purpose: lines.back() and lines[19] below rely on this count.
    ASSERT_EQ(lines.size(), c.lines);
    if (c.lines > 0) {
      EXPECT_EQ(lines.back(), c.last);
    }
    // With 57 problems, index 19 holds the twentieth and index 20 the tail, 57 - 20 = 37.
    if (c.problems > kShownProblems) {
      EXPECT_EQ(lines[19], "refs.bib:20: warning: bad 20");
    }
  }
}

TEST(SourceName, IsTheFileNameWithoutDirectories) {
  EXPECT_EQ(source_name("-"), "stdin");
  EXPECT_EQ(source_name("refs.bib"), "refs.bib");
  EXPECT_EQ(source_name("/home/me/papers/refs.bib"), "refs.bib");
  EXPECT_EQ(source_name("../notices.csv"), "notices.csv");
}

}  // namespace
}  // namespace tessary::cli
