#pragma once
// Keyboard handling as a pure function of the view state and one input event, so that the
// whole key table can be tested without a window.
//
// Named keys and view commands act on a key press (repeats included); typed text comes only
// from text events. A key press that was taken as a command although its key also produces
// text (Space in the Picks view) swallows the text event that follows it; any further press
// or release ends that. Not thread-safe; one KeyInput per window.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tessary-desktop/view_state.h"

namespace tessary::desktop {

enum class NamedKey { Enter, Tab, F1, F2, Escape, Backspace, Space, Up, Down, Other };

struct KeyPress {
  NamedKey key = NamedKey::Other;
  bool repeat = false;
};
struct KeyRelease {};
struct TextEntered {
  std::string text;  // UTF-8, as the platform delivers it
};
using InputEvent = std::variant<KeyPress, KeyRelease, TextEntered>;

// What the window must do after an event.
enum class Effect {
  None,      // nothing changed; no redraw
  Redraw,    // the state changed (or the key was a command); paint again
  RunQuery,  // run the query, then redraw
  Exit,      // leave the event loop
};

// The key table for a named key. nullopt when the key is not a command in the current view
// (it may still produce text, handled by type_text).
std::optional<Effect> press_named_key(ViewState& state, NamedKey key);

// Typed text: appended to the query in the Search view (control characters dropped); in the
// other views a single digit 1..5 switches views and anything else is ignored.
Effect type_text(ViewState& state, std::string_view text);

// The number of entries Arrow Down may move through: the length of the "picks" array of the
// picks document, or 1 when there is no such array.
std::size_t pick_count(const ViewState& state);

class KeyInput {
 public:
  Effect on_event(ViewState& state, const InputEvent& event);

 private:
  bool drop_next_text_ = false;
};

}  // namespace tessary::desktop
