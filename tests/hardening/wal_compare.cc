// Compares two logs record by record: the same LSNs and the same records, property maps
// compared as maps (their encoded order follows a per-process hash seed) and the "tx_in"
// dates left out. Prints the first difference and exits 1; 0 when they match.
// Test tool: wal_compare A/ostrune.wal B/ostrune.wal

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ostrune/wal_entry.h"
#include "ostrune/wal_reader.h"

namespace {

std::vector<std::pair<uint64_t, ostrune::WalEntry>> read_log(const char* path, bool& ok) {
  std::vector<std::pair<uint64_t, ostrune::WalEntry>> entries;
  auto scanned = ostrune::scan_frames(path, [&](uint64_t lsn, std::span<const uint8_t> payload) {
    auto entry = ostrune::decode_wal_entry(payload);
    if (!entry) return false;
    if (auto* node = std::get_if<ostrune::WalEntry::InsertNode>(&entry->record)) {
      node->props.map().erase("tx_in");
    }
    entries.emplace_back(lsn, std::move(*entry));
    return true;
  });
  ok = scanned.has_value() && scanned->valid_len == scanned->file_len;
  if (!ok) std::fprintf(stderr, "%s: cannot be read whole\n", path);
  return entries;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wal_compare A.wal B.wal\n");
    return 2;
  }
  bool ok_a = false, ok_b = false;
  const auto a = read_log(argv[1], ok_a);
  const auto b = read_log(argv[2], ok_b);
  if (!ok_a || !ok_b) return 2;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i].first != b[i].first || !(a[i].second == b[i].second)) {
      std::fprintf(stderr, "record %zu differs (LSN %llu and %llu)\n", i,
                   static_cast<unsigned long long>(a[i].first),
                   static_cast<unsigned long long>(b[i].first));
      return 1;
    }
  }
  if (a.size() != b.size()) {
    std::fprintf(stderr, "%zu records and %zu records\n", a.size(), b.size());
    return 1;
  }
  std::printf("%zu records alike\n", a.size());
  return 0;
}
