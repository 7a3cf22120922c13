/*
 * Turns lines of JSON text into typed items and writes them to the store. ingest_jsonl reads a
 * stream line by line, passes each line to parse_jsonl_line and the resulting item to
 * apply_jsonl_item, which picks the store call by the item's type. Parsing tries the direct reader
 * first; a line it declines is checked for nesting depth, parsed into a JSON value and sent by its
 * "type" to one of the parse functions. Those read their object through Fields, which keeps the
 * first problem for the message. The first line that fails ends the ingest, and the lines before
 * it have already been applied.
 */
#include "tessary-import/jsonl_ingest.h"

#include <nlohmann/json.hpp>

#include "tessary-core/json_fields.h"
#include "tessary-core/unicode.h"
#include "tessary-import/bib_import.h"
#include "tessary-import/jsonl_direct.h"
#include "tessary-import/jsonl_record_fields.h"
#include "tessary-store/tessary_store.h"

namespace tessary::import {
namespace {

using Json = nlohmann::json;
using tessary::base::fail;
using tessary::base::Result;

// The fields of one object read through the shared reader, worded as the ingest file's
// messages: each read says whether all is well so far, and fields that no read asked for
// are reported by finish().
class Fields {
 public:
  explicit Fields(const Json& object) : fields_(object) {}

  // The result tells whether all reads so far went well, not just this one, so callers can chain
  // reads with && and stop at the first problem. The read methods match those of the direct
  // reader's Taker, because read_media_fields and read_idea_fields are called with either.
  bool string(const char* key, std::string& out, bool required = false) {
    fields_.string(key, out, required ? core::Presence::Required : core::Presence::Optional);
    return fields_.ok();
  }
  bool string_or_null(const char* key, std::optional<std::string>& out) {
    fields_.string_or_null(key, out);
    return fields_.ok();
  }
  bool number(const char* key, double& out) {
    fields_.number(key, out);
    return fields_.ok();
  }
  bool number_or_null(const char* key, std::optional<double>& out) {
    fields_.number_or_null(key, out);
    return fields_.ok();
  }
  bool strings(const char* key, std::vector<std::string>& out) {
    fields_.strings(key, out);
    return fields_.ok();
  }
  // Hands out the raw value, or nullptr when the field is absent. Asking also counts as reading,
  // so finish() will not report the field as unknown.
  const Json* any(const char* key) { return fields_.find(key); }

  // Fails on the first field that no reader took.
  bool finish() {
    // An earlier problem has to win. The && chains stop at the first failed read, so the known
    // fields after it were never asked for and would be reported here as unknown.
    if (!fields_.ok()) return false;
    unknown_ = fields_.unread();
    return !unknown_;
  }

  // Records a problem found by the caller itself, so that prefixed() can word it like those of the
  // other reads.
  bool wrong(const char* key, const char* expected) {
    fields_.wrong(key, expected, nullptr);
    return false;
  }
  std::string prefixed(std::string_view what) const { return std::string(what) + ": " + error(); }
  std::string error() const {
    // finish() sets unknown_ only when no read has failed, so this does not hide a recorded
    // problem.
    if (unknown_) return "unknown field \"" + *unknown_ + "\"";
    const std::optional<core::FieldProblem>& p = fields_.problem();
    if (!p) return std::string();
    if (p->kind == core::FieldProblem::Kind::Missing) {
      return "missing required field \"" + p->key + "\"";
    }
    return "field \"" + p->key + "\" must be " + std::string(p->expected);
  }

 private:
  core::JsonFields fields_;
  std::optional<std::string> unknown_;
};

// No field of a line needs deeper JSON than this. Parsing does not recurse, but copying and
// writing a parsed value do, once per level, so a deeper line is refused before it is parsed:
// at any depth it is an error of its line, never a stack overflow.
constexpr size_t kMaxJsonNesting = 64;

// Whether the arrays and objects of `text` nest more than `limit` deep, brackets inside
// strings not counted. Text that is not JSON at all is left to the parser.
bool nests_deeper_than(std::string_view text, size_t limit) {
  // A single pass with a counter, so the check itself needs no stack however deep the text goes.
  // The outermost object counts as level one: with a limit of 64, the 65th open bracket is
  // refused.
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped whatever it is. So \" does not end the string,
      // while in \\" the second backslash is used up and the quote does end it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Opening brackets of both kinds share one counter and are not matched to their closing
      // ones; mismatches are the parser's to report.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth > 0 test above keeps the unsigned counter from wrapping. Otherwise the text
      // "]][" would be called too deep instead of getting its syntax error.
      --depth;
    }
  }
  return false;
}

