/*
 * Checks the power source logic on inputs whose answers are known: report texts for the parser,
 * made-up supply directories for the Linux reader, and small standard programs for the runner.
 * PowerSupplies builds a temporary directory and removes it when it goes out of scope. The last
 * test, built on Linux only, calls read_power_source on the real machine with a decoy pmset first
 * on PATH. It changes PATH for the whole process, so it must not run beside tests that start
 * programs in the same process.
 */
#include "tessary-base/power_report.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tessary::base {
namespace {

TEST(PowerReportTest, Parsing) {
  struct Case {
    const char* name;
    std::string report;
    PowerSource expected;
  };
  // Some literals are cut in two after a hex escape because such an escape takes in all hex digits
  // that follow: "\xa0" directly before "33" would be read as one longer escape. The bytes d9 a5
  // are U+0665, a digit in Unicode but outside '0' to '9'.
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
      {"split at Unicode white space",
       "x\xc2\xa0"
       "33%;",
       power::Battery{33}},
      {"invalid UTF-8 becomes a replacement, not a digit",
       "8\xff"
       "5%; 9%;",
       power::Battery{9}},
      {"invalid bytes around a piece", "\xff\xfe 12%;", power::Battery{12}},
      {"AC Power across an invalid byte is not AC", "AC\xffPower 50%;", power::Battery{50}},
  };
  for (const Case& c : cases) {
    // Names the failing case by its label, since the reports themselves hold tabs, line feeds and
    // invalid bytes.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_power_report(c.report), c.expected);
  }
}

TEST(PowerReportTest, RunsAProgramFromPath) {
  // "a b" arrives as a single argument, blank included, which shows that no shell splits the words
  // on the way.
  const auto out = run_and_capture("printf", {"%s|%s", "a b", "c"});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "a b|c");
  // The exit status is not looked at.
  EXPECT_EQ(run_and_capture("false", {}), std::optional<std::string>(""));
}

// A program that cannot be started gives nothing, whereas one that runs without printing gives an
// empty string. read_power_source relies on that difference for its own early Undetermined.
TEST(PowerReportTest, MissingProgramIsUndetermined) {
  EXPECT_EQ(run_and_capture("no-such-program-tessary-test", {}), std::nullopt);
}

// A power supply directory of the kernel, built in a temporary directory.
class PowerSupplies {
 public:
  PowerSupplies() {
    // mkdtemp writes the final name over the X characters in place, so it needs a writable string.
    // The pointer it returns leads into pattern, and root_ takes its own copy before pattern is
    // gone.
    std::string pattern = (std::filesystem::temp_directory_path() / "power-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~PowerSupplies() { std::filesystem::remove_all(root_); }
  // One supply with the given attribute files.
  void add(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    std::filesystem::create_directories(root_ / name);
    // The line feed after each text imitates the kernel's attribute files, so the reader has to
    // strip it.
    for (const auto& [file, text] : files) std::ofstream(root_ / name / file) << text << "\n";
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

TEST(PowerReportTest, LinuxPowerSupplyDirectory) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  const Files mains_on = {{"type", "Mains"}, {"online", "1"}};
  const Files mains_off = {{"type", "Mains"}, {"online", "0"}};
  const Files usb_on = {{"type", "USB"}, {"online", "1"}};
  auto battery = [](const std::string& status, const std::string& capacity) {
    return Files{{"type", "Battery"}, {"status", status}, {"capacity", capacity}};
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Files>> supplies;
    PowerSource expected;
  };
  // BAT1 is created before BAT0 in the case about names, yet 9 is expected: the order of the names
  // decides, not that of creation. The supply without a type is passed over even though it says it
  // is online.
  const std::vector<Case> cases = {
      {"no supplies (a desktop or a container)", {}, power::Undetermined{}},
      {"mains online", {{"AC", mains_on}, {"BAT0", battery("Discharging", "40")}}, power::Ac{}},
      {"usb online", {{"usb", usb_on}}, power::Ac{}},
      {"on battery",
       {{"AC", mains_off}, {"BAT0", battery("Discharging", "17")}},
       power::Battery{17}},
      {"the first discharging battery by name",
       {{"BAT1", battery("Discharging", "80")}, {"BAT0", battery("Discharging", "9")}},
       power::Battery{9}},
      {"charging means plugged in", {{"BAT0", battery("Charging", "5")}}, power::Ac{}},
      {"full means plugged in", {{"BAT0", battery("Full", "100")}}, power::Ac{}},
      {"capacity past 100 is clamped",
       {{"BAT0", battery("Discharging", "150")}},
       power::Battery{100}},
      {"unreadable capacity", {{"BAT0", battery("Discharging", "lots")}}, power::Undetermined{}},
      {"unknown status", {{"BAT0", battery("Unknown", "50")}}, power::Undetermined{}},
      {"a supply without a type", {{"odd", {{"online", "1"}}}}, power::Undetermined{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case, so that supplies of one case are not seen by the next.
    PowerSupplies dir;
    for (const auto& [name, files] : c.supplies) dir.add(name, files);
    EXPECT_EQ(power_source_from_sysfs(dir.root()), c.expected);
  }
  // A directory that does not exist gives the same answer as one without supplies.
  EXPECT_EQ(power_source_from_sysfs("/nonexistent/power_supply"),
            PowerSource(power::Undetermined{}));
}

#if defined(__linux__)
// On Linux the power source is read from the kernel's files: no program is started, not even
// a "pmset" that PATH happens to offer.
TEST(PowerReportTest, LinuxStartsNoProgram) {
  PowerSupplies bin;
  // The decoy leaves this file behind if it is ever run, so its absence shows that no pmset was
  // started through PATH.
  const std::filesystem::path marker = bin.root() / "pmset-ran";
  {
    std::ofstream script(bin.root() / "pmset");
    script << "#!/bin/sh\ntouch '" << marker.string() << "'\necho 'Now drawing from AC Power'\n";
  }
  std::filesystem::permissions(bin.root() / "pmset", std::filesystem::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  // The copy is needed because setenv may invalidate the pointer from getenv. PATH is restored
  // before the checks, so a failing check does not leave the decoy's directory on it.
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (bin.root().string() + ":" + saved).c_str(), 1);
  const PowerSource source = read_power_source();
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The real state of the machine is unknown to the test, so the expected value is read from the
  // same kernel directory.
  EXPECT_EQ(source, power_source_from_sysfs("/sys/class/power_supply"));
}
#endif

}  // namespace
}  // namespace tessary::base
