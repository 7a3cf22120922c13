#include "tessary-import/captions.h"

#include <algorithm>
#include <cstdlib>

#include "tessary-core/unicode.h"

namespace tessary::import {
namespace {

bool starts_with_word(std::string_view line, std::string_view word) {
  if (!line.starts_with(word)) return false;
  return line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == '\t';
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits the content into lines without their line ends.
std::vector<std::string_view> split_lines(std::string_view content) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// Decodes one character reference starting at text[i] == '&'; returns the bytes consumed
// (0 when it is not a reference) and appends the character.
size_t decode_reference(std::string_view text, size_t i, std::string& out) {
  const size_t semi = text.find(';', i);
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
  const size_t space = tag.find_first_of(" \t");
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view name = core::trim_white_space(tag.substr(space + 1));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::optional<uint64_t> parse_number(std::string_view digits) {
  if (!is_digits(digits) || digits.size() > 9) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) n = n * 10 + static_cast<uint64_t>(c - '0');
  return n;
}

struct Block {
  size_t first = 0;  // index of the first line
  size_t count = 0;
};

}  // namespace

std::optional<double> parse_cue_time(std::string_view text) {
  const size_t dot = text.find_first_of(".,");
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view fraction = text.substr(dot + 1);
  if (!is_digits(fraction) || fraction.size() > 3) return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view clock = text.substr(0, dot);
  for (size_t pos = 0;;) {
    const size_t colon = clock.find(':', pos);
    parts.push_back(clock.substr(pos, colon == std::string_view::npos ? colon : colon - pos));
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  uint64_t hours = 0;
  if (parts.size() == 3) {
    auto h = parse_number(parts[0]);
    if (!h) return std::nullopt;
    hours = *h;
  }
  const std::string_view min_text = parts[parts.size() - 2];
  const std::string_view sec_text = parts[parts.size() - 1];
  if (min_text.size() != 2 || sec_text.size() != 2) return std::nullopt;
  auto minutes = parse_number(min_text);
  auto seconds = parse_number(sec_text);
  if (!minutes || !seconds || *minutes >= 60 || *seconds >= 60) return std::nullopt;
  double frac = 0.0;
  double scale = 0.1;
  for (char c : fraction) {
    frac += scale * (c - '0');
    scale /= 10;
  }
  return static_cast<double>(hours * 3600 + *minutes * 60 + *seconds) + frac;
}

std::string plain_cue_text(std::string_view line, std::optional<std::string>* speaker) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == '<') {
      const size_t close = line.find('>', i);
      if (close != std::string_view::npos) {
        if (speaker && !*speaker) {
          if (auto name = voice_name(line.substr(i + 1, close - i - 1))) *speaker = std::move(name);
        }
        i = close + 1;
        continue;
      }
    } else if (c == '{' && i + 1 < line.size() && line[i + 1] == '\\') {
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
  // Collapse white space (the no-break space and direction marks included) to single spaces.
  std::string collapsed;
  collapsed.reserve(out.size());
  for (char32_t ch : core::decode_utf8(out)) {
    const bool space = ch == U'\u00a0' || ch == U'\t' || ch == U' ' || ch == U'\u200e' ||
                       ch == U'\u200f' || ch == U'\u3000';
    if (space) {
      if (!collapsed.empty() && collapsed.back() != ' ') collapsed += ' ';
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
  if (lower.ends_with(".vtt")) return CaptionFormat::WebVtt;
  if (lower.ends_with(".srt")) return CaptionFormat::SubRip;
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  return starts_with_word(content.substr(0, content.find_first_of("\r\n")), "WEBVTT")
             ? CaptionFormat::WebVtt
             : CaptionFormat::SubRip;
}

std::expected<Captions, CaptionError> parse_captions(std::string_view content,
                                                     CaptionFormat format) {
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  auto error = [](size_t index, std::string message) {
    return std::unexpected(CaptionError{index + 1, std::move(message)});
  };
  if (content.starts_with("\xFF\xFE") || content.starts_with("\xFE\xFF")) {
    return error(0, "the file is UTF-16; convert it to UTF-8 (for example with iconv)");
  }
  const std::vector<std::string_view> lines = split_lines(content);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!core::is_valid_utf8(lines[i])) return error(i, "text is not valid UTF-8");
  }

  Captions captions;
  size_t i = 0;
  if (format == CaptionFormat::WebVtt) {
    if (lines.empty() || !starts_with_word(lines[0], "WEBVTT")) {
      return error(0, "not a WebVTT file: the first line must be WEBVTT");
    }
    // The header runs to the first blank line.
    for (i = 1; i < lines.size() && !core::is_blank(lines[i]); ++i) {
      if (lines[i].find("-->") != std::string_view::npos) break;  // a cue with no blank before
      if (lines[i].starts_with("Language:")) {
        std::string_view value = core::trim_white_space(lines[i].substr(9));
        if (!value.empty()) captions.language = std::string(value);
      }
    }
  }

  while (i < lines.size()) {
    if (core::is_blank(lines[i])) {
      ++i;
      continue;
    }
    Block block{i, 0};
    while (i < lines.size() && !core::is_blank(lines[i])) ++i;
    block.count = i - block.first;
    const std::string_view head = lines[block.first];
    if (format == CaptionFormat::WebVtt &&
        (starts_with_word(head, "NOTE") || head == "STYLE" || head == "REGION" ||
         starts_with_word(head, "STYLE") || starts_with_word(head, "REGION"))) {
      continue;
    }
    size_t timing = block.first;
    if (head.find("-->") == std::string_view::npos) {
      const bool has_timing =
          block.count >= 2 && lines[block.first + 1].find("-->") != std::string_view::npos;
      // SubRip has no way to write a blank line inside a cue, but files have them: text
      // after one, with no number or timing line, still belongs to the cue before.
      if (!has_timing && format == CaptionFormat::SubRip && !captions.cues.empty() &&
          !is_digits(core::trim_white_space(head))) {
        Cue& last = captions.cues.back();
        for (size_t t = block.first; t < block.first + block.count; ++t) {
          std::string text = plain_cue_text(lines[t], &last.speaker);
          if (!text.empty()) last.lines.push_back(std::move(text));
        }
        continue;
      }
      if (!has_timing) {
        return error(block.count < 2 ? block.first : block.first + 1,
                     "expected a cue timing line (START --> END)");
      }
      timing = block.first + 1;
    }
    const std::string_view timing_line = lines[timing];
    const size_t arrow = timing_line.find("-->");
    const std::string_view start_text = core::trim_white_space(timing_line.substr(0, arrow));
    std::string_view rest = core::trim_white_space(timing_line.substr(arrow + 3));
    const std::string_view end_text = rest.substr(0, rest.find_first_of(" \t"));
    const std::optional<double> start = parse_cue_time(start_text);
    const std::optional<double> end = parse_cue_time(end_text);
    if (!start || !end) {
      const std::string_view bad = !start ? start_text : end_text;
      return error(timing,
                   "malformed cue time \"" + std::string(bad) + "\" (expected [HH:]MM:SS.mmm)");
    }
    Cue cue;
    cue.start = *start;
    cue.end = std::max(*end, *start);
    cue.line = timing + 1;
    for (size_t t = timing + 1; t < block.first + block.count; ++t) {
      std::string text = plain_cue_text(lines[t], &cue.speaker);
      if (!text.empty()) cue.lines.push_back(std::move(text));
    }
    captions.cues.push_back(std::move(cue));
  }
  return captions;
}

}  // namespace tessary::import