Result<core::Segment> parse_segment(const Json& j, size_t index) {
  std::string where = "segments[" + std::to_string(index) + "]";
  if (!j.is_object()) return fail(where + " must be an object");
  core::Segment s;
  Fields f(j);
  // Only "text" is required. Each segment has its own Fields, so an unknown field inside a segment
  // is an error too, reported with the segment's index counted from 0.
  bool ok = f.string("text", s.text, true) && f.number("t_start", s.t_start) &&
            f.number("t_end", s.t_end) && f.string_or_null("speaker", s.speaker) && f.finish();
  if (!ok) return fail(f.prefixed(where));
  return s;
}

Result<JsonlItem> parse_media(const Json& j) {
  core::MediaRecord r;
  Fields f(j);
  // The value is not needed, as parse_jsonl_value has already matched it, but without this read
  // finish() would report "type" as an unknown field. The other parse functions do the same.
  f.any("type");
  std::string kind;
  const bool ok = read_media_fields(f, r, kind);
  if (!ok) return fail(f.prefixed("media"));
  // take_media in the direct reader makes the same conversion; the two must stay alike for both
  // ways to give one record.
  r.kind = core::media_kind_from_str_or_av(kind);
  if (const Json* segments = f.any("segments")) {
    if (!segments->is_array()) {
      f.wrong("segments", "an array of objects");
      return fail(f.prefixed("media"));
    }
    for (size_t i = 0; i < segments->size(); ++i) {
      auto s = parse_segment((*segments)[i], i);
      if (!s) return fail(std::move(s.error()).context("media"));
      r.segments.push_back(std::move(*s));
    }
  }
  // Any JSON value is accepted here and copied whole. The copy recurses once per level, which the
  // nesting limit in parse_jsonl_line bounds for lines of text.
  if (const Json* extra = f.any("extra")) r.extra = *extra;
  // This has to come after "segments" and "extra" have been asked for, or they would be reported
  // as unknown.
  if (!f.finish()) return fail(f.prefixed("media"));
  return JsonlItem(std::move(r));
}

Result<JsonlItem> parse_idea(const Json& j) {
  IdeaLine line;
  Fields f(j);
  f.any("type");
  const bool ok = read_idea_fields(f, line) && f.finish();
  if (!ok) return fail(f.prefixed("idea"));
  return JsonlItem(std::move(line));
}

Result<JsonlItem> parse_note(const Json& j) {
  NoteLine line;
  Fields f(j);
  f.any("type");
  if (!(f.string("target", line.target, true) && f.string("text", line.text, true) && f.finish())) {
    return fail(f.prefixed("note"));
  }
  return JsonlItem(std::move(line));
}

Result<JsonlItem> parse_tag(const Json& j) {
  TagLine line;
  Fields f(j);
  f.any("type");
  if (!(f.string("key", line.key, true) && f.strings("tags", line.tags) && f.finish())) {
    return fail(f.prefixed("tag"));
  }
  // An absent "tags" passes the reads above just as an empty array does, so both are refused here.
  if (line.tags.empty()) return fail(std::string("tag: field \"tags\" names no tag"));
  return JsonlItem(std::move(line));
}

Result<JsonlItem> parse_supersedes(const Json& j) {
  SupersedesLine line;
  Fields f(j);
  f.any("type");
  if (!(f.string("idea", line.idea, true) && f.string("supersedes", line.supersedes, true) &&
        f.finish())) {
    return fail(f.prefixed("supersedes"));
  }
  return JsonlItem(std::move(line));
}

// A record line: the object without its "type", read by the record's own parser.
template <typename Line, typename Record>
Result<JsonlItem> parse_record_line(const Json& j, const char* what,
                                    Result<Record> (*parse)(const Json&)) {
  // The copy is needed because `j` is const and "type" must go: it belongs to the line, and the
  // record's parser is given the record's fields alone.
  Json record = j;
  record.erase("type");
  Result<Record> r = parse(record);
  if (!r) return fail(std::move(r.error()).context(what));
  return JsonlItem(Line{std::move(*r)});
}

}  // namespace

