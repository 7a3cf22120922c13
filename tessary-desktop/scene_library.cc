// The library in the Search view: a page of work cards (key, authors, year, title, venue and
// the retraction status, the selected one outlined in amber) or the detail panel of the
// selected work (its fields, notice, reference, media and ideas).
#include <algorithm>

#include "tessary-desktop/palette.h"
#include "tessary-desktop/scene.h"
#include "tessary-desktop/scene_panels.h"

namespace tessary::desktop {
namespace {

using namespace palette;

// Empty parts are dropped along with their separator, so {"k1", "", "1999"} gives "k1 · 1999" and
// a list of empty parts gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += " \u00b7 ";
    out += p;
  }
  return out;
}

// Draws at most kCardsPerPage cards from work_scroll on. A position near the end of the list gives
// a short page, because the start is not pulled back to a full one here.
void record_cards(const ViewState& state, pellum::RenderCtx& ctx) {
  const std::size_t total = state.works.size();
  // Holding the start to total means a stale position past the end draws no card instead of
  // reading outside works.
  const std::size_t first = std::min(state.work_scroll, total);
  record_page_thumb(first, total, ctx);
  float y = kCardTop;
  for (std::size_t i = first; i < total && i < first + kCardsPerPage; ++i) {
    const WorkCard& w = state.works[i];
    const pellum::Rect card{24, y, 992, kCardHeight};
    ctx.fill_rect(card, kPanel);
    // selected_work is an index into the whole list, not a place on the page, so no card is
    // outlined while the selected one is scrolled out of view.
    ctx.stroke_rect(card, state.selected_work == i ? kAmber : kBorder, 1);
    ctx.fill_text({38, y + 12, 964, 16}, clip(joined({w.key, w.authors, w.year}), 110), kTeal, 12);
    ctx.fill_text({38, y + 32, 964, 18}, clip(w.title, 100), kText, 13.5f);
    // The tags share the first row with the key and authors. Their box ends at 766 + 236 = 1002,
    // the same right edge as the text boxes (38 + 964).
    if (!w.tags.empty()) ctx.fill_text({766, y + 12, 236, 16}, card_tags(w.tags, 36), kTeal, 11.5f);
    // The notice text picks the wording while the retracted flag alone picks the colour, so a work
    // can show a notice and still be muted.
    const std::string status = w.notice.empty() ? "No retraction notice" : "Notice: " + w.notice;
    ctx.fill_text({38, y + 54, 964, 14}, clip(joined({status, w.venue}), 120),
                  w.retracted ? kAmber : kMuted, 11.5f);
    y += kCardPitch;
  }
}

}  // namespace

// Both record_library and settle_scrolls build their lines here, so a work_detail_scroll index
// means the same line in both as long as they pass the same width function.
std::vector<PanelLine> work_detail_lines(const WorkDetail& d, const TextWidth& width) {
  std::vector<PanelLine> out;
  add_panel_text(out, d.heading, kTeal, 12, width);
  add_panel_text(out, d.title, kText, 14, width);
  if (!d.authors.empty()) add_panel_text(out, d.authors, kText, 12.5f, width);
  if (!d.venue.empty()) add_panel_text(out, d.venue, kMuted, 12, width);
  // A gap makes the line before it taller and adds no line of its own, so gaps never count as
  // scroll steps.
  add_panel_gap(out, 8);
  add_panel_text(out, d.notice.empty() ? "No retraction notice." : d.notice,
                 d.retracted ? kAmber : kMuted, 12.5f, width);
  add_panel_gap(out, 8);
  add_panel_text(out, d.reference, kAmber, 12, width);
  add_panel_gap(out, 8);
  if (!d.tags.empty()) {
    std::string tags;
    for (const std::string& t : d.tags) tags += (tags.empty() ? "" : ", ") + t;
    add_panel_text(out, "Your tags: " + tags, kTeal, 12, width);
  }
  for (const std::string& note : d.notes)
    add_panel_text(out, "Your note: " + note, kTeal, 12.5f, width);
  // Added only when tags or notes were written. Otherwise it would pile onto the gap already set
  // after the reference, making 16 instead of 8.
  if (!d.tags.empty() || !d.notes.empty()) add_panel_gap(out, 8);
  add_panel_text(out, "Media (" + std::to_string(d.media.size()) + ")", kTeal, 12, width);
  for (const std::string& m : d.media) add_panel_text(out, m, kText, 12, width);
  add_panel_gap(out, 6);
  add_panel_text(out, "Ideas (" + std::to_string(d.ideas.size()) + ")", kTeal, 12, width);
  for (const std::string& i : d.ideas) add_panel_text(out, i, kText, 12, width);
  add_panel_gap(out, 6);
  add_panel_text(out, "Fields", kTeal, 12, width);
  for (const auto& [name, text] : d.fields)
    add_panel_text(out, name + ": " + text, kMuted, 12, width);
  return out;
}

// An open detail takes the place of the whole page, so it is tested before the empty list and the
// cards.
void record_library(const ViewState& state, pellum::RenderCtx& ctx, const TextWidth& width) {
  const std::size_t total = state.works.size();
  if (state.work_detail) {
    const pellum::Rect& panel = kDetailPanel;
    ctx.fill_rect(panel, kPanel);
    ctx.stroke_rect(panel, kAmber, 1);
    const std::vector<PanelLine> lines = work_detail_lines(*state.work_detail, width);
    const float top = panel.y + kPanelPadding;
    // The min only keeps the start index within the lines. Stopping at the last full view is left
    // to settle_scrolls. The empty query means that nothing is highlighted.
    record_lines(lines, std::min(state.work_detail_scroll, lines.size()), top,
                 top + panel_body_height(panel), "", width, ctx);
    // The footer starts at 210 + 520 - 26 = 704, which is 12 below the end of the body at 692, so
    // scrolled lines cannot run into it.
    ctx.fill_text({kPanelTextX, panel.y + panel.h - kPanelFooter, kPanelTextWidth, 16},
                  "Work " + with_thousands(state.selected_work + 1) + " of " +
                      with_thousands(total) +
                      " \u00b7 Up/Down scroll \u00b7 Ctrl+C copy reference \u00b7 Ctrl+O open "
                      "link \u00b7 Enter/Esc close",
                  kMuted, 11.5f);
    return;
  }
  if (total == 0) {
    ctx.fill_text({38, kCardTop + 12, 964, 16},
                  state.library_note.empty()
                      ? std::string("No works in this store \u00b7 tessary import-bib DIR FILE.bib "
                                    "adds a BibTeX library")
                      : state.library_note,
                  kMuted, 13);
    return;
  }
  record_cards(state, ctx);
}

// Counts over the whole list, not the page in view, and by notice text instead of the retracted
// flag. Each comparison adds 0 or 1, and only a count of exactly one is written "work".
std::string library_status(const ViewState& state) {
  std::size_t notices = 0;
  for (const WorkCard& w : state.works) notices += !w.notice.empty();
  const std::size_t n = state.works.size();
  return "Library: " + with_thousands(n) + (n == 1 ? " work" : " works") + " \u00b7 " +
         with_thousands(notices) +
         " with a retraction notice \u00b7 Up/Down select \u00b7 "
         "Enter: details \u00b7 Ctrl+C copy reference \u00b7 F4/Esc: back to the hits";
}

}  // namespace tessary::desktop
