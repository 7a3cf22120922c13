// System values on macOS: sysctlbyname by name. Compiles to nothing elsewhere.
#if defined(__APPLE__)

#include <mach-o/dyld.h>
#include <malloc/malloc.h>
#include <sys/sysctl.h>

#include <cstdint>
#include <string>
#include <system_error>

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

std::optional<std::filesystem::path> executable_path() {
  uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (::_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  std::error_code ec;
  std::filesystem::path path = std::filesystem::canonical(buffer, ec);
  if (ec) return std::nullopt;
  return path;
}

}  // namespace tessary::base::platform

#endif
