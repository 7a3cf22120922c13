#pragma once
// Reading the items of a store: the nodes of one label in id order, and their properties by
// name. A property that is missing, or that holds another kind of value than the one asked
// for, reads as nothing. Thread-safe as the store's reads are.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrune/filter.h"
#include "ostrune/value.h"
#include "tessary-store/tessary_store.h"

namespace tessary::store {

// The nodes of `label` (those passing `filter` when given), ascending: the order they were
// written in, which a snapshot and a replay both keep (the graph's own order changes when it
// is reloaded).
std::vector<NodeId> nodes_in_order(const TessaryStore& store, std::string_view label,
                                   const std::optional<ostrune::Filter>& filter = std::nullopt);

// The text under `key`, or null.
const std::string* prop_text(const ostrune::Props& props, std::string_view key);

// The number under `key`: a float, or an integer read as one; nothing otherwise.
std::optional<double> prop_number(const ostrune::Props& props, std::string_view key);

}  // namespace tessary::store
