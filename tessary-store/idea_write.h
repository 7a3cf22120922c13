#pragma once
// The input record of writing one idea, and the parts of its content key. An idea is one
// short claim grounded in a moment of a media item; its key is derived from the media key,
// the start time and its wording, so writing the same idea twice stores it once. The write
// itself is TessaryStore::add_idea (tessary_store.h).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::store {

struct IdeaWrite {
  std::string statement;
  std::string kind = "idea";
  std::string quote;  // stored unchanged; its trimmed form keys "quote_blake3"
  std::string channel = "speech";
  std::string source = "human_caption";
  std::vector<std::string> entities;  // names; each becomes an entity and a "mentions" edge
  std::optional<std::string> speaker;
  std::optional<std::string> visual;
  std::optional<std::string> entity_context;  // handed to a grounder, if one is installed
  std::optional<std::string> entity_type;     // "type" of each entity created
  double t_start = 0.0;
  double t_end = 0.0;
  double confidence = 0.7;

  bool operator==(const IdeaWrite&) const = default;
};

// The start time as it enters a key: "12.0" for a finite integral value, otherwise the
// shortest round-trip text without exponent ("12.5", "0.1"); "inf", "-inf", "NaN".
std::string key_time_text(double t);

// Whether quote-keyed mode is on: TESSARY_DETERMINISTIC_IDEA_KEYS is set to exactly "1".
// Read afresh on every call.
bool quote_keyed_mode();

// The idea key of `write` grounded in `media_key`. In quote-keyed mode a non-blank quote
// (trimmed) replaces the statement as the wording.
std::string idea_key(std::string_view media_key, const IdeaWrite& write, bool quote_keyed);

}  // namespace tessary::store
