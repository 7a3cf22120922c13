#pragma once
// The JSON Lines input of a store: one object per line, each with a "type" of "media" (the
// fields of a media record, "work" naming the work it presents), "idea" (a media key and the
// fields of an idea write), "work" (the members of a work record of the bibliography, its
// notice among them), "bib_merge" (the members of a merge record), "note" ("target" and
// "text"), "tag" ("key" and "tags", an array of names) or "supersedes" ("idea" and
// "supersedes", two idea keys). Blank lines are skipped.
// Work and merge lines take their records' rules: members a record does not define are
// ignored. An unknown "type", an unknown field, a missing required field or a
// field of the wrong JSON type is an error of that line, with a message naming the field.
// Parsing is pure; ingest_jsonl applies the lines to a store in order.

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tessary-base/error.h"
#include "tessary-core/media.h"
#include "tessary-store/bib_records.h"
#include "tessary-store/idea_write.h"

namespace tessary::store {
class TessaryStore;
enum class WriteOutcome;
}  // namespace tessary::store

namespace tessary::import {

struct IdeaLine {
  std::string media_id;
  store::IdeaWrite write;
};

struct WorkLine {
  store::Work work;
};

struct MergeLine {
  store::BibMerge merge;
};

// The researcher's own records: a note on the item `target` names (an idea's exact version,
// a media item, a work), tags on an item, and a correction's link from the idea version
// `idea` to the one it `supersedes` (both keys stored by earlier lines or before).
struct NoteLine {
  std::string target;
  std::string text;
};

struct TagLine {
  std::string key;
  std::vector<std::string> tags;
};

struct SupersedesLine {
  std::string idea;
  std::string supersedes;
};

struct BlankLine {};

using JsonlItem = std::variant<BlankLine, core::MediaRecord, IdeaLine, WorkLine, MergeLine,
                               NoteLine, TagLine, SupersedesLine>;

// One line (without its line feed; a trailing carriage return is allowed).
tessary::base::Result<JsonlItem> parse_jsonl_line(std::string_view line);
// One line already parsed as JSON (an object with its "type"), with the same checks and
// messages as parse_jsonl_line.
tessary::base::Result<JsonlItem> parse_jsonl_value(const nlohmann::json& value);

struct IngestCounts {
  uint64_t lines = 0;  // every line read, blank ones included
  uint64_t media = 0;
  uint64_t ideas = 0;
  uint64_t works = 0;

  bool operator==(const IngestCounts&) const = default;
};

// Adds one parsed line to the store (nothing for a blank line). A note, tag or supersedes
// line whose keys the store does not hold is an error naming the key. `outcome`, when given, says
// whether the line's item was new. A failed write's error.
[[nodiscard]] tessary::base::Status apply_jsonl_item(store::TessaryStore& store,
                                                     const JsonlItem& item,
                                                     store::WriteOutcome* outcome = nullptr);

// Parses and applies every line of `in`; stops at the first bad line with an error
// "line N: ..." (lines counted from 1). Lines before it stay applied.
tessary::base::Result<IngestCounts> ingest_jsonl(store::TessaryStore& store, std::istream& in);

}  // namespace tessary::import
