/*
 * Turns loosely typed node properties into typed values, giving nothing or a default where the
 * type does not fit; lookups by name and the row reader share one rule for numbers.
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

// The pointer leads into `props`, so it must not be used after they change or are gone.
const std::string* prop_text(const ostrune::Props& props, std::string_view key) {
  const ostrune::Value* v = props.get(key);
  return v ? v->as_string() : nullptr;
}

std::optional<double> value_number(const ostrune::Value& value) {
  if (const double* f = value.as_float()) return *f;
  if (const int64_t* i = value.as_int()) return static_cast<double>(*i);
  return std::nullopt;
}

std::optional<double> prop_number(const ostrune::Props& props, std::string_view key) {
  const ostrune::Value* v = props.get(key);
  return v ? value_number(*v) : std::nullopt;
}

core::MediaKind media_kind_of(const ostrune::Props& props) {
  const std::string* kind = prop_text(props, "kind");
  return kind ? core::media_kind_from_str_or_av(*kind) : core::MediaKind::Av;
}

void IdeaRowReader::read(std::string_view key, ostrune::Value&& value) {
  if (key == "t_start") {
    // Handled before the text test, which would drop a number. An integer 12 gives 12.0 and a text
    // gives 0.
    row.t_start = value_number(value).value_or(0.0);
    return;
  }
  // A pointer to the mutable payload lets the matching branch move the text out instead of copying
  // it; an unknown key leaves it untouched.
  std::string* text = std::get_if<std::string>(&value.payload());
  if (text == nullptr) return;
  if (key == "id") {
    row.id = std::move(*text);
  } else if (key == "media_id") {
    row.media_id = std::move(*text);
    // Set for an empty text too, which row.media_id alone could not tell from a missing one.
    has_media_id = true;
  } else if (key == "statement") {
    row.statement = std::move(*text);
  } else if (key == "quote") {
    row.quote = std::move(*text);
  } else if (key == "source") {
    row.source = std::move(*text);
  } else if (key == "speaker") {
    row.speaker = std::move(*text);
  }
}

}  // namespace tessary::store