Result<JsonlItem> parse_jsonl_line(std::string_view line) {
  // std::getline removes the '\n' only, so a line ending in "\r\n" still carries its '\r'.
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (core::is_blank(line)) return JsonlItem(BlankLine{});
  // An empty result is not an error and carries no message; the slower steps below decide whether
  // the line is good and word what is wrong.
  if (std::optional<JsonlItem> plain = read_plain_jsonl_line(line)) return std::move(*plain);
  // The check can wait until after the direct reader, which accepts nothing deeper than an array
  // of strings inside the object, two levels in all.
  if (nests_deeper_than(line, kMaxJsonNesting)) {
    return fail("arrays and objects nest more than " + std::to_string(kMaxJsonNesting) +
                " levels deep");
  }
  Json j;
  try {
    // The handler for out_of_range has to stand before the one for Json::exception, its base
    // class, which would otherwise catch it first.
    j = Json::parse(line.begin(), line.end());
  } catch (const Json::out_of_range&) {
    return fail("not valid JSON: a number is too large");
  } catch (const Json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error ...":
    // what follows the library's bracketed name says what is wrong, and where.
    std::string reason = e.what();
    if (size_t end = reason.find("] "); reason.starts_with("[json.") && end != std::string::npos) {
      reason.erase(0, end + 2);
    }
    constexpr std::string_view kAtLine1 = "parse error at line 1, ";
    if (reason.starts_with(kAtLine1)) reason.erase(0, kAtLine1.size());
    return fail("not valid JSON: " + reason);
  }
  return parse_jsonl_value(j);
}

Result<JsonlItem> parse_jsonl_value(const nlohmann::json& j) {
  if (!j.is_object()) return fail("expected a JSON object");
  auto type = j.find("type");
  if (type == j.end()) return fail("missing required field \"type\"");
  // get_ref below throws when the value is not a string, so this check must come first.
  if (!type->is_string()) return fail("field \"type\" must be a string");
  const std::string& name = type->get_ref<const std::string&>();
  if (name == "media") return parse_media(j);
  if (name == "idea") return parse_idea(j);
  if (name == "work") return parse_record_line<WorkLine>(j, "work", store::parse_work_value);
  if (name == "bib_merge")
    return parse_record_line<MergeLine>(j, "bib_merge", store::parse_bib_merge_value);
  if (name == "note") return parse_note(j);
  if (name == "tag") return parse_tag(j);
  if (name == "supersedes") return parse_supersedes(j);
  return fail("unknown type \"" + name +
              "\" (expected \"media\", \"idea\", \"work\", \"bib_merge\", \"note\", "
              "\"tag\" or \"supersedes\")");
}

tessary::base::Status apply_jsonl_item(store::TessaryStore& store, const JsonlItem& item,
                                       store::WriteOutcome* outcome) {
  // A blank line matches none of the branches: the store is not touched and the outcome stays
  // Unchanged.
  store::WriteOutcome done = store::WriteOutcome::Unchanged;
  if (const auto* media = std::get_if<core::MediaRecord>(&item)) {
    TRY(store.add_media(*media, &done));
  } else if (const auto* idea = std::get_if<IdeaLine>(&item)) {
    TRY(store.add_idea(idea->media_id, idea->write, &done));
  } else if (const auto* work = std::get_if<WorkLine>(&item)) {
    done = TRY(write_work(store, work->work));
  } else if (const auto* merge = std::get_if<MergeLine>(&item)) {
    done = TRY(write_bib_merge(store, merge->merge));
  } else if (const auto* note = std::get_if<NoteLine>(&item)) {
    TRY(store.add_note(note->target, note->text, &done, store::NoteTarget::AsNamed));
  } else if (const auto* tag = std::get_if<TagLine>(&item)) {
    // add_tags gives a count, which is reduced to an outcome: 0 becomes Unchanged and 3 becomes
    // Added.
    done = TRY(store.add_tags(tag->key, tag->tags)) > 0 ? store::WriteOutcome::Added
                                                        : store::WriteOutcome::Unchanged;
  } else if (const auto* link = std::get_if<SupersedesLine>(&item)) {
    done = TRY(store.link_versions(link->idea, link->supersedes));
  }
  // `outcome` may be null. When a store call fails, TRY returns before this point and the caller's
  // value is left as it was.
  if (outcome) *outcome = done;
  return {};
}

Result<IngestCounts> ingest_jsonl(store::TessaryStore& store, std::istream& in) {
  IngestCounts counts;
  std::string line;
  while (std::getline(in, line)) {
    // Counted before parsing and with blank lines included, so the number in an error is the
    // line's position in the stream, starting at 1.
    ++counts.lines;
    auto item = parse_jsonl_line(line);
    if (!item) {
      return fail(std::move(item.error()).context("line " + std::to_string(counts.lines)));
    }
    TRY(apply_jsonl_item(store, *item));
    // Each test adds 0 or 1. Notes, tags, merges and supersedes links show only in `lines`, and a
    // record counts even if the store already had it, since the outcome is not asked for.
    counts.media += std::holds_alternative<core::MediaRecord>(*item);
    counts.ideas += std::holds_alternative<IdeaLine>(*item);
    counts.works += std::holds_alternative<WorkLine>(*item);
  }
  return counts;
}

}  // namespace tessary::import
