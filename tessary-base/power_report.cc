/*
 * Finds out whether the machine runs on mains or battery, by one of two routes chosen when
 * compiling. On macOS run_and_capture starts a program and collects its output, and
 * parse_power_report searches that text; on Linux power_source_from_sysfs reads small attribute
 * files. Both routes look for signs of mains power across their whole input before they settle for
 * a battery charge. Failures along the way end as Undetermined and not as errors.
 */
#include "tessary-base/power_report.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>

extern char** environ;

#include "tessary-base/utf8.h"

namespace tessary::base {
namespace {

// Decodes UTF-8, each ill-formed sequence as U+FFFD.
std::u32string decode_utf8_lossy(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  // There is no step in the loop header: next_or_replacement moves i forward itself. The reserve
  // above is enough, as a code point takes at least one byte.
  for (std::size_t i = 0; i < s.size();) out.push_back(utf8::next_or_replacement(s, i));
  return out;
}

// Spelled out as code points so the result does not depend on the locale. The no-break spaces
// U+00A0 and U+202F count as separators too.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The charge of a piece "<n>%;", or nothing.
std::optional<std::uint8_t> charge_of(std::u32string_view piece) {
  if (piece.size() < 2 || piece.substr(piece.size() - 2) != U"%;") return std::nullopt;
  std::u32string_view number = piece.substr(0, piece.size() - 2);
  if (!number.empty() && number.front() == U'+') number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  unsigned value = 0;
  for (char32_t c : number) {
    if (c < U'0' || c > U'9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - U'0');
    // Checked after each digit, so value is at most 255 * 10 + 9 = 2559 before the check and a
    // long run of digits cannot overflow it.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

PowerSource parse_power_report(std::string_view report) {
  const std::u32string text = decode_utf8_lossy(report);
  // Searched over the whole text first, so "85%; AC Power" is Ac although a charge stands before
  // it.
  if (text.find(U"AC Power") != std::u32string::npos) return power::Ac{};
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_white_space(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !is_white_space(text[end])) ++end;
    if (end > i) {
      // A piece that is no charge is passed over and the search goes on: "300%; 42%;" gives 42.
      if (auto charge = charge_of(std::u32string_view(text).substr(i, end - i))) {
        return power::Battery{*charge};
      }
    }
    i = end;
  }
  return power::Undetermined{};
}

// The child writes into a pipe that is read to its end before the child is waited for. The other
// order could hang: a child with more output than the pipe holds would block on writing while this
// side waits for its exit.
std::optional<std::string> run_and_capture(const std::string& program,
                                           const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  // Neither end may leak into other children; the child's standard output is a dup2 copy,
  // which does not keep the flag.
  fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(pipe_fds[1], F_SETFD, FD_CLOEXEC);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The actions run in the order they are added, so the copy onto standard output must come before
  // the close of the original descriptor.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);

  // These pointers borrow from program and args, which outlive the spawn call. The list must end
  // in a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Must happen before reading: while this process holds a write end itself, read would not report
  // the end of the output.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return std::nullopt;
  }

  std::string output;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n > 0) {
      output.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  // Collects the child so that it does not stay behind as a zombie; a signal during the wait just
  // repeats it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return output;
}

PowerSource read_power_source() {
#if defined(__APPLE__)
  const std::optional<std::string> report = run_and_capture("pmset", {"-g", "batt"});
  if (!report) return power::Undetermined{};
  return parse_power_report(*report);
#elif defined(__linux__)
  return power_source_from_sysfs("/sys/class/power_supply");
#else
  return power::Undetermined{};
#endif
}

namespace {

// The first line of a small sysfs attribute file, without its line feed; empty when absent.
std::string read_attribute(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

PowerSource power_source_from_sysfs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::vector<std::filesystem::path> supplies;
  // The error-code forms keep a missing directory from throwing: the loop then does not run. If a
  // later step fails, the entries gathered so far are still used.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    supplies.push_back(it->path());
  }
  // The file system lists entries in no fixed order. The sort compares names as text, so BAT0
  // comes before BAT1, but BAT10 before BAT2.
  std::sort(supplies.begin(), supplies.end());
  // Held back instead of returned at once, because a supply later in the order, such as "usb"
  // after "BAT0", may still turn out to be online.
  std::optional<power::Battery> discharging;
  for (const std::filesystem::path& supply : supplies) {
    const std::string type = read_attribute(supply / "type");
    if (type.empty()) continue;
    if (type != "Battery") {
      if (read_attribute(supply / "online") == "1") return power::Ac{};
      continue;
    }
    const std::string status = read_attribute(supply / "status");
    if (status == "Charging" || status == "Full") return power::Ac{};
    // Once a charge is held, further discharging batteries are skipped. A battery with an
    // unreadable capacity does not set it, so the next one gets its turn.
    if (status != "Discharging" || discharging) continue;
    const std::string capacity = read_attribute(supply / "capacity");
    unsigned value = 0;
    auto [end, err] = std::from_chars(capacity.data(), capacity.data() + capacity.size(), value);
    if (err == std::errc() && end == capacity.data() + capacity.size() && !capacity.empty()) {
      // Limited before the narrowing cast: 150 becomes 100, whereas 300 cast directly would wrap
      // to 44.
      discharging = power::Battery{static_cast<std::uint8_t>(std::min(value, 100u))};
    }
  }
  if (discharging) return *discharging;
  return power::Undetermined{};
}

}  // namespace tessary::base
