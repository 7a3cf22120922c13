#pragma once
// The window of the workstation: one SDL2 window and its event loop on the main thread. It
// owns the model and the font, turns key and pointer events into model changes (keys.h) and
// paints a frame only when one is asked for: when the window is first shown or exposed,
// after a resize, after every handled key and when what the model follows has changed (its
// workers wake the loop). There is no timer, except while a model is
// still being built: then the loading line is painted again every 100 ms. The canvas is
// scaled to the window's pixels (viewport.h), so a HiDPI display or a larger window gets
// larger text.
//
// Escape or a close request ends run() successfully. Not thread-safe: create and run it on
// the main thread.

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <SDL.h>

#include "pellum/font.h"
#include "pellum/text_shaper.h"
#include "tessary-base/error.h"
#include "tessary-desktop/event_wait.h"
#include "tessary-desktop/keys.h"
#include "tessary-desktop/model_loader.h"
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
  // A window over a model that `loader` is still building: until it is done the frames show
  // the loader's status line in place of the banner, and every key is kept and handed to the
  // model once it is there (Escape and a close request still end at once). A failed build
  // ends run() with its error.
  App(std::unique_ptr<ModelLoader> loader, pellum::Font font);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Starts the event loop ("event loop" on failure), opens the window ("create window") and
  // its surface, then handles events until the loop is asked to exit.
  tessary::base::Status run(StopAfter stop = StopAfter::Close);

  // True while the model is still being built (run() ended before it was there).
  bool loading() const { return loader_ != nullptr; }
  // The loader of a model still being built, for a caller that wants its outcome.
  std::unique_ptr<ModelLoader> release_loader() { return std::move(loader_); }

 private:
  // Creates the window (sized for the display) and its presenter, once; shows it.
  tessary::base::Status open_window();
  void window_event(const SDL_Event& event);
  void apply(Effect effect);
  // A pointer position in window units as a canvas point.
  std::pair<float, float> canvas_point(int x, int y) const;
  // Takes the built model over and replays the input kept meanwhile.
  tessary::base::Status finish_loading();
  // Paints and presents one frame; false when no buffer could be had or presenting failed.
  bool paint_frame();

  std::unique_ptr<Workstation> model_;
  std::shared_ptr<WakeUp> wake_;  // for what the model follows; shared with its workers
  pellum::Font font_;
  pellum::TextShaper glyphs_;            // over font_
  std::unique_ptr<ModelLoader> loader_;  // until the model is there
  ViewState loading_state_;              // what is shown until then
  KeyInput loading_keys_;
  std::vector<SDL_Event> kept_input_;  // key and text events for the model
  SDL_Window* window_ = nullptr;
  std::unique_ptr<Presenter> backend_;
  KeyInput keys_;
  int frame_w_ = 0, frame_h_ = 0;  // the pixel size of the last frame
  bool redraw_requested_ = false;
  bool exit_requested_ = false;
  bool sdl_started_ = false;
};

}  // namespace tessary::desktop
