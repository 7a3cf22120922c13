/*
 * Reads WebVTT and SubRip captions into timed cues of plain text, with a warning for parts that
 * had to be skipped. parse_captions settles the encoding, splits the text into lines and gives
 * them to a Reader, which walks them block by block. A timing line opens a cue, and the text lines
 * after it pass through plain_cue_text, which also picks up the speaker. No line is ever dropped
 * from the list, so an index plus one is the line number in messages. Damage to one cue costs that
 * cue, while a wrong encoding or signature can refuse the whole text.
 */
#include "tessary-import/captions.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "tessary-core/unicode.h"

namespace tessary::import {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The word must end there: "WEBVTT" and "WEBVTT - title" pass, "WEBVTTX" does not.
bool starts_with_word(std::string_view line, std::string_view word) {
  if (!line.starts_with(word)) return false;
  return line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == '\t';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Empty text is not a number, so an empty fraction or hour part is refused.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// An arrow anywhere in the line counts, so a text line that contains one is treated as a timing
// line too.
bool has_arrow(std::string_view line) {
  return line.find("-->") != std::string_view::npos;
}

// The lines of `content` without their line ends: CR LF, LF and CR alone all end a line.
std::vector<std::string> split_lines(std::string_view content) {
  // Empty lines are kept because they separate blocks and keep the line numbers right.
  // "a\r\n\r\nb" gives "a", "" and "b"; a line end at the very end adds no further line.
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < content.size()) {
    const size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      lines.emplace_back(content.substr(pos));
      break;
    }
    lines.emplace_back(content.substr(pos, end - pos));
    pos = end + 1;
    if (content[end] == '\r' && pos < content.size() && content[pos] == '\n') ++pos;
  }
  return lines;
}

void replace_nul(std::string& line) {
  for (size_t at = line.find('\0'); at != std::string::npos; at = line.find('\0', at)) {
    line.replace(at, 1, kReplacement);
  }
}

// Decodes one character reference starting at text[i] == '&'; returns the bytes consumed
// (0 when it is not a reference) and appends the character.
size_t decode_reference(std::string_view text, size_t i, std::string& out) {
  const size_t semi = text.find(';', i);
  // The limit leaves up to nine bytes for the name, enough for "&#x10FFFF;", and keeps a distant
  // semicolon from turning a plain "&" into a reference.
  if (semi == std::string_view::npos || semi - i > 10) return 0;
  const std::string_view name = text.substr(i + 1, semi - i - 1);
  static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
      {"amp", U'&'},   {"lt", U'<'},        {"gt", U'>'},       {"quot", U'"'},
      {"apos", U'\''}, {"nbsp", U'\u00a0'}, {"lrm", U'\u200e'}, {"rlm", U'\u200f'}};
  for (const auto& [n, c] : kNamed) {
    if (name == n) {
      core::append_utf8(out, c);
      return semi - i + 1;
    }
  }
  if (name.size() >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string digits(name.substr(hex ? 2 : 1));
    if (digits.empty() || digits.size() > 7) return 0;
    char* end = nullptr;
    const unsigned long code = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
    // Zero, surrogates, values past U+10FFFF and digits followed by other characters are refused.
    // Nothing has been appended by then, so the caller keeps the "&" as text.
    if (*end != '\0' || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return 0;
    }
    core::append_utf8(out, static_cast<char32_t>(code));
    return semi - i + 1;
  }
  return 0;
}

