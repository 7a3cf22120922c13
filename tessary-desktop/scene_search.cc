// The Search view: the query box with its cursor, the status line and up to six hit cards.
#include "tessary-desktop/palette.h"
#include "tessary-desktop/scene.h"

namespace tessary::desktop {

void record_search(const ViewState& state, pellum::RenderCtx& ctx) {
  using namespace palette;
  const pellum::Rect box{24, 130, 992, 42};
  ctx.fill_rect(box, kPanel);
  ctx.stroke_rect(box, kAmber, 1);
  if (state.query.empty()) {
    ctx.fill_text({38, 142, 970, 20}, "Ask the tessary (type query + Enter)\u2026", kMuted, 15);
  } else {
    ctx.fill_text({38, 142, 970, 20}, state.query + "|", kText, 15);
  }
  ctx.fill_text({24, 182, 992, 16}, state.status, kMuted, 12);

  float y = 210;
  for (const Hit& hit : state.hits) {
    const pellum::Rect card{24, y, 992, 78};
    ctx.fill_rect(card, kPanel);
    ctx.stroke_rect(card, kBorder, 1);
    ctx.fill_text({38, y + 12, 964, 16}, clip(hit.speaker, 68), kTeal, 12);
    ctx.fill_text({38, y + 32, 964, 18}, clip(hit.statement, 100), kText, 13.5f);
    ctx.fill_text({38, y + 54, 964, 14}, hit.citation, kAmber, 11.5f);
    if (y > 616) break;
    y += 88;
  }
}

}  // namespace tessary::desktop
