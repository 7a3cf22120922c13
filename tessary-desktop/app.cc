#include "tessary-desktop/app.h"

#include <cstdio>
#include <string>

#include "pellum/rasterizer.h"
#include "tessary-desktop/event_wait.h"
#include "tessary-desktop/scene.h"

namespace tessary::desktop {
namespace {

ostrune::Error sdl_error() { return ostrune::Error(SDL_GetError()); }

}  // namespace

NamedKey named_key(SDL_Keycode key) {
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_RETURN2:
      return NamedKey::Enter;
    case SDLK_TAB: return NamedKey::Tab;
    case SDLK_F1: return NamedKey::F1;
    case SDLK_F2: return NamedKey::F2;
    case SDLK_ESCAPE: return NamedKey::Escape;
    case SDLK_BACKSPACE: return NamedKey::Backspace;
    case SDLK_SPACE: return NamedKey::Space;
    case SDLK_UP: return NamedKey::Up;
    case SDLK_DOWN: return NamedKey::Down;
    default: return NamedKey::Other;
  }
}

App::App(std::unique_ptr<Workstation> model, pellum::Font font)
    : model_(std::move(model)), font_(std::move(font)), glyphs_(font_) {}

App::~App() {
  backend_.reset();
  if (sdl_started_) {
    // Stop text input and take in what the server still sends before the window goes, so
    // that nothing is addressed to it afterwards.
    SDL_StopTextInput();
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  if (sdl_started_) SDL_Quit();
}

ostrune::Status App::run(StopAfter stop) {
  // Without this SDL may route the window surface through OpenGL, which is far slower for a
  // CPU-painted frame and fails where there is no GL driver.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::unexpected(sdl_error().context("event loop"));
  sdl_started_ = true;
  TRY(resumed());
  SDL_StartTextInput();
  EventWait wait(window_);
  redraw_requested_ = true;  // the first show
  while (!exit_requested_) {
    SDL_Event event;
    TRY(wait.next(event));
    window_event(event);
    while (!exit_requested_ && SDL_PollEvent(&event) != 0) window_event(event);
    if (redraw_requested_ && !exit_requested_) {
      if (paint_frame() && stop == StopAfter::FirstFrame) break;
    }
  }
  return {};
}

ostrune::Status App::resumed() {
  if (window_ != nullptr) return {};
  Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
#ifdef __APPLE__
  flags |= SDL_WINDOW_ALLOW_HIGHDPI;  // the texture presenter paints physical pixels
#endif
  const std::string title(kWindowTitle);
  SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED,
                                        SDL_WINDOWPOS_UNDEFINED, kWindowWidth, kWindowHeight,
                                        flags);
  if (window == nullptr) return std::unexpected(sdl_error().context("create window"));
  window_ = window;
  if (backend_ == nullptr) {
    std::fprintf(stderr, "rendering backend: %s (CPU)\n",
                 std::string(default_presenter_name()).c_str());
    auto presenter = make_default_presenter(window_);
    if (!presenter) {
      return std::unexpected(std::move(presenter.error())
                                 .context(std::string(default_presenter_name()) + " surface"));
    }
    backend_ = std::move(*presenter);
  }
  return {};
}

void App::apply(Effect effect) {
  switch (effect) {
    case Effect::None:
      break;
    case Effect::RunQuery:
      model_->run_query();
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

void App::window_event(const SDL_Event& event) {
  ViewState& state = model_->state();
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
          if (window_ != nullptr) redraw_requested_ = true;
          break;
        default:
          break;
      }
      break;
    case SDL_KEYDOWN:
      apply(keys_.on_event(state, KeyPress{named_key(event.key.keysym.sym),
                                           event.key.repeat != 0}));
      break;
    case SDL_KEYUP:
      apply(keys_.on_event(state, KeyRelease{}));
      break;
    case SDL_TEXTINPUT:
      apply(keys_.on_event(state, TextEntered{event.text.text}));
      break;
    default:
      break;
  }
}

bool App::paint_frame() {
  redraw_requested_ = false;
  if (window_ == nullptr) return false;
  const std::vector<pellum::DrawCommand> commands = render_scene(model_->state());
  if (backend_ == nullptr) return false;
  const std::optional<pellum::Canvas> canvas = backend_->begin_frame();
  if (!canvas) return false;
  pellum::paint_frame(commands, glyphs_, *canvas);
  return backend_->present().has_value();  // a failed present is retried by the next redraw
}

}  // namespace tessary::desktop
