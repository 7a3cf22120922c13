#include "tessary-desktop/scene.h"

#include "tessary-core/unicode.h"
#include "tessary-desktop/palette.h"

namespace tessary::desktop {

using pellum::RenderCtx;

namespace {

constexpr std::string_view kTabLabels[kViewCount] = {
    "1: Search", "2: Picks [Why?]", "3: Plates [L0-L3]", "4: Verify [cindral]",
    "5: Sync & Devices"};

}  // namespace

std::string clip(std::string_view text, std::size_t n) {
  if (core::scalar_count(text) <= n) return std::string(text);
  std::string out(core::first_scalars(text, n));
  out += "\u2026";
  return out;
}

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const nlohmann::json* json_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void record_header(const ViewState& state, RenderCtx& ctx) {
  using namespace palette;
  ctx.fill_rect({0, 0, kCanvasWidth, kCanvasHeight}, kBackground);
  ctx.fill_text({24, 20, 992, 26}, "the tessary \u00b7 native workstation", kText, 22);
  ctx.fill_text({24, 48, 992, 18}, state.banner, kMuted, 12.5f);
  for (int i = 0; i < kViewCount; ++i) {
    const bool active = i == state.tab;
    const pellum::Rect tab{24.0f + 200.0f * i, 76, 192, 30};
    ctx.fill_rect(tab, active ? kTeal : kPanel);
    ctx.stroke_rect(tab, active ? kTeal : kBorder, 1);
    ctx.fill_text({34.0f + 200.0f * i, 84, 176, 16}, kTabLabels[i],
                  active ? kBackground : kText, 12);
  }
  ctx.stroke_rect({0, 114, kCanvasWidth, 1}, kBorder, 1);
}

std::vector<pellum::DrawCommand> render_scene(const ViewState& state) {
  RenderCtx ctx;
  record_header(state, ctx);
  switch (state.view()) {
    case View::Search: record_search(state, ctx); break;
    case View::Picks: record_picks(state, ctx); break;
    case View::Plates: record_plates(state, ctx); break;
    case View::Verify: record_verify(state, ctx); break;
    case View::Devices: record_devices(state, ctx); break;
  }
  return std::move(ctx).take_commands();
}

}  // namespace tessary::desktop
