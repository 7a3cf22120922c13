#pragma once
// Reading subtitle files: WebVTT and SubRip (SRT) cues with their times and plain text. Both
// readers skip what they cannot read, one block at a time, and say where (a warning with its
// line); a whole file is refused only when it is not of its format at all.
//
// Lines end at CR LF, at LF or at CR alone. A NUL becomes U+FFFD.
//
// WebVTT, as its own readers parse it: the file must open with an optional byte order mark
// and "WEBVTT", followed by the end of the file, a space, a tab or a line end; anything else
// (also an empty file) is refused. Text that is not UTF-8 is read with each bad sequence as
// U+FFFD (one warning names the first such line). The header runs to the first blank line;
// of it only "Language: xx" is kept. Then come blocks separated by blank lines (a line of
// spaces is not blank): a cue is an optional identifier line, a timing line and its payload;
// a line holding "-->" inside a payload starts the next block. A timing line is
// "START --> END" with [HH:]MM:SS.mmm times (minutes and seconds two digits below 60, a full
// stop and three digits of milliseconds), white space being space, tab and form feed only;
// whatever follows END is cue settings, which are ignored. A block whose first or second
// line is not a readable timing line is skipped with a warning; NOTE blocks, and STYLE and
// REGION blocks before the first cue, are skipped silently. A signature and no cue is a valid,
// empty track.
//
// SubRip, by common practice (it has no standard): a cue is an optional number line, a timing
// line "HH:MM:SS,mmm --> HH:MM:SS,mmm" (a "." is taken for the ",", the hours may be left out,
// one to three digits of milliseconds) and text lines. A timing line starts a new cue even
// without a blank line before it (the number line just before it is its number); text after a
// blank line with no number or timing line still belongs to the cue before. A malformed timing
// line skips its cue with a warning. Text that is not UTF-8 (often Latin-1) is refused with its
// line, since replacing its letters would lose them; a blank file is a valid, empty track, and
// a file with text but no readable cue is refused as not SubRip.
//
// Text of both: tags (<i>, <b>, <c.class>, <ruby>, inline timestamps, <font ...>) are removed,
// a voice tag <v Name> names the cue's speaker, SubRip override blocks such as {\an8} are
// removed, character references (&amp;, &#233;) decoded, white space collapsed, and control
// characters other than white space written as U+FFFD. UTF-16 text is refused and named as
// such. Cues come back in file order; an end before the start is read as the start.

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

struct CaptionProblem {
  uint64_t line = 0;  // from 1
  std::string message;
};

struct Captions {
  std::vector<Cue> cues;
  std::optional<std::string> language;   // from a WebVTT header
  std::vector<CaptionProblem> warnings;  // blocks skipped, text replaced; in file order
};

enum class CaptionFormat { WebVtt, SubRip };

// By the file name's extension (".vtt", ".srt", any case); otherwise by the content: WebVTT
// when it opens with its signature.
CaptionFormat caption_format(std::string_view file_name, std::string_view content);

// Fails only for a file that is not of `format` (see above); its line is at least 1.
std::expected<Captions, CaptionProblem> parse_captions(std::string_view content,
                                                       CaptionFormat format);

// One text line of a cue made plain (markup removed, references decoded, white space
// collapsed); `speaker` receives the name of a voice tag when there is one.
std::string plain_cue_text(std::string_view line, std::optional<std::string>* speaker = nullptr);

// A time as written in a timing line of `format`, in seconds; nothing when malformed.
std::optional<double> parse_cue_time(std::string_view text, CaptionFormat format);

}  // namespace tessary::import
