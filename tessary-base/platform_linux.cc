// System values away from macOS: the nearest Linux equivalents of the sysctl names, from
// sysconf, sysfs and /proc. Other systems answer nothing and take the callers' fallbacks.
#if !defined(__APPLE__)

#include "tessary-base/platform.h"

#if defined(__linux__)
#include <malloc.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#endif

namespace tessary::base::platform {

#if defined(__linux__)
namespace linux_detail {
namespace {

// Accepts a plain decimal number with blanks around it and nothing else. from_chars takes no sign
// for an unsigned type, stops at the first non-digit and reports overflow, so "-1", "12x" and a
// number past 64 bits all give nothing.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A parse that stops early still counts as a success for from_chars; comparing end with the end
  // of the text is what turns "12x" into nothing instead of 12.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> read_u64_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  return parse_u64(line);
}

// "cpu" must be followed by at least one digit and by digits alone, which keeps out neighbours
// such as "cpufreq" and "cpuidle".
bool is_cpu_dir_name(const std::string& name) {
  if (name.size() <= 3 || name.compare(0, 3, "cpu") != 0) return false;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

}  // namespace

// Counts distinct (package, core) pairs. Hyperthreads of one core share a pair, and core ids
// repeat between packages, so neither number is enough alone: (0,0), (0,0), (0,1), (1,0) are four
// logical CPUs on three cores.
std::optional<std::uint64_t> physical_cores(const std::filesystem::path& cpu_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(cpu_dir, ec);
  if (ec) return std::nullopt;
  std::set<std::pair<std::uint64_t, std::uint64_t>> cores;
  for (const auto& entry : it) {
    if (!is_cpu_dir_name(entry.path().filename().string())) continue;
    const auto package = read_u64_file(entry.path() / "topology" / "physical_package_id");
    const auto core = read_u64_file(entry.path() / "topology" / "core_id");
    // A CPU lacking either number is left out of the count; it does not make the whole call fail.
    if (package && core) cores.emplace(*package, *core);
  }
  // No usable CPU is reported as nothing, so a caller does not receive a count of zero.
  if (cores.empty()) return std::nullopt;
  return cores.size();
}

std::optional<std::uint64_t> meminfo_free_bytes(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemFree:";
  std::size_t pos = 0;
  while (pos < meminfo.size()) {
    std::size_t end = meminfo.find('\n', pos);
    if (end == std::string_view::npos) end = meminfo.size();
    std::string_view line = meminfo.substr(pos, end - pos);
    // For a last line without a line feed this lands one past the size, which ends the loop.
    pos = end + 1;
    // substr shortens itself to what is there, so a line shorter than the key compares unequal.
    if (line.substr(0, kKey.size()) != kKey) continue;
    line.remove_prefix(kKey.size());
    // "   123456 kB"
    if (line.size() >= 2 && line.substr(line.size() - 2) == "kB") line.remove_suffix(2);
    const auto kb = parse_u64(line);
    // The bound is tested before the multiplication, which would wrap otherwise. A malformed
    // MemFree line ends the search with nothing; later lines are not tried.
    if (!kb || *kb > UINT64_MAX / 1024) return std::nullopt;
    return *kb * 1024;
  }
  return std::nullopt;
}

}  // namespace linux_detail

namespace {

// sysconf answers -1 both for an error and for a value without a limit. Those and zero become
// nothing, so the page size is fit to divide by below.
std::optional<std::uint64_t> positive_sysconf(int name) {
  const long v = sysconf(name);
  if (v <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

}  // namespace

std::optional<std::uint64_t> system_value(std::string_view name) {
  if (name == "hw.physicalcpu") {
    return linux_detail::physical_cores("/sys/devices/system/cpu");
  }
  if (name == "hw.logicalcpu") return positive_sysconf(_SC_NPROCESSORS_ONLN);
  if (name == "hw.pagesize") return positive_sysconf(_SC_PAGESIZE);
  if (name == "hw.memsize") {
    const auto pages = positive_sysconf(_SC_PHYS_PAGES);
    const auto page_size = positive_sysconf(_SC_PAGESIZE);
    if (!pages || !page_size) return std::nullopt;
    return *pages * *page_size;
  }
  if (name == "vm.page_free_count") {
    const auto page_size = positive_sysconf(_SC_PAGESIZE);
    std::ifstream in("/proc/meminfo");
    if (!page_size || !in) return std::nullopt;
    // Files under /proc report a size of zero, so the text is read to its end and not by a size
    // asked for beforehand.
    std::stringstream text;
    text << in.rdbuf();
    const auto free_bytes = linux_detail::meminfo_free_bytes(text.str());
    if (!free_bytes) return std::nullopt;
    // The name asks for pages while /proc/meminfo gives an amount of memory: 1210852 kB with
    // 4096-byte pages is 302713 pages. A remainder is dropped.
    return *free_bytes / *page_size;
  }
  return std::nullopt;
}

#else

std::optional<std::uint64_t> system_value(std::string_view) {
  return std::nullopt;
}

#endif

void release_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);  // every arena: the free pages inside the heaps too, not only the top
#endif
}

// The link is resolved by the kernel, so the answer does not depend on the working folder or on
// argv[0]. Where there is no /proc, read_symlink sets ec and the result is nothing.
std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

}  // namespace tessary::base::platform

#endif