// The name of a voice tag "<v Name>" or "<v.class Name>"; the tag's text without brackets.
std::optional<std::string> voice_name(std::string_view tag) {
  if (tag.empty() || tag[0] != 'v' ||
      (tag.size() > 1 && tag[1] != ' ' && tag[1] != '.' && tag[1] != '\t')) {
    return std::nullopt;
  }
  // The name starts after the first white space, so classes are passed over: "v.loud Ann" gives
  // "Ann". A tag such as "video" has already failed on its second character.
  const size_t space = tag.find_first_of(" \t");
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view name = core::trim_white_space(tag.substr(space + 1));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// ---- timestamps -----------------------------------------------------------------------------

// Digits at s[pos...], advancing pos past them.
std::string_view take_digits(std::string_view s, size_t& pos) {
  const size_t start = pos;
  while (pos < s.size() && is_digit(s[pos])) ++pos;
  return s.substr(start, pos - start);
}

double number(std::string_view digits) {
  // Summing in a double keeps a long run of digits from overflowing an integer. An empty run gives
  // 0, so callers check the length themselves.
  double n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

// WebVTT's timestamp at s[pos...]: [HH:]MM:SS.mmm, hours one digit or more (at most nine, so
// that the time stays exact), minutes and seconds two digits below 60, three digits of
// milliseconds. Advances pos past it.
std::optional<double> vtt_timestamp(std::string_view s, size_t& pos) {
  const std::string_view first = take_digits(s, pos);
  if (first.empty()) return std::nullopt;
  // The first group must be hours when it is not two digits or is above 59. Otherwise a second
  // colon decides: "05:30.000" is 330 seconds, "01:02:03.500" is 3723.5.
  const bool hours = first.size() != 2 || number(first) > 59;
  if (pos >= s.size() || s[pos] != ':') return std::nullopt;
  ++pos;
  std::string_view second = take_digits(s, pos);
  if (second.size() != 2) return std::nullopt;
  double h = 0, m = 0, sec = 0;
  if (hours || (pos < s.size() && s[pos] == ':')) {
    if (pos >= s.size() || s[pos] != ':') return std::nullopt;
    ++pos;
    const std::string_view third = take_digits(s, pos);
    if (third.size() != 2 || first.size() > 9) return std::nullopt;
    h = number(first);
    m = number(second);
    sec = number(third);
  } else {
    m = number(first);
    sec = number(second);
  }
  if (pos >= s.size() || s[pos] != '.') return std::nullopt;
  ++pos;
  const std::string_view millis = take_digits(s, pos);
  // take_digits reads the whole run, so four digits are refused rather than cut to three.
  if (millis.size() != 3 || m > 59 || sec > 59) return std::nullopt;
  return h * 3600 + m * 60 + sec + number(millis) / 1000;
}

// SubRip's timestamp, as players take it: [H...:]MM:SS followed by "," or "." and one to
// three digits.
std::optional<double> srt_timestamp(std::string_view text) {
  // The first dot or comma ends the clock part, and all that follows must be the fraction. Unlike
  // vtt_timestamp, this reads the whole text, so anything left over makes it fail.
  const size_t dot = text.find_first_of(".,");
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view fraction = text.substr(dot + 1);
  if (!is_digits(fraction) || fraction.size() > 3) return std::nullopt;
  std::vector<std::string_view> parts;
  const std::string_view clock = text.substr(0, dot);
  for (size_t pos = 0;;) {
    const size_t colon = clock.find(':', pos);
    parts.push_back(clock.substr(pos, colon == std::string_view::npos ? colon : colon - pos));
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  double hours = 0;
  if (parts.size() == 3) {
    if (!is_digits(parts[0]) || parts[0].size() > 9) return std::nullopt;
    hours = number(parts[0]);
  }
  // Counting from the back finds minutes and seconds whether or not hours are present.
  const std::string_view min_text = parts[parts.size() - 2];
  const std::string_view sec_text = parts[parts.size() - 1];
  if (min_text.size() != 2 || sec_text.size() != 2 || !is_digits(min_text) ||
      !is_digits(sec_text)) {
    return std::nullopt;
  }
  const double minutes = number(min_text);
  const double seconds = number(sec_text);
  if (minutes >= 60 || seconds >= 60) return std::nullopt;
  double frac = 0.0;
  double scale = 0.1;
  // The digits are a decimal fraction, not a count of milliseconds: ",5" adds 0.5 and ",05" adds
  // 0.05.
  for (char c : fraction) {
    frac += scale * (c - '0');
    scale /= 10;
  }
  return hours * 3600 + minutes * 60 + seconds + frac;
}

// Times in seconds. Both timing parsers raise an end that lies before the start to the start, so a
// cue never has negative length.
struct Timing {
  double start = 0.0;
  double end = 0.0;
};

// White space inside a WebVTT line: space, tab and form feed, nothing else.
bool is_vtt_space(char c) {
  return c == ' ' || c == '\t' || c == '\f';
}

// The word of `line` at `pos`, for messages.
std::string word_at(std::string_view line, size_t pos) {
  size_t end = pos;
  while (end < line.size() && !is_vtt_space(line[end])) ++end;
  return std::string(line.substr(pos, std::min<size_t>(end - pos, 40)));
}

// White space around the arrow is optional here. An error is returned as text, because the line
// number is known only to the caller.
std::expected<Timing, std::string> vtt_timing(std::string_view line) {
  size_t pos = 0;
  auto skip_space = [&] {
    while (pos < line.size() && is_vtt_space(line[pos])) ++pos;
  };
  skip_space();
  // vtt_timestamp moves `pos` even when it fails, so the start of the word is kept for the
  // message.
  const size_t start_at = pos;
  const std::optional<double> start = vtt_timestamp(line, pos);
  if (!start) {
    return std::unexpected("malformed start time \"" + word_at(line, start_at) +
                           "\" (expected [HH:]MM:SS.mmm)");
  }
  skip_space();
  if (!line.substr(pos).starts_with("-->")) {
    return std::unexpected("expected \"-->\" after the start time, not \"" + word_at(line, pos) +
                           "\"");
  }
  pos += 3;
  skip_space();
  const size_t end_at = pos;
  const std::optional<double> end = vtt_timestamp(line, pos);
  if (!end) {
    return std::unexpected("malformed end time \"" + word_at(line, end_at) +
                           "\" (expected [HH:]MM:SS.mmm)");
  }
  // What follows END, if anything, is cue settings; unknown and malformed ones are ignored.
  return Timing{*start, std::max(*start, *end)};
}

// The line must contain an arrow, which read_subrip checks first. Only the first word after it is
// read as the end time, so coordinates after that are ignored.
std::expected<Timing, std::string> srt_timing(std::string_view line) {
  const size_t arrow = line.find("-->");
  const std::string_view start_text = core::trim_white_space(line.substr(0, arrow));
  const std::string_view rest = core::trim_white_space(line.substr(arrow + 3));
  const std::string_view end_text = rest.substr(0, rest.find_first_of(" \t"));
  const std::optional<double> start = srt_timestamp(start_text);
  const std::optional<double> end = srt_timestamp(end_text);
  if (!start || !end) {
    const std::string_view bad = !start ? start_text : end_text;
    return std::unexpected(
        std::string(!start ? "malformed start time \"" : "malformed end time \"") +
        std::string(bad.substr(0, 40)) + "\" (expected HH:MM:SS,mmm)");
  }
  return Timing{*start, std::max(*start, *end)};
}

// ---- the two formats ------------------------------------------------------------------------

class Reader {
 public:
  // Takes over the lines. Call one of the two read methods, then take() last, since it moves the
  // result out.
  explicit Reader(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  // The cues and the warnings, these in the order of their lines.
  Captions take() {
    // Warnings can arrive out of order: parse_captions reports bad UTF-8 before any block is read.
    // A stable sort keeps the order of warnings for the same line.
    std::stable_sort(
        captions_.warnings.begin(), captions_.warnings.end(),
        [](const CaptionProblem& a, const CaptionProblem& b) { return a.line < b.line; });
    return std::move(captions_);
  }

  void warn(size_t index, std::string message) {
    captions_.warnings.push_back(CaptionProblem{index + 1, std::move(message)});
  }

  // A cue timed by `timing` at lines_[index]; returns its position for add_text.
  size_t begin_cue(size_t index, Timing timing) {
    Cue cue;
    cue.start = timing.start;
    cue.end = timing.end;
    cue.line = index + 1;
    captions_.cues.push_back(std::move(cue));
    // An index stays valid when a later cue makes the vector grow; a reference would not.
    return captions_.cues.size() - 1;
  }

  void add_text(size_t cue_index, std::string_view line) {
    Cue& cue = captions_.cues[cue_index];
    // The same speaker slot is passed for each line of the cue, so the first voice name found
    // stays. A line that holds only tags comes out empty and is not added, though the cue itself
    // remains.
    std::string text = plain_cue_text(line, &cue.speaker);
    if (!text.empty()) cue.lines.push_back(std::move(text));
  }

  void read_webvtt();
  void read_subrip();

 protected:
  std::vector<std::string> lines_;
  Captions captions_;
};

void Reader::read_webvtt() {
  const size_t n = lines_.size();
  size_t i = 1;  // the signature line is checked by the caller
  // The header: up to a blank line, or up to a timing line that then starts the first cue.
  for (; i < n && !lines_[i].empty() && !has_arrow(lines_[i]); ++i) {
    // The prefix is nine bytes long. If several such lines carry a value, the last one wins.
    if (lines_[i].starts_with("Language:")) {
      const std::string_view value = core::trim_white_space(std::string_view(lines_[i]).substr(9));
      if (!value.empty()) captions_.language = std::string(value);
    }
  }
  bool seen_cue = false;
  while (i < n) {
    if (lines_[i].empty()) {
      ++i;
      continue;
    }
    // One pass of the outer loop reads one block. Only a truly empty line ends it here; a line of
    // spaces belongs to the block, unlike in read_subrip.
    const size_t first = i;
    size_t count = 0;
    bool seen_arrow = false;
    std::optional<size_t> cue;
    std::optional<CaptionProblem> bad_timing;
    bool style_or_region = false;
    while (i < n) {
      const std::string_view line = lines_[i];
      ++count;
      if (has_arrow(line)) {
        // A timing line may come first or right after an identifier. Any later arrow ends the
        // block with `i` still on that line, so the next pass opens a cue there even without an
        // empty line between. That pass accepts the line as its first, so the loop always
        // advances.
        if (count == 1 || (count == 2 && !seen_arrow)) {
          seen_arrow = true;
          auto timing = vtt_timing(line);
          if (timing) {
            cue = begin_cue(i, *timing);
            seen_cue = true;
          } else {
            cue.reset();
            // The warning is held until the block has been read. Its text lines find no cue and
            // are passed over without warnings of their own.
            bad_timing = CaptionProblem{i + 1, "cue skipped: " + timing.error()};
          }
          ++i;
          continue;
        }
        break;  // this line starts the next block
      }
      if (line.empty()) break;
      // The second line settles it: "STYLE" followed by a timing line is a cue with that
      // identifier, while "STYLE" followed by other text before the first cue is a style block.
      if (count == 2 && !seen_cue && !seen_arrow) {
        const std::string_view head = lines_[first];
        for (std::string_view word : {"STYLE", "REGION"}) {
          if (head.starts_with(word) && core::is_blank(head.substr(word.size()))) {
            style_or_region = true;
          }
        }
      }
      // An identifier is read before any cue is open, so it does not become text.
      if (cue) add_text(*cue, line);
      ++i;
    }
    if (cue || style_or_region) continue;
    const std::string_view head = lines_[first];
    // Tested before the block's first word, so a failed timing line is reported even under a line
    // that starts with NOTE.
    if (bad_timing) {
      captions_.warnings.push_back(std::move(*bad_timing));
    } else if (starts_with_word(head, "NOTE")) {
      // A comment.
    } else if (starts_with_word(head, "STYLE") || starts_with_word(head, "REGION")) {
      if (seen_cue)
        warn(first, std::string(head.substr(0, 6)) + " block after the first cue skipped");
    } else {
      warn(first, "block without a cue timing line (START --> END) skipped");
    }
  }
}

void Reader::read_subrip() {
  const size_t n = lines_.size();
  auto blank = [&](size_t k) { return core::is_blank(lines_[k]); };
  auto number_line = [&](size_t k) { return is_digits(core::trim_white_space(lines_[k])); };
  // The cue that text lines go to; none before the first cue and after a skipped one.
  constexpr size_t kNoCue = SIZE_MAX;
  // `cue` outlives a blank line, so text after one still joins the cue before it unless the new
  // block opens with a number.
  size_t cue = kNoCue;
  // Tells text after a skipped cue, already reported, from text that never had a cue. It stays set
  // across blocks until a timing line can be read.
  bool skipping = false;
  size_t i = 0;
  while (i < n) {
    if (blank(i)) {
      ++i;
      continue;
    }
    // The block is [i, end). Checking against `end` keeps the look at the next line inside the
    // list and stops it from pairing a number with a timing line beyond a blank one.
    size_t end = i;
    while (end < n && !blank(end)) ++end;
    // A block after a blank line that opens with a number is a cue of its own: without its
    // timing line it cannot be read.
    if (number_line(i) && !(i + 1 < end && has_arrow(lines_[i + 1]))) {
      warn(i, "cue " + std::string(core::trim_white_space(lines_[i])) +
                  " has no timing line (HH:MM:SS,mmm --> HH:MM:SS,mmm); skipped");
      cue = kNoCue;
      skipping = true;
      // Steps past the number so that the loop below handles the rest of the block, which may
      // still hold a readable timing line.
      ++i;
    }
    bool orphan_reported = false;
    for (size_t k = i; k < end; ++k) {
      const std::string_view line = lines_[k];
      // Blank lines between cues are not required: each timing line starts a new cue wherever it
      // stands in the block.
      if (has_arrow(line)) {
        auto timing = srt_timing(line);
        if (timing) {
          cue = begin_cue(k, *timing);
          skipping = false;
        } else {
          warn(k, "cue skipped: " + timing.error());
          cue = kNoCue;
          skipping = true;
        }
        continue;
      }
      // Only a number directly above a timing line is left out. A "42" followed by more text is
      // kept as text.
      if (number_line(k) && k + 1 < end && has_arrow(lines_[k + 1])) continue;  // its number
      if (cue != kNoCue) {
        add_text(cue, line);
      } else if (!skipping && !orphan_reported) {
        warn(k, "text outside any cue skipped");
        // One warning is enough for the stray lines of a block.
        orphan_reported = true;
      }
    }
    i = end;
  }
}

}  // namespace

std::optional<double> parse_cue_time(std::string_view text, CaptionFormat format) {
  if (format == CaptionFormat::SubRip) return srt_timestamp(text);
  size_t pos = 0;
  const std::optional<double> time = vtt_timestamp(text, pos);
  // vtt_timestamp stops after the time, so trailing characters have to be ruled out here. Neither
  // format accepts white space around the time.
  if (!time || pos != text.size()) return std::nullopt;
  return time;
}

std::string plain_cue_text(std::string_view line, std::optional<std::string>* speaker) {
  std::string out;
  out.reserve(line.size());
  // The first pass removes markup and decodes references. Decoded characters are not read again,
  // so "&lt;b&gt;" shows as "<b>" and is not removed as a tag.
  for (size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == '<') {
      // A "<" with no ">" after it is ordinary text, as in "a < b".
      const size_t close = line.find('>', i);
      if (close != std::string_view::npos) {
        // `speaker` may be null, and a name that is already set is kept.
        if (speaker && !*speaker) {
          if (auto name = voice_name(line.substr(i + 1, close - i - 1))) *speaker = std::move(name);
        }
        i = close + 1;
        continue;
      }
    } else if (c == '{' && i + 1 < line.size() && line[i + 1] == '\\') {
      // Removes override codes such as "{\an8}". A brace without a backslash after it, or one that
      // is never closed, stays in the text.
      const size_t close = line.find('}', i);
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    } else if (c == '&') {
      if (const size_t used = decode_reference(line, i, out)) {
        i += used;
        continue;
      }
    }
    out += c;
    ++i;
  }
  // Collapse white space (the no-break space and direction marks included) to single spaces;
  // other control characters (ESC, DEL, C1) are not text and show as U+FFFD.
  std::string collapsed;
  collapsed.reserve(out.size());
  for (char32_t ch : core::decode_utf8(out)) {
    // This test comes before the one for control characters, so tab, vertical tab and form feed
    // become spaces and not U+FFFD.
    const bool space = ch == U'\u00a0' || ch == U'\t' || ch == U' ' || ch == U'\u200e' ||
                       ch == U'\u200f' || ch == U'\u3000' || ch == U'\v' || ch == U'\f';
    if (space) {
      // Skips a space at the start or after another space, so at most one is left at the end for
      // the trim.
      if (!collapsed.empty() && collapsed.back() != ' ') collapsed += ' ';
    } else if (core::is_control(ch)) {
      collapsed += kReplacement;
    } else {
      core::append_utf8(collapsed, ch);
    }
  }
  return std::string(core::trim_white_space(collapsed));
}

CaptionFormat caption_format(std::string_view file_name, std::string_view content) {
  std::string lower(file_name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  // The file name's ending wins over the content. The signature is looked at only for other names,
  // and without it the text is taken as SubRip.
  if (lower.ends_with(".vtt")) return CaptionFormat::WebVtt;
  if (lower.ends_with(".srt")) return CaptionFormat::SubRip;
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(3);
  return starts_with_word(content.substr(0, content.find_first_of("\r\n")), "WEBVTT")
             ? CaptionFormat::WebVtt
             : CaptionFormat::SubRip;
}

std::expected<Captions, CaptionProblem> parse_captions(std::string_view content,
                                                       CaptionFormat format) {
  auto refuse = [](uint64_t line, std::string message) {
    return std::unexpected(CaptionProblem{line, std::move(message)});
  };
  // Tested on the raw bytes, before any splitting or repair, so that the message names the real
  // cause.
  if (content.starts_with("\xFF\xFE") || content.starts_with("\xFE\xFF")) {
    return refuse(1, "the file is UTF-16; convert it to UTF-8 (for example with iconv)");
  }
  // Must go before the signature check, which expects the first line to begin with WEBVTT.
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(3);
  std::vector<std::string> lines = split_lines(content);
  std::optional<size_t> first_invalid;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!core::is_valid_utf8(lines[i])) {
      if (format == CaptionFormat::SubRip) {
        return refuse(i + 1,
                      "text is not valid UTF-8 (convert it first, for example with iconv -f "
                      "latin1 -t utf-8)");
      }
      // WebVTT text is repaired and read on, with one warning for the first bad line only. SubRip
      // text is refused above.
      if (!first_invalid) first_invalid = i;
      lines[i] = core::encode_utf8(core::decode_utf8(lines[i]));
    }
    replace_nul(lines[i]);
  }

  if (format == CaptionFormat::WebVtt) {
    const std::string_view signature = lines.empty() ? std::string_view() : lines[0];
    if (!starts_with_word(signature, "WEBVTT")) {
      return refuse(1, "not a WebVTT file: the first line must be WEBVTT");
    }
    Reader reader(std::move(lines));
    if (first_invalid) {
      reader.warn(*first_invalid,
                  "text is not valid UTF-8; each bad byte sequence reads as U+FFFD");
    }
    reader.read_webvtt();
    return reader.take();
  }

  // Worked out before the lines are moved into the reader. It also holds for no lines at all, so
  // an empty file gives an empty result, not an error.
  const bool blank = std::all_of(lines.begin(), lines.end(),
                                 [](const std::string& l) { return core::is_blank(l); });
  Reader reader(std::move(lines));
  reader.read_subrip();
  Captions captions = reader.take();
  if (captions.cues.empty() && !blank) {
    // take() has sorted the warnings, so the first one names the earliest problem line.
    return refuse(captions.warnings.empty() ? 1 : captions.warnings.front().line,
                  "not a SubRip file: no readable cue (a timing line HH:MM:SS,mmm --> "
                  "HH:MM:SS,mmm)");
  }
  return captions;
}

}  // namespace tessary::import
