/*
 * Drives the workstation's window: SDL events go through window_event() to a KeyInput table, the
 * Effect it returns is carried out by apply(), and run() paints when redraw_requested_ is set.
 * While loader_ is set and model_ is null, keys act on loading_state_ and are kept;
 * finish_loading() then installs the model and replays them through the normal path. paint_frame()
 * records the frame size that canvas_point() later needs to map the pointer. All of it shares the
 * two request flags, so handlers ask for a paint or an exit and the loop acts on it.
 */
#include "tessary-desktop/app.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "pellum/rasterizer.h"
#include "tessary-base/platform.h"
#include "tessary-base/printable.h"
#include "tessary-desktop/bib_file.h"
#include "tessary-desktop/display_density.h"
#include "tessary-desktop/event_wait.h"
#include "tessary-desktop/scene.h"
#include "tessary-desktop/viewport.h"

namespace tessary::desktop {
namespace {

// Call it right after the SDL call that failed: SDL keeps one message per thread, and a later
// failure replaces it.
tessary::base::Error sdl_error() {
  return tessary::base::Error(SDL_GetError());
}

// How often the status line is repainted while the model is being built.
constexpr int kLoadingRepaintMs = 100;

}  // namespace

// Maps keycodes rather than scancodes, so the user's keyboard layout decides which key is which
// letter. Modifiers are not looked at here; window_event() puts the Ctrl state into KeyPress
// beside the name.
NamedKey named_key(SDL_Keycode key) {
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_RETURN2:
      return NamedKey::Enter;
    case SDLK_TAB:
      return NamedKey::Tab;
    case SDLK_F1:
      return NamedKey::F1;
    case SDLK_F2:
      return NamedKey::F2;
    case SDLK_F3:
      return NamedKey::F3;
    case SDLK_F4:
      return NamedKey::F4;
    case SDLK_F5:
      return NamedKey::F5;
    case SDLK_ESCAPE:
      return NamedKey::Escape;
    case SDLK_BACKSPACE:
      return NamedKey::Backspace;
    case SDLK_DELETE:
      return NamedKey::Delete;
    case SDLK_SPACE:
      return NamedKey::Space;
    case SDLK_UP:
      return NamedKey::Up;
    case SDLK_DOWN:
      return NamedKey::Down;
    case SDLK_LEFT:
      return NamedKey::Left;
    case SDLK_RIGHT:
      return NamedKey::Right;
    case SDLK_HOME:
      return NamedKey::Home;
    case SDLK_END:
      return NamedKey::End;
    case SDLK_PAGEUP:
      return NamedKey::PageUp;
    case SDLK_PAGEDOWN:
      return NamedKey::PageDown;
    case SDLK_c:
      return NamedKey::C;
    case SDLK_o:
      return NamedKey::O;
    case SDLK_v:
      return NamedKey::V;
    case SDLK_n:
      return NamedKey::N;
    case SDLK_e:
      return NamedKey::E;
    case SDLK_t:
      return NamedKey::T;
    default:
      return NamedKey::Other;
  }
}

// glyphs_ is built over the member font_, since the parameter has been moved from by then. This
// relies on font_ being declared before glyphs_ in the class.
App::App(std::unique_ptr<Workstation> model, pellum::Font font)
    : model_(std::move(model)), font_(std::move(font)), glyphs_(font_) {}

App::App(std::unique_ptr<ModelLoader> loader, pellum::Font font)
    : font_(std::move(font)), glyphs_(font_), loader_(std::move(loader)) {}

