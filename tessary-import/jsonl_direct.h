#pragma once
// Reads one ingest line straight into its record, without building a JSON value first: the
// fast path of parse_jsonl_line for the lines a writer usually produces (a flat object of
// strings, numbers, nulls and arrays of strings, each field once). Anything else (a line that
// is not JSON, a field that is unknown, repeated, missing or of the wrong type, "segments",
// "extra", a number out of range, a string with a lone surrogate or bytes that are not UTF-8)
// gives nothing, and the caller parses the line the general way, which names the problem.
// What it does return is the very record the general way gives for the same line.

#include <optional>
#include <string_view>

#include "tessary-import/jsonl_ingest.h"

namespace tessary::import {

// `line` without its line end and not blank.
std::optional<JsonlItem> read_plain_jsonl_line(std::string_view line);

}  // namespace tessary::import
