#pragma once
// The drawing commands of one frame on the fixed 1040 × 740 canvas: the header with the five
// tabs, then the body of the current view. Scenes read the view state and a text measure
// (for wrapping and for the query box's scrolling) and nothing else; the same state and
// measure always give the same list. One record_* function per view, each in its own file,
// with the panels that show texts whole in scene_panels.h.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "pellum/cluster_spans.h"
#include "pellum/draw_command.h"
#include "pellum/glyph.h"
#include "pellum/render_ctx.h"
#include "tessary-desktop/view_state.h"

namespace tessary::desktop {

inline constexpr int kCanvasWidth = 1040;
inline constexpr int kCanvasHeight = 740;

// How wide a line of text is painted at a size, and where a range of its bytes lands. The
// window measures with its font; the self-test and the tests use estimate_text_width. Only
// the query box and the panels (whose texts are wrapped and highlighted) depend on it. Called
// like a function for the width; built from any such function, where a range then lies at the
// width of the text before it, as text painted one glyph after another does.
class TextWidth {
 public:
  using Width = std::function<float(std::string_view text, float size)>;
  using Spans = std::function<std::vector<pellum::XSpan>(std::string_view text, float size,
                                                         std::size_t begin, std::size_t end)>;

  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, TextWidth> &&
           std::is_invocable_r_v<float, const F&, std::string_view, float>) TextWidth(F width)
      : width_(std::move(width)) {}
  TextWidth(Width width, Spans spans) : width_(std::move(width)), spans_(std::move(spans)) {}

  float operator()(std::string_view text, float size) const { return width_(text, size); }
  // Where the bytes [begin, end) of `text` are painted, as runs from left to right measured
  // from the line's start; several when the line mixes directions.
  std::vector<pellum::XSpan> spans(std::string_view text, float size, std::size_t begin,
                                   std::size_t end) const;

 private:
  Width width_;
  Spans spans_;  // empty: the width before the range, then the range's width
};
// 0.6 × size per character, 1.0 × size for wide East Asian characters.
float estimate_text_width(std::string_view text, float size);
// The width the painter gives the text: the extent of its shaped line where `glyphs` shapes
// it, otherwise the sum of the glyphs' advances; ranges of a shaped line are found through
// its glyphs' clusters. `glyphs` must outlive it.
TextWidth glyph_text_width(pellum::GlyphSource& glyphs);

// The header and the current view's body, in recording order.
std::vector<pellum::DrawCommand> render_scene(const ViewState& state,
                                              const TextWidth& width = estimate_text_width);

void record_header(const ViewState& state, pellum::RenderCtx& ctx);
void record_search(const ViewState& state, pellum::RenderCtx& ctx, const TextWidth& width);
// The library list or a work's detail, below the query box (scene_library.cc).
void record_library(const ViewState& state, pellum::RenderCtx& ctx, const TextWidth& width);
void record_picks(const ViewState& state, pellum::RenderCtx& ctx, const TextWidth& width);
void record_plates(const ViewState& state, pellum::RenderCtx& ctx);
void record_verify(const ViewState& state, pellum::RenderCtx& ctx);
void record_devices(const ViewState& state, pellum::RenderCtx& ctx);

// The tab rectangles of the header and the hit cards of the Search view.
pellum::Rect tab_rect(int i);
inline constexpr float kCardTop = 210;
inline constexpr float kCardPitch = 88;
inline constexpr float kCardHeight = 78;

// What a canvas point lands on: a tab, a hit card or a pick card (index into hits or into the
// picks list), or nothing that reacts.
struct PointTarget {
  enum class Kind { None, Tab, HitCard, PickCard, WorkCard };
  Kind kind = Kind::None;
  std::size_t index = 0;
};
PointTarget target_at(const ViewState& state, float x, float y);

// Brings the panels' scroll positions within what they have to show and keeps the selected
// piece of evidence in view; keys move them freely and the window settles them before a frame.
void settle_scrolls(ViewState& state, const TextWidth& width);

// Greedy line breaking of `text` into lines of at most `max_width` pixels at `size`: at
// spaces where there are any, between any two characters where a word is longer than a line
// (so unspaced scripts wrap too), and always at a line feed.
std::vector<std::string> wrap_text(std::string_view text, float max_width, float size,
                                   const TextWidth& width);

// The byte ranges [first, second) of `line` where a term of `query` occurs, compared without
// case. Terms are the query's runs of letters and digits.
std::vector<std::pair<std::size_t, std::size_t>> term_ranges(std::string_view line,
                                                             std::string_view query);

// "1,284": an integer with commas between groups of three digits.
std::string with_thousands(std::size_t n);

// The first n Unicode scalar values of `text` and "…" when it has more than n, cut back to
// the last grapheme cluster boundary so that no letter loses its marks; otherwise the text
// unchanged.
std::string clip(std::string_view text, std::size_t n);

// A JSON value as compact JSON text; invalid UTF-8 inside strings is replaced, not thrown.
std::string compact_json(const nlohmann::json& value);

// The member `key` of `object` when `object` is an object holding it, else nullptr.
const nlohmann::json* json_member(const nlohmann::json& object, std::string_view key);
// The string member `key` of `object`; empty when it is missing or not a string.
std::string string_member(const nlohmann::json& object, std::string_view key);

// The six lines of the Sync & Devices view.
extern const std::string_view kDeviceLines[6];

}  // namespace tessary::desktop
