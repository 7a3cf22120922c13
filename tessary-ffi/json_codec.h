#pragma once
// The JSON forms in which other front-ends (the C ABI, the command-line tool) hand records
// to the research operations and receive them back. Readers check the shape and name the
// first problem ("comment 2: \"text\" must be a string"); members they do not know are
// ignored. Writers give JSON values whose object keys are in byte-wise order.
// A float member may be a JSON number or one of the strings "NaN", "inf" and "-inf".

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessary-base/error.h"
#include "tessary-core/idea_doc.h"
#include "tessary-core/locator.h"
#include "tessary-ffi/discourse_comment.h"
#include "tessary-ffi/plates.h"

namespace tessary::ffi {

// Parses UTF-8 JSON text; the error names the byte offset of the first problem.
tessary::base::Result<nlohmann::json> parse_json(std::string_view text);

// Compact text with the object keys in byte-wise order; NaN and infinities become null.
std::string dump_json(const nlohmann::json& value);

// An array of {item_id, author, date, story_title, text, doi?, topic?}; doi and topic may be
// absent or null.
tessary::base::Result<std::vector<DiscourseCommentInput>> comments_from_json(
    const nlohmann::json& v);
// doi and topic are written as null when absent.
nlohmann::json comments_to_json(const std::vector<DiscourseCommentInput>& comments);

// An array of {id, media_id, statement, quote, speaker, t_start}.
tessary::base::Result<std::vector<core::IdeaDoc>> idea_docs_from_json(const nlohmann::json& v);
nlohmann::json idea_docs_to_json(const std::vector<core::IdeaDoc>& docs);

// {"kind": "time"|"time_range"|"page"|"page_region"|"region"|"audio_span"|"pose", ...} with
// the members of that variant; hz_lo, hz_hi and focus may be absent or null.
tessary::base::Result<core::Locator> locator_from_json(const nlohmann::json& v);

nlohmann::json plate_spec_to_json(const PlateSpec& plate_spec);

}  // namespace tessary::ffi
