#include "ostrune/wal_entry.h"

namespace ostrune {

Status encode_wal_entry(const WalEntry& entry, std::vector<uint8_t>& out) {
  append_record(out, entry);
  return {};
}

Result<WalEntry> decode_wal_entry(std::span<const uint8_t> payload) {
  auto decoded = TRY(decode_record<WalEntry>(payload));
  return std::move(decoded.value);
}

bool try_decode_wal_entry(std::span<const uint8_t> payload, WalEntry& out) {
  Decoder d(payload);
  return decode_from(d, out);
}

}  // namespace ostrune
