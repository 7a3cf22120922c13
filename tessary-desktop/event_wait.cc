#include "tessary-desktop/event_wait.h"

#include <cerrno>

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <poll.h>
#endif
// Xlib names its status type with a macro, which would hide ours.
#undef Status

namespace tessary::desktop {

EventWait::EventWait(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window != nullptr && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE &&
      info.subsystem == SDL_SYSWM_X11) {
    x_display_ = info.info.x11.display;
  }
#else
  (void)window;
#endif
}

ostrune::Result<bool> EventWait::next_within(SDL_Event& event, int timeout_ms) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (x_display_ != nullptr) {
    auto* display = static_cast<Display*>(x_display_);
    for (;;) {
      if (SDL_PollEvent(&event) != 0) return true;
      if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE) continue;
      if (XPending(display) > 0) continue;
      pollfd ready{ConnectionNumber(display), POLLIN, 0};
      const int n = poll(&ready, 1, timeout_ms);
      if (n == 0) return SDL_PollEvent(&event) != 0;
      if (n < 0 && errno != EINTR) {
        return std::unexpected(ostrune::Error::from_errno(errno).context("event loop"));
      }
    }
  }
#endif
  return SDL_WaitEventTimeout(&event, timeout_ms) != 0;
}

ostrune::Status EventWait::next(SDL_Event& event) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (x_display_ != nullptr) {
    auto* display = static_cast<Display*>(x_display_);
    for (;;) {
      // Polling pumps: SDL reads everything the connection holds and queues it as events.
      if (SDL_PollEvent(&event) != 0) return {};
      if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE) continue;
      // XPending flushes what is buffered for the server and reads what has arrived since
      // (a round trip while painting may have queued events). Only when nothing is queued
      // and nothing is readable can the connection's descriptor tell of the next event.
      if (XPending(display) > 0) continue;
      pollfd ready{ConnectionNumber(display), POLLIN, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
        // An interrupting signal is taken in by the next poll (SDL turns SIGTERM into
        // SDL_QUIT there); any other failure ends the loop.
        return std::unexpected(ostrune::Error::from_errno(errno).context("event loop"));
      }
    }
  }
#endif
  if (SDL_WaitEvent(&event) == 0) {
    return std::unexpected(ostrune::Error(SDL_GetError()).context("event loop"));
  }
  return {};
}

}  // namespace tessary::desktop
