// The Picks view: the thumbnail-policy line and one card per ranked pick, the selected one
// outlined in amber and, with "Why?" open, taller with its first piece of evidence; or the
// evidence panel with every piece of evidence of the selected pick, whole.
#include <algorithm>
#include <string>

#include "tessary-desktop/palette.h"
#include "tessary-desktop/scene.h"
#include "tessary-desktop/scene_panels.h"

namespace tessary::desktop {
namespace {

// The fallback covers a missing member and one that is not a string; a string that is present but
// empty is returned as it is.
std::string string_or(const nlohmann::json& object, std::string_view key,
                      std::string_view fallback) {
  const nlohmann::json* v = json_member(object, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

void record_evidence_panel(const ViewState& state, const nlohmann::json& pick,
                           pellum::RenderCtx& ctx, const TextWidth& width) {
  using namespace palette;
  const pellum::Rect& panel = kEvidencePanel;
  ctx.fill_rect(panel, kPanel);
  ctx.stroke_rect(panel, kAmber, 1.5f);
  const std::vector<EvidenceItem> items = evidence_items(pick, width);
  const float top = panel.y + kPanelPadding;
  ctx.fill_text({kPanelTextX, top, kPanelTextWidth, 18},
                clip("Why? " + with_thousands(items.size()) + " piece(s) of evidence · " +
                         string_or(pick, "title", "Talk"),
                     110),
                kText, 14);
  // The 24 is the title row and must match the header height settle_scrolls passes to
  // panel_body_height. Pieces run from 160 + 12 + 24 = 196 to 692, and the footer text starts at
  // 704.
  const float bottom = top + 24 + panel_body_height(panel, 24);
  float y = top + 24;
  for (std::size_t i = std::min(state.evidence_scroll, items.size()); i < items.size(); ++i) {
    const EvidenceItem& item = items[i];
    // The 12 is the gap evidence_items adds after a piece, which may run past the bottom. The
    // first piece shown is exempt, so one taller than the panel is still drawn and record_lines
    // cuts it at the bottom.
    if (y + item.height - 12 > bottom && i > state.evidence_scroll) break;
    if (i == state.selected_evidence) {
      // The outline starts 4 above the text and ends 4 below it, since item.height includes the
      // gap of 12; that leaves 4 between the outlines of neighbouring pieces.
      ctx.stroke_rect({kPanelTextX - 8, y - 4, kPanelTextWidth + 8, item.height - 4}, kAmber, 1);
    }
    // The empty query turns term marking off for evidence.
    record_lines(item.lines, 0, y, bottom, "", width, ctx);
    y += item.height;
  }
  ctx.fill_text({kPanelTextX, panel.y + panel.h - kPanelFooter, kPanelTextWidth, 16},
                "Up/Down select · Ctrl+O open link · Ctrl+C copy link · F3/Esc "
                "close",
                kMuted, 11.5f);
}

}  // namespace

void record_picks(const ViewState& state, pellum::RenderCtx& ctx, const TextWidth& width) {
  using namespace palette;
  ctx.fill_text({24, 130, 992, 18},
                state.neutral_thumbs
                    ? "Default: Neutral 50% Mid-Frame (hq2.jpg) \u00b7 F2: Toggle Thumbnail "
                      "\u00b7 Space: Open Why?"
                    : "Mode: Publisher Thumbnail (hqdefault.jpg) \u00b7 F2: Revert Neutral 50% "
                      "\u00b7 Space: Why?",
                kTeal, 13);

  const nlohmann::json* picks = json_member(state.picks, "picks");
  if (picks == nullptr || !picks->is_array()) return;
  // The panel takes the place of the cards. If the selected index matches no pick, control falls
  // through and the cards are drawn.
  if (state.evidence_open) {
    if (const nlohmann::json* pick = selected_pick_object(state)) {
      record_evidence_panel(state, *pick, ctx, width);
      return;
    }
  }
  // y is carried along instead of computed from the index because an open card is taller: the step
  // is 98 for a closed card and 140 for the open one.
  float y = 160;
  for (std::size_t i = 0; i < picks->size(); ++i) {
    const nlohmann::json& pick = (*picks)[i];
    const bool selected = i == state.selected_pick;
    const bool open = selected && state.why_open;
    const float h = open ? 130 : 88;
    const pellum::Rect card{24, y, 992, h};
    ctx.fill_rect(card, kPanel);
    ctx.stroke_rect(card, selected ? kAmber : kBorder, 1.5f);
    ctx.fill_text({38, y + 12, 964, 18}, clip(string_or(pick, "title", "Talk"), 92), kText, 14);

    std::string authors = "1";
    // Unsigned values are tested first because a very large one could turn negative when read as
    // int64_t. Negative numbers, fractions and other types leave the default "1".
    if (const nlohmann::json* a = json_member(pick, "distinct_authors");
        a != nullptr &&
        (a->is_number_unsigned() || (a->is_number_integer() && a->get<std::int64_t>() >= 0))) {
      authors = compact_json(*a);
    }
    ctx.fill_text({38, y + 34, 964, 16},
                  authors + " distinct author(s) \u00b7 " +
                      string_or(pick, "retraction_status", "ok") + " \u00b7 non_arbiter=true",
                  kTeal, 12);
    // The URL is drawn as text, and the mode picks which member is read; a missing one leaves the
    // row blank.
    const std::string thumb =
        string_or(pick, state.neutral_thumbs ? "neutral_thumb_url" : "publisher_thumb_url", "");
    ctx.fill_text({38, y + 56, 964, 15}, clip(thumb, 96), kAmber, 11.5f);

    if (open) {
      const nlohmann::json* why = json_member(pick, "why_evidence");
      // The check for an empty array must precede front(), which is undefined on one. The card
      // keeps its open height of 130 even when there is no evidence to show.
      if (why != nullptr && why->is_array() && !why->empty()) {
        const nlohmann::json& first = why->front();
        ctx.fill_text(
            {38, y + 84, 964, 16},
            clip("Why? @" + string_or(first, "author", "") + ": " + string_or(first, "excerpt", ""),
                 108),
            kText, 12);
        ctx.fill_text({38, y + 104, 964, 15}, string_or(first, "hn_url", ""), kMuted, 11);
      }
    }
    y += h + 10;
    // Tested after a card is drawn, so a card may start at up to 700. Closed cards start at 160,
    // 258 and so on to 650; the next would be at 748, which makes six.
    if (y > 700) break;
  }
}

}  // namespace tessary::desktop
