/*
 * Checks the report parser against a table of texts, then runs real programs to test how output is
 * captured and how a program that cannot be started is told apart from one that prints nothing.
 */
#include "ostrune/power_report.h"

#include <gtest/gtest.h>

namespace ostrune {
namespace {

TEST(PowerReportTest, Parsing) {
  struct Case {
    const char* name;
    std::string report;
    PowerSource expected;
  };
  // Some strings are written as two adjacent literals because a hex escape takes every hex digit
  // after it: without the gap, \xff followed by 5 would be read as one longer escape. In that row
  // the damaged first piece is passed over and 9 is found.
  const Case cases[] = {
      {"on AC", "Now drawing from 'AC Power'\n -InternalBattery-0 (id=4653155)\t100%; charged;",
       power::Ac{}},
      {"AC wins over a percentage", "85%; AC Power", power::Ac{}},
      {"on battery",
       "Now drawing from 'Battery Power'\n -InternalBattery-0 (id=4653155)\t85%; discharging; "
       "4:02 remaining present: true\n",
       power::Battery{85}},
      {"low battery", "Now drawing from 'Battery Power'\n -InternalBattery-0\t15%; discharging",
       power::Battery{15}},
      {"over 255 is skipped, the search goes on", "300%; 42%;", power::Battery{42}},
      {"a minus sign never parses", "-5%; x", power::Undetermined{}},
      {"one leading plus", "+7%;", power::Battery{7}},
      {"two signs", "++7%;", power::Undetermined{}},
      {"just the sign", "+%;", power::Undetermined{}},
      {"leading zeros", "007%;", power::Battery{7}},
      {"255 is the largest", "255%;", power::Battery{255}},
      {"256 is not", "256%;", power::Undetermined{}},
      {"zero", "0%;", power::Battery{0}},
      {"the semicolon is required", "85% 60%;", power::Battery{60}},
      {"no percent at all", "No battery information", power::Undetermined{}},
      {"empty", "", power::Undetermined{}},
      {"non-ASCII digits are not digits", "\xd9\xa5%;", power::Undetermined{}},
      {"split at Unicode white space", "x\xc2\xa0" "33%;", power::Battery{33}},
      {"invalid UTF-8 becomes a replacement, not a digit", "8\xff" "5%; 9%;",
       power::Battery{9}},
      {"invalid bytes around a piece", "\xff\xfe 12%;", power::Battery{12}},
      {"AC Power across an invalid byte is not AC", "AC\xffPower 50%;", power::Battery{50}},
  };
  for (const Case& c : cases) {
    // Names the row in a failure; the loop goes on to the remaining rows.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_power_report(c.report), c.expected);
  }
}

TEST(PowerReportTest, RunsAProgramFromPath) {
  // The argument with a space arrives as one: printf fills its two places with "a b" and "c".
  const auto out = run_and_capture("printf", {"%s|%s", "a b", "c"});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "a b|c");
  // The exit status is not looked at.
  EXPECT_EQ(run_and_capture("false", {}), std::optional<std::string>(""));
}

TEST(PowerReportTest, MissingProgramIsUndetermined) {
  EXPECT_EQ(run_and_capture("no-such-program-tessary-test", {}), std::nullopt);
#if !defined(__APPLE__)
  // There is no pmset away from macOS.
  if (!run_and_capture("pmset", {"-g", "batt"})) {
    // Reached only when no pmset could be started, as one found on PATH might report something
    // else.
    EXPECT_EQ(read_power_source(), PowerSource(power::Undetermined{}));
  }
#endif
}

}  // namespace
}  // namespace ostrune
