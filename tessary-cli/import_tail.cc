#include "tessary-cli/import_tail.h"

#include <cstdio>
#include <filesystem>
#include <ostream>

namespace tessary::cli {

std::string seconds_since(std::chrono::steady_clock::time_point started) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

void report_nothing_to_import(std::ostream& out, const std::string& name, std::string_view what) {
  out << printable(name) << " holds " << what << "; nothing was written\n";
}

std::string source_name(const std::string& file) {
  if (file == "-") return "stdin";
  return std::filesystem::path(file).filename().string();
}

}  // namespace tessary::cli
