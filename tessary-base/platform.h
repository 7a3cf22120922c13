#pragma once
// System values by their macOS names ("hw.physicalcpu", "hw.logicalcpu", "hw.memsize",
// "hw.pagesize", "vm.page_free_count"). On macOS each is one sysctlbyname call into a zeroed
// eight-byte buffer (so four-byte values read correctly); on Linux the same names are answered
// from sysconf, sysfs and /proc. A query that fails, or a name without an answer here, gives
// nothing; callers choose their own fallbacks. Thread-safe: no state.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tessary-base/error.h"

namespace tessary::base::platform {

std::optional<std::uint64_t> system_value(std::string_view name);

// Hands `address` to the desktop's opener ("open" on macOS, "xdg-open" elsewhere), started
// directly, without a shell, with the address as its one argument. Only an address that
// begins with a URI scheme ("https:", "file:", ...) and holds no control characters or
// spaces is passed on, so that it cannot be read as an option or split into several. The
// child is reaped on a background thread; an opener that cannot be started is an error.
Status open_address(std::string_view address);
// Whether open_address would pass `address` on.
bool is_openable_address(std::string_view address);

// Hands the allocator's free memory back to the system where it keeps it mapped: after a
// large build-up of short-lived buffers (a store's opening), the freed pages would otherwise
// stay resident until reused. Thread-safe; nothing happens where the allocator offers no
// such call.
void release_free_memory();

// The file of the running executable, symbolic links resolved (modules that ship beside a
// program are found from it); nothing when the system does not say.
std::optional<std::filesystem::path> executable_path();

#if defined(__linux__)
// The Linux answers' parsing, exposed for tests over fixture files and texts.
namespace linux_detail {
// The number of distinct (physical_package_id, core_id) pairs under `cpu_dir`
// (/sys/devices/system/cpu): cpuN/topology/{physical_package_id,core_id}. Nothing when no
// CPU directory yields a readable pair.
std::optional<std::uint64_t> physical_cores(const std::filesystem::path& cpu_dir);
// The "MemFree:" line of /proc/meminfo in bytes (the file counts kB).
std::optional<std::uint64_t> meminfo_free_bytes(std::string_view meminfo);
}  // namespace linux_detail
#endif

}  // namespace tessary::base::platform
