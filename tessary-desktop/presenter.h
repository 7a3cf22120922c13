#pragma once
// A CPU pixel-buffer presenter: per frame it hands out a buffer of 0x00RRGGBB words covering
// the window's pixels, then shows it. The buffer may still hold an older frame: the painter
// clears it (pellum::paint_frame), skipping what the frame's background covers anyway.
// Implementations are bound to one window and used on the main thread only.

#include <memory>
#include <optional>
#include <string_view>

#include <SDL.h>

#include "pellum/rasterizer.h"
#include "tessary-base/error.h"

namespace tessary::desktop {

class Presenter {
 public:
  virtual ~Presenter() = default;
  // Named in the start-up line "rendering backend: <name> (CPU)".
  virtual std::string_view name() const = 0;
  // A canvas of the window's current size in physical pixels (each side at least 1), valid
  // until present(); nullopt when no buffer can be had this frame.
  virtual std::optional<pellum::Canvas> begin_frame() = 0;
  // Shows the buffer of begin_frame(). A failure is reported and may be retried next frame.
  virtual tessary::base::Status present() = 0;
};

// The window's own surface (SDL_GetWindowSurface), refetched every frame since a resize
// invalidates it. On a surface that is not XRGB8888 the frame is painted into a buffer of
// ours and converted when presented.
tessary::base::Result<std::unique_ptr<Presenter>> make_window_surface_presenter(SDL_Window* window);

// A streaming texture sized by the renderer's output in physical pixels: the presenter for
// displays where the window surface is sized in points (macOS).
tessary::base::Result<std::unique_ptr<Presenter>> make_texture_presenter(SDL_Window* window);

// The presenter this platform uses.
tessary::base::Result<std::unique_ptr<Presenter>> make_default_presenter(SDL_Window* window);
std::string_view default_presenter_name();

}  // namespace tessary::desktop
