#include "ostrune/replay_record.h"

namespace ostrune {
namespace {

constexpr uint32_t kInsertNode = 0;
constexpr uint32_t kInsertEdge = 4;

// The packed forms read the fields the way the WalEntry decoder does; any doubt (a field that
// does not decode, properties that adopt() refuses) leaves the payload to that decoder, so
// both paths accept and refuse the same payloads.
bool try_packed(std::span<const uint8_t> payload, ReplayRecord& out) {
  Decoder d(payload);
  uint32_t kind = 0;
  if (!d.get_variant_index(kind, std::variant_size_v<WalEntry::Record>)) return false;
  if (kind == kInsertNode) {
    PackedNodeInsert r;
    if (!decode_from(d, r.id) || !d.get_text(r.label)) return false;
    size_t used = 0;
    auto props = PackedProps::adopt(payload.subspan(d.consumed()), used);
    if (!props) return false;
    r.props = std::move(*props);
    out = std::move(r);
    return true;
  }
  if (kind == kInsertEdge) {
    PackedEdgeInsert r;
    if (!decode_from(d, r.id) || !decode_from(d, r.from) || !decode_from(d, r.to) ||
        !d.get_text(r.label)) {
      return false;
    }
    size_t at = d.consumed();
    size_t used = 0;
    auto props = PackedProps::adopt(payload.subspan(at), used);
    if (!props) return false;
    Decoder rest(payload.subspan(at + used));
    if (!rest.get_f64(r.weight)) return false;
    r.props = std::move(*props);
    out = std::move(r);
    return true;
  }
  return false;
}

}  // namespace

bool try_decode_replay_record(std::span<const uint8_t> payload, ReplayRecord& out) {
  if (try_packed(payload, out)) return true;
  WalEntry entry;
  if (!try_decode_wal_entry(payload, entry)) return false;
  out = std::move(entry);
  return true;
}

}  // namespace ostrune
