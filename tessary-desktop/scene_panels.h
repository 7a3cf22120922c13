#pragma once
// The two panels that show texts whole: the detail of a hit (Search view) and the "Why?"
// evidence of a pick (Picks view). Both are laid out as wrapped lines; the scenes record them
// and settle_scrolls() uses the same layout to keep their scroll positions in range.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pellum/geometry.h"
#include "pellum/render_ctx.h"
#include "tessary-desktop/scene.h"

namespace tessary::desktop {

struct PanelLine {
  std::string text;
  pellum::Color color;
  float size = 12;
  float height = 18;       // from this line's top to the next one's
  bool highlight = false;  // the query's terms are marked in it
  // Part of a right-to-left paragraph: set against the right edge of the text column.
  bool right_to_left = false;
};

// The panels' frames, text column and footers.
inline constexpr pellum::Rect kDetailPanel{24, 210, 992, 520};
inline constexpr pellum::Rect kEvidencePanel{24, 160, 992, 570};
inline constexpr float kPanelTextX = 38;
inline constexpr float kPanelTextWidth = 964;
inline constexpr float kPanelPadding = 12;
inline constexpr float kPanelFooter = 26;

// The height lines have to fit in within a panel (between its padding and its footer).
float panel_body_height(const pellum::Rect& panel, float header = 0);

// The lines of the detail panel: speaker, statement, quote, media item, entities, the
// researcher's tags and notes, citation.
std::vector<PanelLine> detail_lines(const HitDetail& detail, const TextWidth& width);
// The detail that can be told from a hit alone (before or without the store's answer).
HitDetail detail_of_hit(const Hit& hit);

// One piece of evidence of a pick as lines: who and when, the whole excerpt, the link.
struct EvidenceItem {
  std::vector<PanelLine> lines;
  float height = 0;  // the lines and the gap after them
};
std::vector<EvidenceItem> evidence_items(const nlohmann::json& pick, const TextWidth& width);
// The selected pick's object, or nullptr.
const nlohmann::json* selected_pick_object(const ViewState& state);

// The researcher's tags as a card shows them: "#name" each, clipped to `chars` characters.
std::string card_tags(const std::vector<std::string>& tags, std::size_t chars);

// Appends `text` wrapped to the panels' text column (unmarked), or a gap after the last line.
void add_panel_text(std::vector<PanelLine>& out, std::string_view text, pellum::Color color,
                    float size, const TextWidth& width);
void add_panel_gap(std::vector<PanelLine>& out, float h);

// The lines of a work's detail panel: heading, title, authors, venue, the retraction notice,
// the reference, the linked media and ideas, then every field (scene_library.cc).
std::vector<PanelLine> work_detail_lines(const WorkDetail& detail, const TextWidth& width);
// The status line of the library list: how many works, how many with a notice, the keys.
std::string library_status(const ViewState& state);

// Where a page of cards starting at `first` lies in a list of `total`: a thumb in a track right
// of the cards; nothing when the list fits one page.
// `last`: the first card of the last page (the list's end less a page when not given).
void record_page_thumb(std::size_t first, std::size_t total, pellum::RenderCtx& ctx,
                       std::optional<std::size_t> last = std::nullopt);

// The first line index from which the rest of `lines` fits in `height`.
std::size_t last_scroll(const std::vector<PanelLine>& lines, float height);

// Records `lines` from index `first` down from y while they fit above `bottom`; marks the
// terms of `query` in lines that ask for it.
void record_lines(const std::vector<PanelLine>& lines, std::size_t first, float y, float bottom,
                  std::string_view query, const TextWidth& width, pellum::RenderCtx& ctx);

}  // namespace tessary::desktop
