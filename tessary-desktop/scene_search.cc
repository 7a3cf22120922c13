// The Search view: the query box with its caret, the status line and a page of hit cards
// (the selected one outlined in amber, a scroll thumb beside them when there are more than a
// page), or the detail panel of the selected hit.
#include <algorithm>

#include "tessary-core/unicode.h"
#include "tessary-desktop/palette.h"
#include "tessary-desktop/scene.h"
#include "tessary-desktop/scene_panels.h"
#include "tessary-search/query_syntax.h"

namespace tessary::desktop {
namespace {

using namespace palette;

constexpr float kQuerySize = 15;
constexpr float kQueryWidth = 960;  // of the box's 970, so the last glyph stays inside
constexpr float kStatusSize = 12;
constexpr float kStatusWidth = 992;
// Characters of a citation that a card's line holds at its size.
constexpr std::size_t kCitationChars = 120;

// Letters of the scripts whose letters join their neighbours (Arabic, Syriac, N'Ko,
// Mongolian and Arabic's presentation forms).
bool joins(char32_t ch) {
  return (ch >= 0x0600 && ch <= 0x08FF) || (ch >= 0x1800 && ch <= 0x18AF) ||
         (ch >= 0xFB50 && ch <= 0xFDFF) || (ch >= 0xFE70 && ch <= 0xFEFF);
}

// "|", held between zero-width joiners when it stands inside a joined word, so that the
// letters either side keep the forms they have without the caret instead of breaking apart.
std::string caret_mark(std::string_view query, std::size_t caret) {
  if (caret == 0 || caret >= query.size()) return "|";
  const std::u32string before = core::decode_utf8(query.substr(0, caret));
  const std::u32string after = core::decode_utf8(query.substr(caret, 4));
  if (before.empty() || after.empty() || !joins(before.back()) || !joins(after.front())) {
    return "|";
  }
  return "\u200d|\u200d";
}

// A line of the query box or the write-back box: the text with "|" at the caret. When it is
// wider than the box, the part that fits is shown: from the start while the caret is within
// it, else with the caret three quarters of the way along (at the end when nothing follows
// it), so that it stays in view.
std::string caret_line(const std::string& text, std::size_t caret, const TextWidth& width) {
  caret = std::min(caret, text.size());
  const std::string full = text.substr(0, caret) + caret_mark(text, caret) + text.substr(caret);
  if (width(full, kQuerySize) <= kQueryWidth) return full;
  // The shown part starts and ends between graphemes, so no letter loses its marks at the
  // box's edges.
  std::vector<std::size_t> starts;  // byte offset of each grapheme, then the end
  for (std::size_t i = 0; i < full.size(); i = core::next_grapheme(full, i)) starts.push_back(i);
  starts.push_back(full.size());
  const std::size_t n = starts.size() - 1;
  const std::size_t bar_at = full.find('|', caret);  // the bar itself, after any joiner
  std::vector<float> w(n);
  std::size_t bar = 0;
  for (std::size_t i = 0; i < n; ++i) {
    w[i] = width(std::string_view(full).substr(starts[i], starts[i + 1] - starts[i]), kQuerySize);
    if (starts[i] <= bar_at && bar_at < starts[i + 1]) bar = i;
  }
  std::size_t first = 0;
  float used = 0;
  for (std::size_t i = 0; i <= bar; ++i) used += w[i];
  // With text after the caret, a quarter of the box is kept for it.
  const float before_limit = bar + 1 < n ? kQueryWidth * 0.75f : kQueryWidth;
  while (used > before_limit && first < bar) used -= w[first++];
  std::size_t end = bar + 1;
  while (end < n && used + w[end] <= kQueryWidth) used += w[end++];
  return full.substr(starts[first], starts[end] - starts[first]);
}

// What the write-back box is for, on its first line.
std::string box_heading(const WriteBox& box) {
  const std::string about = "\u201c" + clip(box.about, 80) + "\u201d";
  switch (box.kind) {
    case WriteBox::Kind::Note:
      return "Your note on " + about;
    case WriteBox::Kind::Statement:
      return "A new wording of the statement (the old one stays in its history)";
    case WriteBox::Kind::Tags:
      return "Your tags on " + about + ", separated by commas";
  }
  return {};
}

// The write-back box over the top of the cards: what it is for, the text with its caret, and
// its keys (or that the write is under way).
void record_box(const WriteBox& box, pellum::RenderCtx& ctx, const TextWidth& width) {
  const pellum::Rect panel{24, 210, 992, 112};
  ctx.fill_rect(panel, kPanel);
  ctx.stroke_rect(panel, kAmber, 1);
  ctx.fill_text({38, 222, 964, 16}, box_heading(box), kTeal, 12);
  const pellum::Rect field{38, 246, 964, 36};
  ctx.fill_rect(field, kBackground);
  ctx.stroke_rect(field, kBorder, 1);
  ctx.fill_text({48, 254, 944, 20}, caret_line(box.text, box.caret, width), kText, kQuerySize);
  ctx.fill_text({38, 294, 964, 16},
                box.saving ? "Saving\u2026" : "Enter saves \u00b7 Esc cancels \u00b7 Ctrl+V pastes",
                kMuted, 11.5f);
}

// The status line, and after it the query syntax while the query box holds text and the
// line has room for it; the first line's advice gives way to it then. The empty box keeps
// its line as it is.
std::string with_syntax(const std::string& line, const ViewState& state, const TextWidth& width) {
  constexpr std::string_view kSyntax = search::kQuerySyntaxHint;
  if (state.query.empty() || line.find(kSyntax) != std::string::npos) return line;
  const std::string longer = (line == kInitialStatus ? std::string("Enter searches") : line) +
                             " \u00b7 " + std::string(kSyntax);
  return width(longer, kStatusSize) <= kStatusWidth ? longer : line;
}

// Where the last page of `total` cards starts (pages start at multiples of a page).
std::size_t last_page_start(std::size_t total) {
  return total > kCardsPerPage ? (total - 1) / kCardsPerPage * kCardsPerPage : 0;
}

}  // namespace

void record_search(const ViewState& state, pellum::RenderCtx& ctx, const TextWidth& width) {
  const pellum::Rect box{24, 130, 992, 42};
  ctx.fill_rect(box, kPanel);
  ctx.stroke_rect(box, kAmber, 1);
  if (state.query.empty()) {
    ctx.fill_text({38, 142, 970, 20}, "Ask the tessary (type query + Enter)\u2026", kMuted, 15);
  } else {
    // While the write-back box is open its caret is the only one.
    ctx.fill_text({38, 142, 970, 20},
                  state.box ? state.query : caret_line(state.query, state.caret, width), kText,
                  kQuerySize);
  }
  if (state.library_open) {
    ctx.fill_text({24, 182, 992, 16},
                  !state.write_message.empty()    ? state.write_message
                  : state.library_message.empty() ? library_status(state)
                                                  : state.library_message,
                  kMuted, 12);
    record_library(state, ctx, width);
    if (state.box) record_box(*state.box, ctx, width);
    return;
  }
  const std::size_t total = state.hits.size();
  if (!state.write_message.empty()) {
    ctx.fill_text({24, 182, kStatusWidth, 16}, state.write_message, kMuted, kStatusSize);
  } else if (total > kCardsPerPage) {
    const std::size_t first = std::min(state.hit_scroll, last_page_start(total));
    ctx.fill_text({24, 182, kStatusWidth, 16},
                  with_syntax(with_thousands(first + 1) + "-" +
                                  with_thousands(std::min(first + kCardsPerPage, total)) + " of " +
                                  with_thousands(total) +
                                  " ideas (BM25 + CJK bigrams) \u00b7 Up/Down select \u00b7 "
                                  "PgUp/PgDn page \u00b7 Enter: details",
                              state, width),
                  kMuted, kStatusSize);
  } else {
    ctx.fill_text({24, 182, kStatusWidth, 16}, with_syntax(state.status, state, width), kMuted,
                  kStatusSize);
  }

  if (state.detail_open && state.selected_hit && *state.selected_hit < total) {
    const Hit& hit = state.hits[*state.selected_hit];
    const HitDetail detail = state.detail ? *state.detail : detail_of_hit(hit);
    const pellum::Rect& panel = kDetailPanel;
    ctx.fill_rect(panel, kPanel);
    ctx.stroke_rect(panel, kAmber, 1);
    const std::vector<PanelLine> lines = detail_lines(detail, width);
    const float top = panel.y + kPanelPadding;
    const float bottom = top + panel_body_height(panel);
    record_lines(lines, std::min(state.detail_scroll, lines.size()), top, bottom, state.query,
                 width, ctx);
    ctx.fill_text({kPanelTextX, panel.y + panel.h - kPanelFooter, kPanelTextWidth, 16},
                  "Hit " + with_thousands(*state.selected_hit + 1) + " of " +
                      with_thousands(total) +
                      " \u00b7 Up/Down scroll \u00b7 Ctrl+O open citation \u00b7 Ctrl+C copy "
                      "citation \u00b7 Enter/Esc close",
                  kMuted, 11.5f);
    if (state.box) record_box(*state.box, ctx, width);
    return;
  }

  const std::size_t first =
      total > kCardsPerPage ? std::min(state.hit_scroll, last_page_start(total)) : 0;
  record_page_thumb(first, total, ctx, last_page_start(total));
  float y = kCardTop;
  for (std::size_t i = first; i < total; ++i) {
    const Hit& hit = state.hits[i];
    const pellum::Rect card{24, y, 992, kCardHeight};
    ctx.fill_rect(card, kPanel);
    ctx.stroke_rect(card, state.selected_hit == i ? kAmber : kBorder, 1);
    // The speaker, then where and when: "Ada Okafor · Thermodynamics of Computing · 0:12".
    const std::string who = hit.source.empty() ? clip(hit.speaker, 68)
                            : hit.speaker.empty()
                                ? clip(hit.source, 110)
                                : clip(clip(hit.speaker, 68) + " \u00b7 " + hit.source, 110);
    ctx.fill_text({38, y + 12, 964, 16}, who, kTeal, 12);
    // What kind of hit it is, at the right of the speaker's line, only when it is unusual.
    const std::string tag = !hit.work_id.empty() ? "work of the library"
                            : hit.by_meaning_only && hit.machine_transcript
                                ? "by meaning \u00b7 machine transcript"
                            : hit.by_meaning_only    ? "by meaning"
                            : hit.machine_transcript ? "machine transcript"
                                                     : "";
    // The researcher's tags there too, after it.
    if (!hit.tags.empty()) {
      const std::string tags = card_tags(hit.tags, tag.empty() ? 36 : 12);
      ctx.fill_text({766, y + 12, 236, 16}, tag.empty() ? tags : tag + " \u00b7 " + tags,
                    tag.empty() ? kTeal : kMuted, 11.5f);
    } else if (!tag.empty()) {
      ctx.fill_text({766, y + 12, 236, 16}, tag, kMuted, 11.5f);
    }
    ctx.fill_text({38, y + 32, 964, 18}, clip(hit.statement, 100), kText, 13.5f);
    // A citation is stored text and may be of any length: clipped to what the card holds.
    ctx.fill_text({38, y + 54, 964, 14}, clip(hit.citation, kCitationChars), kAmber, 11.5f);
    if (y > 616) break;
    y += kCardPitch;
  }
  if (state.box) record_box(*state.box, ctx, width);
}

}  // namespace tessary::desktop
