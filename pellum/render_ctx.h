#pragma once
// The recording context of one frame: views call fill_rect / stroke_rect / fill_text, and
// the context keeps the commands that would show, in call order. Elements that cannot show
// (a transparent colour, an empty text, a border of no width) are not recorded at all.
//
// The context also carries the lists of the library's interactive and animated views (hit
// regions, lifecycle hooks, annotations, paths). The workstation's views add nothing to
// them; they exist so that such views can share one context type.
// A context belongs to one thread at a time.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pellum/draw_command.h"
#include "pellum/geometry.h"

namespace pellum {

class RenderCtx;

// A region that reacts to a pointer press.
struct HitRegion {
  Rect rect;
  std::shared_ptr<std::function<void()>> on_hit;
};

// A callback run when a view is laid out or torn down, given the context and its size.
struct LifecycleHook {
  std::shared_ptr<std::function<void(RenderCtx&, Size)>> run;
};

// An animated transition; a sequence or a parallel pair nests two further transitions.
struct TransitionKind {
  enum class Kind { Fade, Slide, Scale, Sequence, Parallel };
  Kind kind = Kind::Fade;
  float duration_ms = 0;
  std::shared_ptr<const TransitionKind> first;   // Sequence and Parallel only
  std::shared_ptr<const TransitionKind> second;  // Sequence and Parallel only
};

// Accessibility and tooltip texts of an element, and its optional transition.
struct Annotation {
  std::array<std::optional<std::string>, 5> texts;  // label, hint, value, role, tooltip
  std::optional<TransitionKind> transition;
};

// One step of a vector path.
struct MoveTo {
  float x = 0, y = 0;
};
struct LineTo {
  float x = 0, y = 0;
};
struct ClosePath {};
using PathCommand = std::variant<MoveTo, LineTo, ClosePath>;

class RenderCtx {
 public:
  // Records a FillRect when color.a is above kMinAlpha.
  void fill_rect(Rect rect, Color color);
  // Records a StrokeRect when width > 0 and color.a is above kMinAlpha.
  void stroke_rect(Rect rect, Color color, float width);
  // Records a FillText (copying the text) when the text is not empty and color.a is above
  // kMinAlpha.
  void fill_text(Rect rect, std::string_view text, Color color, float size);

  const std::vector<DrawCommand>& commands() const { return commands_; }
  // Moves the command list out; the context is left empty.
  std::vector<DrawCommand> take_commands() && { return std::move(commands_); }

  const std::vector<HitRegion>& hit_regions() const { return hit_regions_; }
  const std::vector<LifecycleHook>& layout_hooks() const { return layout_hooks_; }
  const std::vector<LifecycleHook>& teardown_hooks() const { return teardown_hooks_; }
  const std::vector<Annotation>& annotations() const { return annotations_; }
  const std::vector<std::vector<PathCommand>>& paths() const { return paths_; }

  // The smallest step of a 32-bit float above 1; fainter colours are not recorded.
  static constexpr float kMinAlpha = 1.1920929e-7f;

 private:
  std::vector<DrawCommand> commands_;
  std::vector<HitRegion> hit_regions_;
  std::vector<LifecycleHook> layout_hooks_;
  std::vector<LifecycleHook> teardown_hooks_;
  std::vector<Annotation> annotations_;
  std::vector<std::vector<PathCommand>> paths_;
};

}  // namespace pellum
