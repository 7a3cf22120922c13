#pragma once
// Keyboard and pointer handling as a pure function of the view state and one input event, so
// that the whole key table can be tested without a window.
//
// Named keys and view commands act on a key press (repeats included); typed text comes only
// from text events. A key press that was taken as a command although its key also produces
// text (Space in the Picks view) swallows the text event that follows it; any further press
// or release ends that. Pointer events arrive in canvas coordinates (viewport.h maps window
// pixels to them). Not thread-safe; one KeyInput per window.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tessary-desktop/view_state.h"

namespace tessary::desktop {

// The keys the table knows. C, O, V, N, E and T are commands only with Ctrl; without it they
// (like every Other key) reach the state as the text they type.
enum class NamedKey {
  Enter,
  Tab,
  F1,
  F2,
  F3,
  F4,
  F5,
  Escape,
  Backspace,
  Delete,
  Space,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  C,
  O,
  V,
  N,
  E,
  T,
  Other
};

struct KeyPress {
  NamedKey key = NamedKey::Other;
  bool repeat = false;
  bool ctrl = false;  // a Control (or, on macOS, Command) key is held
};
struct KeyRelease {};
struct TextEntered {
  std::string text;  // UTF-8, as the platform delivers it
};
// A primary button press at canvas point (x, y); clicks counts 2 for a double click.
struct Click {
  float x = 0;
  float y = 0;
  int clicks = 1;
};
// The wheel turned by `steps` notches over canvas point (x, y); positive is towards the user
// (scrolling down the list).
struct Wheel {
  float x = 0;
  float y = 0;
  int steps = 0;
};
using InputEvent = std::variant<KeyPress, KeyRelease, TextEntered, Click, Wheel>;

// What the window must do after an event.
enum class Effect {
  None,           // nothing changed; no redraw
  Redraw,         // the state changed (or the key was a command); paint again
  RunQuery,       // run the query, then redraw
  Exit,           // leave the event loop
  OpenDetail,     // fill the detail of the selected hit (detail_open is set), then redraw
  Paste,          // insert the clipboard's text at the caret (insert_text), then redraw
  CopyAddress,    // put selected_address() on the clipboard
  OpenAddress,    // open selected_address() with the system's opener
  ReloadBib,      // read the user's bibliography again (reload_bibliography), then redraw
  OpenLibrary,    // fill the library's works (library_open is set), then redraw
  OpenWork,       // fill the detail of the selected work, then redraw
  CopyReference,  // put the reference of the selected hit or work on the clipboard, say so
  SaveBox,        // write what the write-back box holds to the store (box->saving is set)
};

// The key table for a named key. nullopt when the key is not a command in the current view
// (it may still produce text, handled by type_text).
std::optional<Effect> press_named_key(ViewState& state, NamedKey key, bool ctrl = false);

// Typed text: inserted at the caret of the write-back box while it is open, else of the query
// in the Search view (control characters dropped); in the other views a single digit 1..5
// switches views and anything else is ignored.
Effect type_text(ViewState& state, std::string_view text);

// Inserts the characters of `text` that are not control characters at the caret of the
// write-back box while it is open, else of the query, and moves the caret after them (a
// paste). Returns whether anything was inserted.
bool insert_text(ViewState& state, std::string_view text);

// The number of entries Arrow Down may move through: the length of the "picks" array of the
// picks document, or 1 when there is no such array.
std::size_t pick_count(const ViewState& state);

// The address that open and copy act on: the selected hit's citation in the Search view (the
// selected work's link while the library is open); in
// the Picks view the selected piece of evidence's link while the evidence panel is open, else
// the selected pick's address. Empty when there is none.
std::string selected_address(const ViewState& state);

// The keys of the library list and a work's detail (library_keys.cc); nullopt for the keys
// they leave to the Search view (query editing).
std::optional<Effect> press_library_key(ViewState& state, NamedKey key, bool ctrl);

// The keys of the write-back box (write_box_keys.cc): Ctrl+N, Ctrl+E and Ctrl+T open it on
// the selected hit in the Search view (Ctrl+N and Ctrl+T on the selected work while the
// library is open); while it is open it takes every key: Enter saves, Escape drops it, the
// query's editing keys edit its text, and the rest do nothing until it closes. nullopt for
// the keys it leaves to the view.
std::optional<Effect> press_box_key(ViewState& state, NamedKey key, bool ctrl);

class KeyInput {
 public:
  Effect on_event(ViewState& state, const InputEvent& event);

 private:
  bool drop_next_text_ = false;
};

}  // namespace tessary::desktop
