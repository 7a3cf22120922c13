/*
 * Reads a store's nodes in a repeatable order and their properties by expected type, so callers
 * handle a missing value and one of another kind alike.
 */
#include "tessary-store/stored_items.h"

#include <algorithm>
#include <cstdint>

namespace tessary::store {

std::vector<NodeId> nodes_in_order(const TessaryStore& store, std::string_view label,
                                   const std::optional<ostrune::Filter>& filter) {
  std::vector<NodeId> ids = store.db().find_nodes(std::string(label), filter);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The result points into `props`, so it must not outlive them.
const std::string* prop_text(const ostrune::Props& props, std::string_view key) {
  const ostrune::Value* v = props.get(key);
  return v ? v->as_string() : nullptr;
}

std::optional<double> prop_number(const ostrune::Props& props, std::string_view key) {
  const ostrune::Value* v = props.get(key);
  if (!v) return std::nullopt;
  if (const double* f = v->as_float()) return *f;
  if (const int64_t* i = v->as_int()) return static_cast<double>(*i);
  return std::nullopt;
}

}  // namespace tessary::store
