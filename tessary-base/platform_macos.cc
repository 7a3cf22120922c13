// System values on macOS: sysctlbyname by name. Compiles to nothing elsewhere.
#if defined(__APPLE__)

#include <malloc/malloc.h>
#include <sys/sysctl.h>

#include <string>

#include "tessary-base/platform.h"

namespace tessary::base::platform {

std::optional<std::uint64_t> system_value(std::string_view name) {
  const std::string key(name);
  std::uint64_t value = 0;  // four-byte answers fill the low half, which is where they belong
  std::size_t size = sizeof(value);
  if (sysctlbyname(key.c_str(), &value, &size, nullptr, 0) != 0) return std::nullopt;
  return value;
}

void release_free_memory() {
  malloc_zone_pressure_relief(nullptr, 0);  // every zone, as much as it can give
}

}  // namespace tessary::base::platform

#endif
