/*
 * Gives the painter a 32-bit pixel canvas for each frame and puts the result on the window by one
 * of two routes. One paints the window's surface directly, or a side buffer that is converted when
 * the surface's layout differs; the other uploads a buffer to a streaming texture. begin_frame()
 * sets up the state that the following present() relies on, so the calls go in pairs. A platform
 * check picks the route.
 */
#include "tessary-desktop/presenter.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tessary::desktop {
namespace {

// SDL keeps just the latest message, so call this straight after the failing SDL call, before
// another one can replace it.
tessary::base::Error sdl_error() {
  return tessary::base::Error(SDL_GetError());
}

constexpr std::string_view kSurfaceName = "SDL2 window";
constexpr std::string_view kTextureName = "SDL2 streaming texture";

class WindowSurfacePresenter final : public Presenter {
 public:
  explicit WindowSurfacePresenter(SDL_Window* window) : window_(window) {}

  std::string_view name() const override { return kSurfaceName; }

  std::optional<pellum::Canvas> begin_frame() override {
    surface_ = SDL_GetWindowSurface(window_);
    if (surface_ == nullptr || surface_->w <= 0 || surface_->h <= 0) return std::nullopt;
    const int w = surface_->w;
    const int h = surface_->h;
    // The canvas stride counts 32-bit words, so painting in place also needs a pitch that divides
    // by 4: a row of 1270 pixels with a 5120-byte pitch gives a stride of 1280.
    direct_ = surface_->format->format == SDL_PIXELFORMAT_RGB888 && surface_->pitch % 4 == 0;
    if (!direct_) {
      own_.resize(static_cast<std::size_t>(w) * h);
      return pellum::Canvas{own_.data(), w, h, w};
    }
    if (SDL_MUSTLOCK(surface_) && SDL_LockSurface(surface_) != 0) return std::nullopt;
    locked_ = SDL_MUSTLOCK(surface_);
    // A surface that needs locking exposes its pixels only between lock and unlock, so the pointer
    // is read after the lock.
    auto* bytes = static_cast<std::uint8_t*>(surface_->pixels);
    return pellum::Canvas{reinterpret_cast<std::uint32_t*>(bytes), w, h, surface_->pitch / 4};
  }

  tessary::base::Status present() override {
    if (surface_ == nullptr) return tessary::base::fail("no frame to present");
    if (locked_) SDL_UnlockSurface(surface_);
    locked_ = false;
    if (!direct_ && SDL_ConvertPixels(surface_->w, surface_->h, SDL_PIXELFORMAT_RGB888, own_.data(),
                                      surface_->w * 4, surface_->format->format, surface_->pixels,
                                      surface_->pitch) != 0) {
      return std::unexpected(sdl_error());
    }
    // Forgetting the surface makes a second present() without a new begin_frame() fail, rather
    // than reuse a pointer that a resize may have invalidated.
    surface_ = nullptr;
    if (SDL_UpdateWindowSurface(window_) != 0) return std::unexpected(sdl_error());
    return {};
  }

 private:
  SDL_Window* window_;
  SDL_Surface* surface_ = nullptr;
  bool locked_ = false;
  bool direct_ = true;
  std::vector<std::uint32_t> own_;
};

class TexturePresenter final : public Presenter {
 public:
  TexturePresenter(SDL_Window* window, SDL_Renderer* renderer)
      : window_(window), renderer_(renderer) {}
  // The renderer is owned here, the window only borrowed. The texture goes first, since destroying
  // a renderer also frees its textures.
  ~TexturePresenter() override {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
  }

  std::string_view name() const override { return kTextureName; }

  std::optional<pellum::Canvas> begin_frame() override {
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(renderer_, &w, &h) != 0) return std::nullopt;
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (texture_ == nullptr || w != w_ || h != h_) {
      if (texture_ != nullptr) SDL_DestroyTexture(texture_);
      texture_ =
          SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w, h);
      // The stored size changes only once the texture exists. After a failure texture_ is null, so
      // the next frame tries again.
      if (texture_ == nullptr) return std::nullopt;
      w_ = w;
      h_ = h;
    }
    pixels_.resize(static_cast<std::size_t>(w) * h);
    return pellum::Canvas{pixels_.data(), w, h, w};
  }

  tessary::base::Status present() override {
    if (texture_ == nullptr) return tessary::base::fail("no frame to present");
    if (SDL_UpdateTexture(texture_, nullptr, pixels_.data(), w_ * 4) != 0 ||
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr) != 0) {
      return std::unexpected(sdl_error());
    }
    SDL_RenderPresent(renderer_);
    (void)window_;
    return {};
  }

 private:
  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_ = nullptr;
  int w_ = 0, h_ = 0;
  std::vector<std::uint32_t> pixels_;
};

}  // namespace

tessary::base::Result<std::unique_ptr<Presenter>> make_window_surface_presenter(
    SDL_Window* window) {
  // Fetched here only so that a failure shows at creation; begin_frame() fetches the surface again
  // for itself.
  if (SDL_GetWindowSurface(window) == nullptr) return std::unexpected(sdl_error());
  return std::make_unique<WindowSurfacePresenter>(window);
}

tessary::base::Result<std::unique_ptr<Presenter>> make_texture_presenter(SDL_Window* window) {
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  if (renderer == nullptr) return std::unexpected(sdl_error());
  return std::make_unique<TexturePresenter>(window, renderer);
}

tessary::base::Result<std::unique_ptr<Presenter>> make_default_presenter(SDL_Window* window) {
#ifdef __APPLE__
  return make_texture_presenter(window);
#else
  return make_window_surface_presenter(window);
#endif
}

// Needs no presenter, so its platform check has to stay in step with make_default_presenter().
std::string_view default_presenter_name() {
#ifdef __APPLE__
  return kTextureName;
#else
  return kSurfaceName;
#endif
}

}  // namespace tessary::desktop
