#pragma once
// The drawing commands of one frame on the fixed 1040 × 740 canvas: the header with the five
// tabs, then the body of the current view. Scenes read the view state and nothing else; the
// same state always gives the same list. One record_* function per view, each in its own file.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pellum/draw_command.h"
#include "pellum/render_ctx.h"
#include "tessary-desktop/view_state.h"

namespace tessary::desktop {

inline constexpr int kCanvasWidth = 1040;
inline constexpr int kCanvasHeight = 740;

// The header and the current view's body, in recording order.
std::vector<pellum::DrawCommand> render_scene(const ViewState& state);

void record_header(const ViewState& state, pellum::RenderCtx& ctx);
void record_search(const ViewState& state, pellum::RenderCtx& ctx);
void record_picks(const ViewState& state, pellum::RenderCtx& ctx);
void record_plates(const ViewState& state, pellum::RenderCtx& ctx);
void record_verify(const ViewState& state, pellum::RenderCtx& ctx);
void record_devices(const ViewState& state, pellum::RenderCtx& ctx);

// The first n Unicode scalar values of `text` and "…" when it has more than n; otherwise
// the text unchanged.
std::string clip(std::string_view text, std::size_t n);

// A JSON value as compact JSON text; invalid UTF-8 inside strings is replaced, not thrown.
std::string compact_json(const nlohmann::json& value);

// The member `key` of `object` when `object` is an object holding it, else nullptr.
const nlohmann::json* json_member(const nlohmann::json& object, std::string_view key);

// The six lines of the Sync & Devices view.
extern const std::string_view kDeviceLines[6];

}  // namespace tessary::desktop
