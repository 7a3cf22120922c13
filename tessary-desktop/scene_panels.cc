/*
 * Turns hit details, evidence and plain strings into wrapped, coloured lines and draws as many of
 * them as a panel holds. The builders go through add_wrapped, which fixes the direction and height
 * of each line, and gaps are then added to those heights. record_lines walks the heights down from
 * a scroll index, while last_scroll walks them up from the end to find the furthest useful index.
 * settle_scrolls rebuilds the same layout to limit the positions kept in ViewState, so it has to
 * run before drawing and with the same TextWidth, or the limits will not match what is drawn.
 */
#include "tessary-desktop/scene_panels.h"

#include <algorithm>
#include <cmath>

#include "tessary-core/unicode.h"
#include "tessary-desktop/palette.h"

namespace tessary::desktop {
namespace {

using namespace palette;

// Rounded to whole units, so 12 gives 17, 12.5 gives 18 and 14 gives 20.
float line_height(float size) {
  return std::round(size * 1.45f);
}

// Wraps each paragraph of `text`. Every line keeps its paragraph's direction, which the
// shaper would otherwise guess from the line alone: a line of an Arabic paragraph that starts
// with a Latin word or a number opens with a right-to-left mark, and a line of a Latin one
// that starts with Hebrew with a left-to-right mark (both invisible).
void add_wrapped(std::vector<PanelLine>& out, std::string_view text, pellum::Color color,
                 float size, bool highlight, const TextWidth& width) {
  using core::TextDirection;
  // The test is <= so that empty text, or the empty paragraph after a final line feed, still
  // reaches wrap_text. The loop ends once start is size() + 1.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view para = text.substr(start, nl - start);
    // Decided once from the whole paragraph, before wrapping. A paragraph without a strong
    // character counts as left to right.
    const bool rtl = core::first_strong_direction(para) == TextDirection::RightToLeft;
    for (std::string& line : wrap_text(para, kPanelTextWidth, size, width)) {
      const TextDirection own = core::first_strong_direction(line);
      // The two cases differ on purpose of direction: a line with no strong character gets a mark
      // in a right-to-left paragraph but none in a left-to-right one. The marks go in after
      // wrapping, so they play no part in where lines break.
      if (rtl && own != TextDirection::RightToLeft) line.insert(0, "\u200f");
      if (!rtl && own == TextDirection::RightToLeft) line.insert(0, "\u200e");
      out.push_back({std::move(line), color, size, line_height(size), highlight, rtl});
    }
    start = nl + 1;
  }
}

// Does nothing on an empty list, so a panel never opens with a gap. Gaps added in a row sum up on
// the same line.
void add_gap(std::vector<PanelLine>& out, float h) {
  if (!out.empty()) out.back().height += h;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

void add_panel_text(std::vector<PanelLine>& out, std::string_view text, pellum::Color color,
                    float size, const TextWidth& width) {
  add_wrapped(out, text, color, size, false, width);
}

void add_panel_gap(std::vector<PanelLine>& out, float h) {
  add_gap(out, h);
}

void record_page_thumb(std::size_t first, std::size_t total, pellum::RenderCtx& ctx,
                       std::optional<std::size_t> last) {
  // Besides hiding the thumb for a single page, this keeps the default end at 1 or more. It is the
  // divisor below, so a caller that passes `last` must pass more than 0.
  if (total <= kCardsPerPage) return;
  const pellum::Rect track{1024, kCardTop, 8, kCardPitch * (kCardsPerPage - 1) + kCardHeight};
  // The thumb's share of the track is one page out of total, but at least 24. With six cards and a
  // track of 518, 12 works give 259, while 1,284 would give about 2.4 and so get 24.
  const float thumb_h = std::max(24.0f, track.h * kCardsPerPage / static_cast<float>(total));
  const std::size_t end = last.value_or(total - kCardsPerPage);
  // Runs from 0 to 1. It scales the free space, track.h - thumb_h, so the thumb meets the track's
  // bottom exactly on the last page even when its height was raised to the minimum.
  const float at = static_cast<float>(std::min(first, end)) / static_cast<float>(end);
  ctx.fill_rect(track, kPanel);
  ctx.fill_rect({track.x, track.y + (track.h - thumb_h) * at, track.w, thumb_h}, kMuted);
}

// The padding counts at both top and bottom: the detail panel leaves 520 - 24 - 26 = 470, and the
// evidence panel with a header of 24 leaves 496.
float panel_body_height(const pellum::Rect& panel, float header) {
  return panel.h - 2 * kPanelPadding - kPanelFooter - header;
}

// Fields that a hit does not supply here, such as the quote, context and notes, keep their
// defaults, and detail_lines leaves those parts out.
HitDetail detail_of_hit(const Hit& hit) {
  HitDetail d;
  d.speaker = hit.speaker;
  d.statement = hit.statement;
  d.citation = hit.citation;
  d.by_meaning_only = hit.by_meaning_only;
  d.machine_transcript = hit.machine_transcript;
  d.tags = hit.tags;
  return d;
}

// The bool passed to add_wrapped only permits marking, and record_lines finds the terms later. It
// is off for facts, tags, remarks and the citation, so query words there stay unmarked.
std::vector<PanelLine> detail_lines(const HitDetail& d, const TextWidth& width) {
  std::vector<PanelLine> out;
  if (!d.speaker.empty()) add_wrapped(out, d.speaker, kTeal, 12, true, width);
  add_wrapped(out, d.statement, kText, 14, true, width);
  add_gap(out, 8);
  if (!d.quote.empty()) {
    add_wrapped(out, "\u201c" + d.quote + "\u201d", kText, 13, true, width);
    add_gap(out, 8);
  }
  // What was said or written just before and after, for context.
  if (!d.before.empty()) add_wrapped(out, "Before: " + d.before, kMuted, 12.5f, true, width);
  if (!d.after.empty()) add_wrapped(out, "After: " + d.after, kMuted, 12.5f, true, width);
  if (!d.before.empty() || !d.after.empty()) add_gap(out, 8);
  if (!d.media_title.empty())
    add_wrapped(out, "Source: " + d.media_title, kText, 12.5f, true, width);
  // Each label is joined to its value only when there is one, so a missing date leaves "kind av"
  // without a dangling "dated" or dot.
  const std::string facts = joined({d.media_kind.empty() ? "" : "kind " + d.media_kind,
                                    d.media_date.empty() ? "" : "dated " + d.media_date},
                                   " \u00b7 ");
  if (!facts.empty()) add_wrapped(out, facts, kMuted, 12, false, width);
  if (!d.work.empty()) add_wrapped(out, "Work: " + d.work, kText, 12.5f, true, width);
  if (!d.entities.empty()) {
    add_wrapped(out, "Entities: " + joined(d.entities, ", "), kMuted, 12, true, width);
  }
  if (!d.tags.empty())
    add_wrapped(out, "Your tags: " + joined(d.tags, ", "), kTeal, 12, false, width);
  for (const std::string& note : d.notes) {
    add_wrapped(out, "Your note: " + note, kTeal, 12.5f, true, width);
  }
  if (d.machine_transcript) {
    add_wrapped(out, "Machine transcript: rough text, findable, not quotable", kMuted, 12, false,
                width);
  }
  if (d.by_meaning_only) {
    add_wrapped(out, "Found by meaning: no word of the query is in it", kMuted, 12, false, width);
  }
  add_gap(out, 8);
  add_wrapped(out, d.citation, kAmber, 12, false, width);
  return out;
}

// Clipping comes after joining, so the limit covers the # signs and spaces too and may cut within
// a tag.
std::string card_tags(const std::vector<std::string>& tags, std::size_t chars) {
  std::string out;
  for (const std::string& t : tags) out += (out.empty() ? "#" : " #") + t;
  return clip(out, chars);
}

// The range is checked before indexing because operator[] on a const JSON array does not check it.
// The pointer refers into state.picks and must not be kept across a change to it.
const nlohmann::json* selected_pick_object(const ViewState& state) {
  const nlohmann::json* picks = json_member(state.picks, "picks");
  if (picks == nullptr || !picks->is_array() || state.selected_pick >= picks->size()) {
    return nullptr;
  }
  return &(*picks)[state.selected_pick];
}

// Each array element gives one item, even if its text members are empty, so selected_evidence can
// index both the array and this list.
std::vector<EvidenceItem> evidence_items(const nlohmann::json& pick, const TextWidth& width) {
  std::vector<EvidenceItem> items;
  const nlohmann::json* why = json_member(pick, "why_evidence");
  if (why == nullptr || !why->is_array()) return items;
  for (const nlohmann::json& e : *why) {
    EvidenceItem item;
    const std::string author = string_member(e, "author");
    add_wrapped(item.lines,
                joined({author.empty() ? "" : "@" + author, string_member(e, "date"),
                        string_member(e, "stance")},
                       " \u00b7 "),
                kTeal, 12, false, width);
    add_wrapped(item.lines, string_member(e, "excerpt"), kText, 12.5f, false, width);
    const std::string link = string_member(e, "hn_url");
    if (!link.empty()) add_wrapped(item.lines, link, kMuted, 11, false, width);
    // The gap has to come before the sum below, so that item.height includes it and settle_scrolls
    // measures the real distance to the next item.
    add_gap(item.lines, 12);
    for (const PanelLine& l : item.lines) item.height += l.height;
    items.push_back(std::move(item));
  }
  return items;
}

// Adds up heights from the end until one no longer fits. Heights 17, 17 and 20 in a space of 40
// give index 1, since 20 + 17 = 37 fits and 54 does not. If even the last line is too tall, the
// result is lines.size().
std::size_t last_scroll(const std::vector<PanelLine>& lines, float height) {
  float used = 0;
  std::size_t first = lines.size();
  while (first > 0 && used + lines[first - 1].height <= height) {
    used += lines[first - 1].height;
    --first;
  }
  return first;
}

void record_lines(const std::vector<PanelLine>& lines, std::size_t first, float y, float bottom,
                  std::string_view query, const TextWidth& width, pellum::RenderCtx& ctx) {
  for (std::size_t i = first; i < lines.size(); ++i) {
    const PanelLine& line = lines[i];
    // Tests the text's own height without the gap after it. last_scroll counts the gaps as well,
    // so all lines from the index it returns pass this test.
    if (y + line_height(line.size) > bottom) break;
    const float x =
        line.right_to_left
            ? kPanelTextX + std::max(0.0f, kPanelTextWidth - width(line.text, line.size))
            : kPanelTextX;
    // Marks are recorded before the text so that the glyphs are painted over them. Terms are
    // sought line by line, so one that wrapping has split is not marked.
    if (line.highlight && !query.empty()) {
      for (const auto& [b, e] : term_ranges(line.text, query)) {
        // A term in right-to-left or mixed text may be painted in several pieces.
        for (const pellum::XSpan& run : width.spans(line.text, line.size, b, e)) {
          ctx.fill_rect({x + run.x, y - 1, run.w, std::round(line.size * 1.3f)}, kHighlight);
        }
      }
    }
    ctx.fill_text({x, y, kPanelTextWidth, line_height(line.size)}, line.text, line.color,
                  line.size);
    y += line.height;
  }
}

void settle_scrolls(ViewState& state, const TextWidth& width) {
  if (state.library_open && state.work_detail) {
    const std::vector<PanelLine> lines = work_detail_lines(*state.work_detail, width);
    state.work_detail_scroll =
        std::min(state.work_detail_scroll, last_scroll(lines, panel_body_height(kDetailPanel)));
  }
  // Uses the same stand-by as a hit without the store's answer, so the limit depends on whether
  // state.detail is set and must be settled again when that changes.
  if (state.detail_open && state.selected_hit && *state.selected_hit < state.hits.size()) {
    const HitDetail d =
        state.detail ? *state.detail : detail_of_hit(state.hits[*state.selected_hit]);
    const std::vector<PanelLine> lines = detail_lines(d, width);
    state.detail_scroll =
        std::min(state.detail_scroll, last_scroll(lines, panel_body_height(kDetailPanel)));
  }
  if (state.evidence_open) {
    const nlohmann::json* pick = selected_pick_object(state);
    const std::vector<EvidenceItem> items =
        pick ? evidence_items(*pick, width) : std::vector<EvidenceItem>();
    // Also covers a missing pick. Leaving here matters because size() - 1 below would wrap around
    // on an empty list.
    if (items.empty()) {
      state.selected_evidence = 0;
      state.evidence_scroll = 0;
      return;
    }
    state.selected_evidence = std::min(state.selected_evidence, items.size() - 1);
    // Scrolls up when the selection lies above the first item shown. This also guarantees that the
    // sum in fits() includes the selected item.
    state.evidence_scroll = std::min(state.evidence_scroll, state.selected_evidence);
    const float body = panel_body_height(kEvidencePanel, 24);
    // Scroll down until the selected piece is whole in view (or is the first shown).
    auto fits = [&] {
      // With items 100 high, a body of 496 and item 5 selected, starting at 0 needs 600 and at 1
      // needs 500, so the scroll settles at 2. An item taller than the body ends up first in view.
      float used = 0;
      for (std::size_t i = state.evidence_scroll; i <= state.selected_evidence; ++i) {
        used += items[i].height;
      }
      return used <= body;
    };
    while (state.evidence_scroll < state.selected_evidence && !fits()) ++state.evidence_scroll;
  }
}

}  // namespace tessary::desktop
