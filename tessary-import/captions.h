#pragma once
// Reading subtitle files: WebVTT and SubRip (SRT) cues with their times and plain text.
//
// Accepted: a UTF-8 file, with or without a byte order mark, with LF or CRLF line ends.
// WebVTT must open with "WEBVTT"; its header lines are skipped except "Language: xx", and
// NOTE, STYLE and REGION blocks are skipped. A cue is an optional identifier line, a timing
// line "START --> END" (cue settings after END are ignored) and text lines up to a blank
// line. Times are [hours:]minutes:seconds with a fraction after "." or "," (WebVTT writes
// ".", SubRip ","; both are taken from either), minutes and seconds below 60.
//
// Text: tags (<i>, <b>, <c.class>, <ruby>, inline timestamps) are removed, a voice tag
// <v Name> names the cue's speaker, SubRip override blocks such as {\an8} are removed,
// character references (&amp;, &#233;) decoded, lines joined with single spaces.
//
// Rejected, with the line number: a timing line whose times are malformed, a block with no
// timing line, a WebVTT file without its signature, text that is not UTF-8 (UTF-16 is named
// as such). Cues come back in file order; an end before the start is read as the start.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::import {

struct Cue {
  double start = 0.0;  // seconds
  double end = 0.0;
  std::vector<std::string> lines;  // plain text, one entry per text line, none blank
  std::optional<std::string> speaker;
  uint64_t line = 0;  // of the timing line, from 1
};

struct Captions {
  std::vector<Cue> cues;
  std::optional<std::string> language;  // from a WebVTT header
};

struct CaptionError {
  uint64_t line = 0;  // from 1
  std::string message;
};

enum class CaptionFormat { WebVtt, SubRip };

// By the file name's extension (".vtt", ".srt", any case); otherwise by the content: WebVTT
// when it opens with its signature.
CaptionFormat caption_format(std::string_view file_name, std::string_view content);

std::expected<Captions, CaptionError> parse_captions(std::string_view content,
                                                     CaptionFormat format);

// One text line of a cue made plain (markup removed, references decoded, white space
// collapsed); `speaker` receives the name of a voice tag when there is one.
std::string plain_cue_text(std::string_view line, std::optional<std::string>* speaker = nullptr);

// A time as written in a timing line, in seconds; nothing when malformed.
std::optional<double> parse_cue_time(std::string_view text);

}  // namespace tessary::import
