#pragma once
// The window of the workstation: one SDL2 window and its event loop on the main thread. It
// owns the model and the font, turns key and pointer events into model changes (keys.h) and
// paints a frame only when one is asked for: when the window is first shown or exposed,
// after a resize and after every handled key. There is no timer. The canvas is scaled to
// the window's pixels (viewport.h), so a HiDPI display or a larger window gets larger text.
//
// Escape or a close request ends run() successfully. Not thread-safe: create and run it on
// the main thread.

#include <memory>
#include <string_view>
#include <utility>

#include <SDL.h>

#include "ostrune/error.h"
#include "pellum/font.h"
#include "pellum/glyph_cache.h"
#include "tessary-desktop/keys.h"
#include "tessary-desktop/presenter.h"
#include "tessary-desktop/scene.h"
#include "tessary-desktop/workstation.h"

namespace tessary::desktop {

inline constexpr std::string_view kWindowTitle =
    "Tessary Vintral \u2014 Native Desktop & Laptop Workstation";
// The window opens at the canvas's size.
inline constexpr int kWindowWidth = kCanvasWidth;
inline constexpr int kWindowHeight = kCanvasHeight;

// The key of the table in keys.h that an SDL key stands for.
NamedKey named_key(SDL_Keycode key);

// When run() returns: on Escape or a close request, or (for start-up measurements) as soon as
// the first frame has been presented.
enum class StopAfter { Close, FirstFrame };

class App {
 public:
  App(std::unique_ptr<Workstation> model, pellum::Font font);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Starts the event loop ("event loop" on failure), opens the window ("create window") and
  // its surface, then handles events until the loop is asked to exit.
  ostrune::Status run(StopAfter stop = StopAfter::Close);

 private:
  ostrune::Status resumed();
  void window_event(const SDL_Event& event);
  void apply(Effect effect);
  // A pointer position in window units as a canvas point.
  std::pair<float, float> canvas_point(int x, int y) const;
  // Paints and presents one frame; false when no buffer could be had or presenting failed.
  bool paint_frame();

  std::unique_ptr<Workstation> model_;
  pellum::Font font_;
  pellum::GlyphCache glyphs_;  // over font_
  SDL_Window* window_ = nullptr;
  std::unique_ptr<Presenter> backend_;
  KeyInput keys_;
  int frame_w_ = 0, frame_h_ = 0;  // the pixel size of the last frame
  bool redraw_requested_ = false;
  bool exit_requested_ = false;
  bool sdl_started_ = false;
};

}  // namespace tessary::desktop
