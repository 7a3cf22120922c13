/*
 * Turns the view state into one frame's list of draw commands and maps canvas points back to what
 * was drawn there. render_scene() records the header, then hands the same context to the current
 * view's recorder, so the body lands on top of the background. The text helpers share one idea:
 * text is split into scalar values with their byte offsets, work is done per scalar, and results
 * go back to bytes. Hit testing reads the same tab rectangles, scroll positions and open flags,
 * and keeps no state of its own.
 */
#include "tessary-desktop/scene.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <unordered_map>

#include "pellum/utf8_decode.h"
#include "tessary-base/utf8.h"
#include "tessary-core/unicode.h"
#include "tessary-desktop/palette.h"

namespace tessary::desktop {

using pellum::RenderCtx;

namespace {

constexpr std::string_view kTabLabels[kViewCount] = {"1: Search", "2: Picks [Why?]",
                                                     "3: Plates [L0-L3]", "4: Verify [cindral]",
                                                     "5: Sync & Devices"};

}  // namespace

bool is_wide(char32_t ch) {
  return (ch >= 0x1100 && ch <= 0x115F) || (ch >= 0x2E80 && ch <= 0xA4CF) ||
         (ch >= 0xAC00 && ch <= 0xD7A3) || (ch >= 0xF900 && ch <= 0xFAFF) ||
         (ch >= 0xFE30 && ch <= 0xFE4F) || (ch >= 0xFF00 && ch <= 0xFF60) ||
         (ch >= 0xFFE0 && ch <= 0xFFE6) || (ch >= 0x1F300 && ch <= 0x1FAFF) || ch >= 0x20000;
}

float estimate_text_width(std::string_view text, float size) {
  float w = 0;
  for (char32_t ch : core::decode_utf8(text)) w += (is_wide(ch) ? 1.0f : 0.6f) * size;
  return w;
}

std::vector<pellum::XSpan> TextWidth::spans(std::string_view text, float size, std::size_t begin,
                                            std::size_t end) const {
  // Without a span function the range is taken to start where the text before it ends.
  // Out-of-range offsets are clamped, and an empty or reversed range gives no span. With the 0.6
  // estimate at size 10, bytes [1, 3) of "abc" give x 6 and width 12.
  if (spans_) return spans_(text, size, begin, end);
  begin = std::min(begin, text.size());
  end = std::min(std::max(begin, end), text.size());
  if (begin == end) return {};
  return {{width_(text.substr(0, begin), size), width_(text.substr(begin, end - begin), size)}};
}

namespace {

float measure(pellum::GlyphSource& glyphs, std::string_view text, float size) {
  float w = 0;
  // A shaped line is as wide as its farthest glyph reaches; others add up their advances.
  if (const std::vector<pellum::PlacedGlyph>* line = glyphs.shape(text, size)) {
    for (const pellum::PlacedGlyph& g : *line) w = std::max(w, g.x + g.advance);
    return w;
  }
  pellum::Utf8Decoder decoder(text);
  for (char32_t ch; decoder.next(ch);) w += glyphs.glyph(ch, size).advance;
  return w;
}

}  // namespace

TextWidth glyph_text_width(pellum::GlyphSource& glyphs) {
  // Wrapping measures a panel's texts one character at a time on every frame; the width of
  // one character at one size never changes, so it is looked up once.
  auto single = std::make_shared<std::unordered_map<std::uint64_t, float>>();
  // The cache is held by shared pointer because this lambda is copied into the span lambda below
  // and both copies should fill the same map.
  auto width = [&glyphs, single](std::string_view text, float size) {
    // Zero marks text that is not cached. A single character gets its code in the high 32 bits and
    // the bits of the size in the low 32, so the same character at two sizes has two entries. "ab"
    // fits in 4 bytes, but the decoder stops at offset 1 of 2 and the key stays 0.
    std::uint64_t key = 0;
    if (!text.empty() && text.size() <= 4) {
      pellum::Utf8Decoder one(text);
      char32_t ch = 0;
      if (one.next(ch) && one.offset() == text.size()) {
        key = (static_cast<std::uint64_t>(ch) << 32) | std::bit_cast<std::uint32_t>(size);
        if (auto it = single->find(key); it != single->end()) return it->second;
      }
    }
    const float w = measure(glyphs, text, size);
    // The cap bounds memory; once it is reached, new characters are simply measured each time.
    if (key != 0 && single->size() < 65536) single->emplace(key, w);
    return w;
  };
  auto spans = [&glyphs, width](std::string_view text, float size, std::size_t begin,
                                std::size_t end) -> std::vector<pellum::XSpan> {
    begin = std::min(begin, text.size());
    end = std::min(std::max(begin, end), text.size());
    if (begin == end) return {};
    if (const std::vector<pellum::PlacedGlyph>* line = glyphs.shape(text, size)) {
      return pellum::cluster_spans(*line, text.size(), begin, end);
    }
    // Glyph after glyph: the range starts where the text before it ends.
    return {{width(text.substr(0, begin), size), width(text.substr(begin, end - begin), size)}};
  };
  return TextWidth(std::move(width), std::move(spans));
}

std::string with_thousands(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: for 1284 at i = 1, three are
    // left, giving "1,284". The i > 0 test keeps 284 from becoming ",284".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

namespace {

// The scalar values of `text` with the byte offset where each starts.
struct Scalars {
  std::u32string chars;
  std::vector<std::size_t> starts;  // one per char, plus the text's size at the end
};

Scalars scalars_of(std::string_view text) {
  Scalars s;
  for (std::size_t pos = 0; pos < text.size();) {
    s.starts.push_back(pos);
    s.chars.push_back(tessary::base::utf8::next_or_replacement(text, pos));
  }
  // The closing entry lets callers slice character i as starts[i] to starts[i + 1] without
  // treating the last one specially.
  s.starts.push_back(text.size());
  return s;
}

// Blocks of scripts without case, whose characters fold to themselves.
bool caseless(char32_t ch) {
  return (ch >= 0x0590 && ch <= 0x08FF) ||  // Hebrew, Arabic, Syriac, Thaana, N'Ko
         (ch >= 0x0900 && ch <= 0x0DFF) ||  // the Indic scripts
         (ch >= 0x0E00 && ch <= 0x0FFF) ||  // Thai, Lao, Tibetan
         (ch >= 0x2E80 && ch <= 0x9FFF) ||  // CJK radicals to unified ideographs, kana
         (ch >= 0xAC00 && ch <= 0xD7A3) ||  // Hangul syllables
         (ch >= 0xF900 && ch <= 0xFAFF) || (ch >= 0x20000 && ch <= 0x3134F);
}

// One scalar value folded for comparison: its lower case when that is a single value.
// Panels fold every line of every frame, so caseless scripts skip the lower-casing and
// other characters are remembered once folded.
char32_t fold(char32_t ch) {
  if (ch < 0x80) return (ch >= 'A' && ch <= 'Z') ? ch + 32 : ch;
  if (caseless(ch)) return ch;
  // One map per thread, so no locking is needed.
  thread_local std::unordered_map<char32_t, char32_t> folded;
  if (auto it = folded.find(ch); it != folded.end()) return it->second;
  std::string one;
  core::append_utf8(one, ch);
  const std::u32string lower = core::decode_utf8(core::to_lower(one));
  // Exactly one value must come out for each one put in, because term_ranges() uses positions in
  // the folded line as indexes into the byte offsets. A character whose lower case is longer
  // therefore stays as it is.
  const char32_t out = lower.size() == 1 ? lower.front() : ch;
  if (folded.size() < 4096) folded.emplace(ch, out);
  return out;
}

}  // namespace

std::vector<std::string> wrap_text(std::string_view text, float max_width, float size,
                                   const TextWidth& width) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The bound includes text.size() so that empty text, or text ending in a line feed, still yields
  // a final empty line.
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view para =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    const Scalars s = scalars_of(para);
    // Widths add up character by character: the painter places each glyph at the pen.
    std::vector<float> widths(s.chars.size());
    for (std::size_t i = 0; i < s.chars.size(); ++i) {
      widths[i] = width(para.substr(s.starts[i], s.starts[i + 1] - s.starts[i]), size);
    }
    std::size_t line_begin = 0;  // scalar index
    while (line_begin < s.chars.size()) {
      // The longest run from line_begin that fits, then back to the last space in it.
      std::size_t end = line_begin + 1;
      float used = widths[line_begin];
      std::size_t last_space = std::string::npos;
      while (end < s.chars.size() && used + widths[end] <= max_width) {
        used += widths[end];
        if (s.chars[end] == U' ') last_space = end;
        ++end;
      }
      // Breaking inside a word is the fallback when the line holds no space to go back to. With
      // characters 10 wide and max_width 35, "ab cde" fits up to index 3, goes back to the space
      // at 2 and gives "ab"; the space is then skipped and "cde" makes the next line.
      if (end < s.chars.size() && s.chars[end] != U' ' && last_space != std::string::npos) {
        end = last_space;
      }
      lines.emplace_back(para.substr(s.starts[line_begin], s.starts[end] - s.starts[line_begin]));
      line_begin = end;
      while (line_begin < s.chars.size() && s.chars[line_begin] == U' ') ++line_begin;
    }
    if (s.chars.empty()) lines.emplace_back();
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::vector<std::pair<std::size_t, std::size_t>> term_ranges(std::string_view line,
                                                             std::string_view query) {
  std::vector<std::u32string> terms;
  std::u32string term;
  for (char32_t ch : core::decode_utf8(query)) {
    if (core::is_alphabetic(ch) || core::is_number(ch)) {
      term += fold(ch);
    } else if (!term.empty()) {
      terms.push_back(std::move(term));
      term.clear();
    }
  }
  if (!term.empty()) terms.push_back(std::move(term));

  const Scalars s = scalars_of(line);
  std::u32string folded;
  for (char32_t ch : s.chars) folded += fold(ch);
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t i = 0;
  while (i < folded.size()) {
    std::size_t best = 0;
    for (const std::u32string& t : terms) {
      // The longest term wins, so "art" and "arts" on "Arts" mark all four letters. Matches may
      // start inside a word: "art" in "start" gives [2, 5). Terms are never empty, so best == 0
      // means no match.
      if (t.size() > best && folded.compare(i, t.size(), t) == 0) best = t.size();
    }
    if (best == 0) {
      ++i;
      continue;
    }
    ranges.emplace_back(s.starts[i], s.starts[i + best]);
    // Jumping past the match keeps the ranges sorted and free of overlap.
    i += best;
  }
  return ranges;
}

pellum::Rect tab_rect(int i) {
  return {24.0f + 200.0f * i, 76, 192, 30};
}

// Tabs are tested first, whatever the view. Edges are half-open, and the gaps between tabs or
// cards hit nothing.
PointTarget target_at(const ViewState& state, float x, float y) {
  for (int i = 0; i < kViewCount; ++i) {
    const pellum::Rect r = tab_rect(i);
    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) {
      return {PointTarget::Kind::Tab, static_cast<std::size_t>(i)};
    }
  }
  if (x < 24 || x >= 1016) return {};
  // An open library takes over the Search view, so this branch returns in every case and the hits
  // behind it cannot be clicked.
  if (state.view() == View::Search && state.library_open) {
    if (state.work_detail) return {};
    for (std::size_t k = 0; k < kCardsPerPage; ++k) {
      const std::size_t i = state.work_scroll + k;
      if (i >= state.works.size()) break;
      const float top = kCardTop + kCardPitch * static_cast<float>(k);
      if (y >= top && y < top + kCardHeight) return {PointTarget::Kind::WorkCard, i};
    }
    return {};
  }
  if (state.view() == View::Search && !state.detail_open) {
    for (std::size_t k = 0; k < kCardsPerPage; ++k) {
      // The index counts from the start of the whole list, not the page. With hit_scroll 5, y =
      // 300 falls in the second card (298 to 376) and gives hit 6.
      const std::size_t i = state.hit_scroll + k;
      if (i >= state.hits.size()) break;
      const float top = kCardTop + kCardPitch * static_cast<float>(k);
      if (y >= top && y < top + kCardHeight) return {PointTarget::Kind::HitCard, i};
    }
  }
  if (state.view() == View::Picks && !state.evidence_open) {
    const nlohmann::json* picks = json_member(state.picks, "picks");
    if (picks == nullptr || !picks->is_array()) return {};
    float top = 160;
    for (std::size_t i = 0; i < picks->size(); ++i) {
      // Only the selected pick with its explanation open is taller, and it pushes down those after
      // it: with pick 0 open, pick 1 starts at 160 + 130 + 10 = 300.
      const float h = i == state.selected_pick && state.why_open ? 130 : 88;
      if (y >= top && y < top + h) return {PointTarget::Kind::PickCard, i};
      top += h + 10;
      if (top > 700) break;
    }
  }
  return {};
}

std::string clip(std::string_view text, std::size_t n) {
  if (core::scalar_count(text) <= n) return std::string(text);
  std::string out(core::first_graphemes_within(text, n));
  // The ellipsis comes on top of the n values, so the result can be n + 1 long.
  out += "\u2026";
  return out;
}

std::string compact_json(const nlohmann::json& value) {
  // Indent -1 keeps everything on one line, and the false leaves non-ASCII characters unescaped.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The pointer leads into `object` itself, so it must not be used after that value is changed or
// destroyed.
const nlohmann::json* json_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string string_member(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = json_member(object, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

void record_header(const ViewState& state, RenderCtx& ctx) {
  using namespace palette;
  // Recorded first, as it covers the whole canvas and would hide anything recorded earlier.
  ctx.fill_rect({0, 0, kCanvasWidth, kCanvasHeight}, kBackground);
  ctx.fill_text({24, 20, 992, 26}, "the tessary \u00b7 native workstation", kText, 22);
  ctx.fill_text({24, 48, 992, 18}, state.banner, kMuted, 12.5f);
  for (int i = 0; i < kViewCount; ++i) {
    const bool active = i == state.tab;
    const pellum::Rect tab = tab_rect(i);
    ctx.fill_rect(tab, active ? kTeal : kPanel);
    ctx.stroke_rect(tab, active ? kTeal : kBorder, 1);
    ctx.fill_text({34.0f + 200.0f * i, 84, 176, 16}, kTabLabels[i], active ? kBackground : kText,
                  12);
  }
  ctx.stroke_rect({0, 114, kCanvasWidth, 1}, kBorder, 1);
}

std::vector<pellum::DrawCommand> render_scene(const ViewState& state, const TextWidth& width) {
  RenderCtx ctx;
  record_header(state, ctx);
  switch (state.view()) {
    case View::Search:
      record_search(state, ctx, width);
      break;
    case View::Picks:
      record_picks(state, ctx, width);
      break;
    case View::Plates:
      record_plates(state, ctx);
      break;
    case View::Verify:
      record_verify(state, ctx);
      break;
    case View::Devices:
      record_devices(state, ctx);
      break;
  }
  return std::move(ctx).take_commands();
}

}  // namespace tessary::desktop