// The order matters: the wake-up is closed while SDL still runs, because model_ is destroyed only
// after this body and its callback shares wake_. The presenter goes before the window it was made
// for, and SDL_Quit() comes last.
App::~App() {
  if (wake_ != nullptr) wake_->close();
  backend_.reset();
  if (sdl_started_) {
    // Stop text input and take in what the server still sends before the window goes, so
    // that nothing is addressed to it afterwards.
    SDL_StopTextInput();
    SDL_PumpEvents();
    // Drops what the pump has just queued, unhandled. Flushing alone would miss events that had
    // not reached SDL's queue yet.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  if (sdl_started_) SDL_Quit();
}

// Each turn waits once, handles that event, drains the queue and then paints at most once, so ten
// queued key presses cost one frame. A TRY that fails ends run() with its error and leaves the
// clean-up to the destructor.
tessary::base::Status App::run(StopAfter stop) {
  // Without this SDL may route the window surface through OpenGL, which is far slower for a
  // CPU-painted frame and fails where there is no GL driver.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::unexpected(sdl_error().context("event loop"));
  // Set only after SDL_Init() has succeeded; the destructor goes by it when deciding whether to
  // call SDL_Quit().
  sdl_started_ = true;
  TRY(open_window());
  SDL_StartTextInput();
  if (wake_ == nullptr) wake_ = std::make_shared<WakeUp>();
  EventWait wait(window_, wake_);
  // The callback holds its own share of wake_ instead of `this`, so the WakeUp lives as long as
  // the callback does. With a loader there is no model yet, and finish_loading() makes this
  // connection.
  if (model_ != nullptr) model_->follow([wake = wake_] { wake->notify(); });
  redraw_requested_ = true;  // the first show
  while (!exit_requested_) {
    SDL_Event event;
    if (loader_ != nullptr) {
      // While the model is built the loop wakes up to repaint the status line; a timeout
      // brings no event.
      if (TRY(wait.next_within(event, kLoadingRepaintMs))) window_event(event);
      // Asked on every turn, whether an event or the timeout ended the wait. Once finish_loading()
      // has reset loader_, the next turn takes the branch without a timeout.
      if (loader_->done()) {
        TRY(finish_loading());
      } else {
        redraw_requested_ = true;
      }
    } else {
      if (TRY(wait.next(event))) window_event(event);
    }
    // What the model follows may have changed meanwhile (the wake-up above tells of it).
    if (model_ != nullptr && model_->take_news()) redraw_requested_ = true;
    while (!exit_requested_ && SDL_PollEvent(&event) != 0) window_event(event);
    if (redraw_requested_ && !exit_requested_) {
      // A frame that was not presented does not count as the first one, so the loop goes on. With
      // a loader that first frame may be the loading view, and run() then returns with loading()
      // still true.
      if (paint_frame() && stop == StopAfter::FirstFrame) break;
    }
  }
  return {};
}

tessary::base::Status App::open_window() {
  if (window_ != nullptr) return {};
  // Hidden until its size is settled, so that a HiDPI display does not see it grow.
  Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
#ifdef __APPLE__
  flags |= SDL_WINDOW_ALLOW_HIGHDPI;  // the texture presenter paints physical pixels
#endif
  const std::string title(kWindowTitle);
  SDL_Window* window =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                       kWindowWidth, kWindowHeight, flags);
#ifndef __APPLE__
  // Where the platform does not scale windows itself, a dense display gets a window that
  // many times larger (as far as the screen allows); the canvas scales into it.
  SDL_Rect usable{};
  if (window != nullptr && SDL_GetDisplayUsableBounds(0, &usable) == 0) {
    // The smallest factor wins: a display scale of 2 on a usable area of 1920x1110 gives min(2,
    // 1.85, 1.5) = 1.5, hence a window of 1560x1110.
    const float scale =
        std::min({display_scale(display_dpi(window)), usable.w / static_cast<float>(kWindowWidth),
                  usable.h / static_cast<float>(kWindowHeight)});
    // A factor below 1, from a screen smaller than the canvas, is ignored: the window is never
    // shrunk here.
    if (scale > 1) {
      SDL_SetWindowSize(window, static_cast<int>(kWindowWidth * scale),
                        static_cast<int>(kWindowHeight * scale));
      // Centred again after growing, because the first position was chosen for the smaller size.
      SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
  }
#endif
  // When creation failed, the scaling block above was skipped by its own null check, so SDL's
  // message is still the one from SDL_CreateWindow().
  if (window == nullptr) return std::unexpected(sdl_error().context("create window"));
  SDL_ShowWindow(window);
  window_ = window;
  if (backend_ == nullptr) {
    std::fprintf(stderr, "rendering backend: %s (CPU)\n",
                 std::string(default_presenter_name()).c_str());
    auto presenter = make_default_presenter(window_);
    // window_ is already set, so the destructor still destroys the window when no presenter can be
    // made.
    if (!presenter) {
      return std::unexpected(
          std::move(presenter.error()).context(std::string(default_presenter_name()) + " surface"));
    }
    backend_ = std::move(*presenter);
  }
  return {};
}

// Needs model_ for the effects that act on it. window_event() guarantees that by returning early
// for key, text and pointer input while the model is null.
void App::apply(Effect effect) {
  switch (effect) {
    case Effect::None:
      break;
    case Effect::RunQuery:
      model_->run_query();
      redraw_requested_ = true;
      break;
    case Effect::OpenDetail:
      model_->load_detail();
      redraw_requested_ = true;
      break;
    case Effect::Paste:
      // SDL allocates this string and the caller owns it, so it has to go back through SDL_free()
      // once the text has been inserted.
      if (char* text = SDL_GetClipboardText()) {
        insert_text(model_->state(), text);
        SDL_free(text);
      }
      redraw_requested_ = true;
      break;
    case Effect::CopyAddress:
    case Effect::OpenAddress: {
      // Several events may have been handled since the last paint, so the state is first prepared
      // the way paint_frame() does it, and the address is read after that.
      model_->prepare_frame();
      const std::string address = selected_address(model_->state());
      // With no address nothing happens: the status line stays and no frame is requested. The same
      // holds for an address that opens without an error.
      if (address.empty()) break;
      if (effect == Effect::CopyAddress) {
        // Say whether it worked: the clipboard shows nothing by itself.
        model_->state().status = SDL_SetClipboardText(address.c_str()) == 0
                                     ? "Copied " + address
                                     : "Nothing copied: " + std::string(SDL_GetError());
        redraw_requested_ = true;
      } else if (tessary::base::Status opened = tessary::base::platform::open_address(address);
                 !opened) {
        // Why nothing opened, on the status line's one line, the address's controls shown.
        model_->state().status = tessary::base::printable(opened.error().to_string());
        redraw_requested_ = true;
      }
      break;
    }
    case Effect::ReloadBib:
      reload_bibliography(model_->state());
      redraw_requested_ = true;
      break;
    case Effect::OpenLibrary:
      model_->load_library();
      redraw_requested_ = true;
      break;
    case Effect::OpenWork:
      model_->load_work_detail();
      redraw_requested_ = true;
      break;
    case Effect::CopyReference: {
      model_->prepare_frame();
      const std::string reference = model_->reference_to_copy();
      if (reference.empty()) break;
      SDL_SetClipboardText(reference.c_str());
      ViewState& state = model_->state();
      (state.library_open ? state.library_message : state.status) = "copied \u00b7 " + reference;
      redraw_requested_ = true;
      break;
    }
    case Effect::SaveBox:
      model_->save_box();
      redraw_requested_ = true;
      break;
    case Effect::Redraw:
      redraw_requested_ = true;
      break;
    case Effect::Exit:
      exit_requested_ = true;
      break;
  }
}

// loader_ is reset before the result is checked, so loading() is false after a failed build as
// well; the error then ends run().
tessary::base::Status App::finish_loading() {
  auto model = loader_->take();
  loader_.reset();
  if (!model) return std::unexpected(std::move(model.error()));
  model_ = std::move(*model);
  // Connected before the replay, so that news from work the replayed keys start already wakes the
  // loop.
  if (wake_ != nullptr) model_->follow([wake = wake_] { wake->notify(); });
  // Moved into a local so that the replay does not walk a member that window_event() can append
  // to. With model_ set, the events now reach keys_ in the order they were typed.
  std::vector<SDL_Event> kept = std::move(kept_input_);
  kept_input_.clear();
  for (const SDL_Event& event : kept) {
    // A replayed key may itself ask for the exit; the keys after it are then dropped.
    if (exit_requested_) break;
    window_event(event);
  }
  redraw_requested_ = true;
  return {};
}

// Quit and window events reach the switch with or without a model, so closing and repainting work
// during loading too.
void App::window_event(const SDL_Event& event) {
  const auto key_press = [&event] {
#ifdef __APPLE__
    // KMOD_GUI is the Command key on a Mac. Both masks cover the left and the right key, hence the
    // test for any common bit below.
    const Uint16 command = KMOD_CTRL | KMOD_GUI;
#else
    const Uint16 command = KMOD_CTRL;
#endif
    return KeyPress{named_key(event.key.keysym.sym), event.key.repeat != 0,
                    (event.key.keysym.mod & command) != 0};
  };
  if (model_ == nullptr) {
    // Until the model is there, keys change only what is shown meanwhile and are kept for it;
    // the pointer points at nothing yet.
    if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEWHEEL) return;
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP || event.type == SDL_TEXTINPUT) {
      InputEvent input = KeyRelease{};
      if (event.type == SDL_KEYDOWN) {
        input = key_press();
      } else if (event.type == SDL_TEXTINPUT) {
        input = TextEntered{event.text.text};
      }
      // The effect is not carried out here: anything but Exit and None merely repaints. Real work
      // waits for the replay, where keys_ sees these events for the first time.
      const Effect effect = loading_keys_.on_event(loading_state_, input);
      if (effect == Effect::Exit) {
        exit_requested_ = true;
        return;
      }
      if (effect != Effect::None) redraw_requested_ = true;
      // A plain copy is enough, as SDL2 stores the typed text of SDL_TEXTINPUT in an array inside
      // the event.
      kept_input_.push_back(event);
      return;
    }
  }
  switch (event.type) {
    case SDL_QUIT:
      exit_requested_ = true;
      break;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          exit_requested_ = true;
          break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
          // Only a request: a resize that sends both SIZE_CHANGED and RESIZED still costs one
          // frame if both are handled in the same turn.
          if (window_ != nullptr) redraw_requested_ = true;
          break;
        default:
          break;
      }
      break;
    case SDL_KEYDOWN:
      apply(keys_.on_event(model_->state(), key_press()));
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (event.button.button == SDL_BUTTON_LEFT) {
        const auto [x, y] = canvas_point(event.button.x, event.button.y);
        apply(keys_.on_event(model_->state(), Click{x, y, event.button.clicks}));
      }
      break;
    case SDL_MOUSEWHEEL: {
      // Positive steps mean towards the user. Turning the wheel away reports y = 1 normally and -1
      // when flipped, and both come out as -1.
      int steps = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? event.wheel.y : -event.wheel.y;
      int mx = 0, my = 0;
      SDL_GetMouseState(&mx, &my);
      const auto [x, y] = canvas_point(mx, my);
      apply(keys_.on_event(model_->state(), Wheel{x, y, steps}));
      break;
    }
    case SDL_KEYUP:
      apply(keys_.on_event(model_->state(), KeyRelease{}));
      break;
    case SDL_TEXTINPUT:
      apply(keys_.on_event(model_->state(), TextEntered{event.text.text}));
      break;
    default:
      break;
  }
}

