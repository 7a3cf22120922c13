#pragma once
// The fields of a media line and an idea line, read in one order by whichever reader the
// line goes through: the fast reader of plain lines (jsonl_direct.cc) or the general one over
// a parsed JSON value (jsonl_ingest.cc). Both readers offer the same calls (string,
// string_or_null, strings, number, number_or_null), each false once a field is wrong, so the
// list of fields lives here once.

#include <string>

#include "tessary-core/media.h"
#include "tessary-import/jsonl_ingest.h"

namespace tessary::import {

// The plain fields of a media line; `kind` gets the kind's text as written.
template <typename Reader>
bool read_media_fields(Reader& f, core::MediaRecord& r, std::string& kind) {
  return f.string("id", r.id, true) && f.string("platform", r.platform, true) &&
         f.string("url", r.url, true) && f.string("kind", kind) &&
         f.number_or_null("duration_s", r.duration_s) && f.string_or_null("title", r.title) &&
         f.string_or_null("uploader", r.uploader) &&
         f.string_or_null("upload_date", r.upload_date) &&
         f.string_or_null("native_language", r.native_language) &&
         f.string_or_null("license", r.license) && f.string_or_null("provenance", r.provenance) &&
         f.string_or_null("extra_text", r.extra_text) && f.string_or_null("work", r.work);
}

// Every field of an idea line.
template <typename Reader>
bool read_idea_fields(Reader& f, IdeaLine& line) {
  store::IdeaWrite& w = line.write;
  return f.string("media_id", line.media_id, true) && f.string("statement", w.statement) &&
         f.string("kind", w.kind) && f.string("quote", w.quote) && f.string("channel", w.channel) &&
         f.string("source", w.source) && f.strings("entities", w.entities) &&
         f.string_or_null("speaker", w.speaker) && f.string_or_null("visual", w.visual) &&
         f.string_or_null("entity_context", w.entity_context) &&
         f.string_or_null("entity_type", w.entity_type) && f.number("t_start", w.t_start) &&
         f.number("t_end", w.t_end) && f.number("confidence", w.confidence);
}

}  // namespace tessary::import
