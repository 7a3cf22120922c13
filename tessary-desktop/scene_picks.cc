// The Picks view: the thumbnail-policy line and one card per ranked pick, the selected one
// outlined in amber and, with "Why?" open, taller with its first piece of evidence.
#include <string>

#include "tessary-desktop/palette.h"
#include "tessary-desktop/scene.h"

namespace tessary::desktop {
namespace {

std::string string_or(const nlohmann::json& object, std::string_view key,
                      std::string_view fallback) {
  const nlohmann::json* v = json_member(object, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

}  // namespace

void record_picks(const ViewState& state, pellum::RenderCtx& ctx) {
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
    if (const nlohmann::json* a = json_member(pick, "distinct_authors");
        a != nullptr && (a->is_number_unsigned() ||
                         (a->is_number_integer() && a->get<std::int64_t>() >= 0))) {
      authors = compact_json(*a);
    }
    ctx.fill_text({38, y + 34, 964, 16},
                  authors + " distinct author(s) \u00b7 " +
                      string_or(pick, "retraction_status", "ok") + " \u00b7 non_arbiter=true",
                  kTeal, 12);
    const std::string thumb = string_or(
        pick, state.neutral_thumbs ? "neutral_thumb_url" : "publisher_thumb_url", "");
    ctx.fill_text({38, y + 56, 964, 15}, clip(thumb, 96), kAmber, 11.5f);

    if (open) {
      const nlohmann::json* why = json_member(pick, "why_evidence");
      if (why != nullptr && why->is_array() && !why->empty()) {
        const nlohmann::json& first = why->front();
        ctx.fill_text({38, y + 84, 964, 16},
                      clip("Why? @" + string_or(first, "author", "") + ": " +
                               string_or(first, "excerpt", ""),
                           108),
                      kText, 12);
        ctx.fill_text({38, y + 104, 964, 15}, string_or(first, "hn_url", ""), kMuted, 11);
      }
    }
    y += h + 10;
    if (y > 700) break;
  }
}

}  // namespace tessary::desktop
