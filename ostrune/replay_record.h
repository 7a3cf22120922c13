#pragma once
// ReplayRecord: a log record in the form the opening replay applies it. Node and edge inserts,
// nearly all of a log, keep their properties packed: the bytes are checked and copied as they
// stand in the frame, so no Props is built on the way from the file to the graph. Every other
// kind, and an insert whose properties are not in the canonical form (a repeated key), is the
// decoded WalEntry.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <variant>

#include "ostrune/packed_props.h"
#include "ostrune/wal_entry.h"

namespace ostrune {

struct PackedNodeInsert {
  NodeId id;
  std::string label;
  PackedProps props;
};

struct PackedEdgeInsert {
  EdgeId id;
  NodeId from;
  NodeId to;
  std::string label;
  PackedProps props;
  double weight = 0;
};

using ReplayRecord = std::variant<WalEntry, PackedNodeInsert, PackedEdgeInsert>;

using ReplaySink = std::function<void(uint64_t lsn, ReplayRecord&& record)>;

// Decodes one frame payload; false exactly when try_decode_wal_entry would refuse it.
bool try_decode_replay_record(std::span<const uint8_t> payload, ReplayRecord& out);

}  // namespace ostrune
