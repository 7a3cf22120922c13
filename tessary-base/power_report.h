#pragma once
// Where the machine draws its power from: on macOS read from the "pmset -g batt" report (the
// parser is a pure function of the report's text; the runner starts pmset from PATH and
// reads its standard output), on Linux from the kernel's power supply directory, without
// starting any process. Nothing fails: anything unreadable is Undetermined. Thread-safe.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::base {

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

// The power source of this machine. macOS: runs "pmset -g batt" and parses what it prints
// (its exit status is not looked at), Undetermined when it cannot be started. Linux:
// power_source_from_sysfs("/sys/class/power_supply"). Elsewhere Undetermined.
PowerSource read_power_source();

// The power source as a power supply directory of the Linux kernel describes it (one
// directory per supply holding "type", "online", "status" and "capacity" files): Ac when a
// supply other than a battery is online, or a battery is charging or full; otherwise Battery
// with the capacity (0 to 100) of the first discharging battery in name order; otherwise
// (no supplies, nothing readable) Undetermined.
PowerSource power_source_from_sysfs(const std::filesystem::path& dir);

// Runs `program`, searched on PATH, with `args` (standard input from /dev/null, standard
// error inherited), waits for it and returns everything it wrote to standard output; nothing
// when it cannot be started.
std::optional<std::string> run_and_capture(const std::string& program,
                                           const std::vector<std::string>& args);

}  // namespace tessary::base
