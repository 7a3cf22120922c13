#pragma once
// Where the machine draws its power from, read from the "pmset -g batt" report. The parser is
// a pure function of the report's text; the runner starts pmset from PATH and reads its
// standard output. Neither fails: anything unreadable is Undetermined. Thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrune {

namespace power {
struct Ac {
  bool operator==(const Ac&) const = default;
};
struct Battery {
  std::uint8_t percent = 0;
  bool operator==(const Battery&) const = default;
};
struct Undetermined {
  bool operator==(const Undetermined&) const = default;
};
}  // namespace power

using PowerSource = std::variant<power::Ac, power::Battery, power::Undetermined>;

// Ac when the text contains "AC Power" anywhere; otherwise Battery with the charge of the
// first white-space separated piece of the form "<n>%;" where n is 0 to 255 written in ASCII
// digits with at most a leading "+"; otherwise Undetermined. Invalid UTF-8 is read with
// replacement characters, and pieces are split at Unicode white space.
PowerSource parse_power_report(std::string_view report);

// Runs "pmset -g batt" and parses what it prints (its exit status is not looked at);
// Undetermined when the program cannot be started.
PowerSource read_power_source();

// Runs `program`, searched on PATH, with `args` (standard input from /dev/null, standard
// error inherited), waits for it and returns everything it wrote to standard output; nothing
// when it cannot be started.
std::optional<std::string> run_and_capture(const std::string& program,
                                           const std::vector<std::string>& args);

}  // namespace ostrune