// Goes by the size of the last frame, so a click is matched with what is on screen. In a 1040x740
// window with a 2080x1480 frame, (520, 370) becomes pixel (1040, 740), which the viewport turns
// into a canvas point.
std::pair<float, float> App::canvas_point(int x, int y) const {
  // Pointer positions come in window units, which a HiDPI display maps to several pixels.
  int ww = 0, wh = 0;
  if (window_ != nullptr) SDL_GetWindowSize(window_, &ww, &wh);
  // The cast keeps the fraction: 1560 pixels over 1040 units is 1.5, not 1. Before the first
  // frame, or without a window, the ratio is 1 and nothing is divided by zero.
  const float rx = ww > 0 && frame_w_ > 0 ? static_cast<float>(frame_w_) / ww : 1;
  const float ry = wh > 0 && frame_h_ > 0 ? static_cast<float>(frame_h_) / wh : 1;
  const Viewport v = Viewport::fit(frame_w_ > 0 ? frame_w_ : kCanvasWidth,
                                   frame_h_ > 0 ? frame_h_ : kCanvasHeight);
  return {v.canvas_x(static_cast<float>(x) * rx), v.canvas_y(static_cast<float>(y) * ry)};
}

// Clears the request first, so one made during painting survives. A failure does not set it again;
// the next event or news that asks for a frame brings the retry.
bool App::paint_frame() {
  redraw_requested_ = false;
  if (window_ == nullptr) return false;
  if (loader_ != nullptr) loading_state_.banner = loader_->status(std::chrono::steady_clock::now());
  ViewState& state = model_ != nullptr ? model_->state() : loading_state_;
  // One measure serves both settle_scrolls() and render_scene(), so scrolling and drawing agree on
  // text widths.
  const TextWidth width = glyph_text_width(glyphs_);
  settle_scrolls(state, width);
  if (model_ != nullptr) model_->prepare_frame();
  std::vector<pellum::DrawCommand> commands = render_scene(state, width);
  if (backend_ == nullptr) return false;
  const std::optional<pellum::Canvas> canvas = backend_->begin_frame();
  // Without a buffer the recorded frame size stays, and canvas_point() keeps matching the last
  // frame.
  if (!canvas) return false;
  frame_w_ = canvas->width;
  frame_h_ = canvas->height;
  // Has to be the same fit that canvas_point() uses, or clicks would land beside what is drawn.
  commands = place(std::move(commands), Viewport::fit(canvas->width, canvas->height), canvas->width,
                   canvas->height);
  // Qualified because the bare name would find this member function, which takes no arguments.
  pellum::paint_frame(commands, glyphs_, *canvas);
  return backend_->present().has_value();  // a failed present is retried by the next redraw
}

}  // namespace tessary::desktop
