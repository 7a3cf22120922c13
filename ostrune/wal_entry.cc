/*
 * Converts log records to payload bytes and back, vetting texts and property maps only on the
 * encoding side.
 */
#include "ostrune/wal_entry.h"

namespace ostrune {

namespace {

// The texts and property maps of a record, checked as the handle's writes check them.
Status check_storable(const WalEntry& entry) {
  return std::visit(
      [](const auto& r) -> Status {
        // Each test is settled at compile time per record kind: InsertHyperEdge passes through all
        // three, RemoveNode through none.
        if constexpr (requires { r.label; }) TRY(check_storable_text("label", r.label));
        if constexpr (requires { r.members; }) {
          for (const auto& member : r.members) {
            TRY(check_storable_text("member role", member.first));
          }
        }
        // Qualified because the function of the same name here hides the outer overloads from
        // ordinary lookup.
        if constexpr (requires { r.props; }) TRY(::ostrune::check_storable(r.props));
        return {};
      },
      entry.record);
}

}  // namespace

Status encode_wal_entry(const WalEntry& entry, std::vector<uint8_t>& out) {
  // Must precede the append, as nothing here takes bytes back out of `out`.
  TRY(check_storable(entry));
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
