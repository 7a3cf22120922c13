/*
 * Each recorder tests its arguments first, then either returns with the list untouched or appends
 * one command that holds its own copies.
 */
#include "pellum/render_ctx.h"

namespace pellum {

void RenderCtx::fill_rect(Rect rect, Color color) {
  // Negated so that a NaN alpha, which compares false with everything, is dropped too.
  if (!(color.a > kMinAlpha)) return;
  commands_.emplace_back(FillRect{rect, color});
}

void RenderCtx::stroke_rect(Rect rect, Color color, float width) {
  if (!(width > 0) || !(color.a > kMinAlpha)) return;
  commands_.emplace_back(StrokeRect{rect, width, color});
}

void RenderCtx::fill_text(Rect rect, std::string_view text, Color color, float size) {
  if (text.empty() || !(color.a > kMinAlpha)) return;
  commands_.emplace_back(FillText{std::string(text), rect, color, size});
}

}  // namespace pellum
