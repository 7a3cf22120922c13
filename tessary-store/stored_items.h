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
#include "tessary-core/media.h"
#include "tessary-store/tessary_store.h"

namespace tessary::store {

// The nodes of `label` (those passing `filter` when given), ascending: the order they were
// written in, which a snapshot and a replay both keep (the graph's own order changes when it
// is reloaded).
std::vector<NodeId> nodes_in_order(const TessaryStore& store, std::string_view label,
                                   const std::optional<ostrune::Filter>& filter = std::nullopt);

// The text under `key`, or null.
const std::string* prop_text(const ostrune::Props& props, std::string_view key);

// A float, or an integer read as one; nothing for any other value.
std::optional<double> value_number(const ostrune::Value& value);
// The number under `key`, as value_number() reads it.
std::optional<double> prop_number(const ostrune::Props& props, std::string_view key);

// The kind of a media item: its "kind" text parsed, Av when it has none.
core::MediaKind media_kind_of(const ostrune::Props& props);

// An idea's row from its properties, given one at a time in any order (a log record's map,
// or the packed bytes read in place): the texts of the row's fields, "speaker" when it is a
// text, "t_start" when it is a number (0 otherwise). Its media's language is not a property
// of the idea and stays unset.
struct IdeaRowReader {
  IdeaRow row;
  bool has_media_id = false;  // "media_id" was a text: the counts group ideas by it
  void read(std::string_view key, ostrune::Value&& value);
};

}  // namespace tessary::store
