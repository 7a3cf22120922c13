#include "tessary-desktop/event_wait.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <poll.h>
#endif
// Xlib names its status type with a macro, which would hide ours.
#undef Status

namespace tessary::desktop {

WakeUp::WakeUp() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  for (int fd : fds) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  read_fd_ = fds[0];
  write_fd_ = fds[1];
}

WakeUp::~WakeUp() {
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
}

void WakeUp::notify() {
  if (closed_.load(std::memory_order_acquire)) return;
  if (sdl_events_.load(std::memory_order_acquire)) {
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    SDL_PushEvent(&event);
    return;
  }
  // A full pipe already wakes the loop.
  const char byte = 1;
  if (write_fd_ >= 0) (void)!::write(write_fd_, &byte, 1);
}

void WakeUp::drain() {
  char bytes[64];
  while (read_fd_ >= 0 && ::read(read_fd_, bytes, sizeof bytes) > 0) {
  }
}

EventWait::EventWait(SDL_Window* window, std::shared_ptr<WakeUp> wake) : wake_(std::move(wake)) {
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
  if (wake_ != nullptr && x_display_ == nullptr) {
    wake_->sdl_events_.store(true, std::memory_order_release);
    wake_->drain();
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    SDL_PushEvent(&event);  // for a send that went to the pipe before
  }
}

tessary::base::Result<bool> EventWait::next_within(SDL_Event& event, int timeout_ms) {
  return wait(event, timeout_ms);
}

tessary::base::Result<bool> EventWait::next(SDL_Event& event) {
  return wait(event, -1);
}

tessary::base::Result<bool> EventWait::wait(SDL_Event& event, int timeout_ms) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (x_display_ != nullptr) {
    auto* display = static_cast<Display*>(x_display_);
    for (;;) {
      // Polling pumps: SDL reads everything the connection holds and queues it as events.
      if (SDL_PollEvent(&event) != 0) return true;
      if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE) continue;
      // XPending flushes what is buffered for the server and reads what has arrived since
      // (a round trip while painting may have queued events). Only when nothing is queued
      // and nothing is readable can the connection's descriptor tell of the next event.
      if (XPending(display) > 0) continue;
      pollfd ready[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd(), POLLIN, 0}};
      const int n = poll(ready, wake_fd() >= 0 ? 2 : 1, timeout_ms);
      if (n < 0 && errno != EINTR) {
        // An interrupting signal is taken in by the next poll (SDL turns SIGTERM into
        // SDL_QUIT there); any other failure ends the loop.
        return std::unexpected(tessary::base::Error::from_errno(errno).context("event loop"));
      }
      if (n == 0) return SDL_PollEvent(&event) != 0;  // timed out
      if (n > 0 && (ready[1].revents & POLLIN) != 0) {
        wake_->drain();
        return SDL_PollEvent(&event) != 0;
      }
    }
  }
#endif
  const int got = timeout_ms < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeout_ms);
  if (got == 0 && timeout_ms < 0) {
    return std::unexpected(tessary::base::Error(SDL_GetError()).context("event loop"));
  }
  return got != 0;
}

}  // namespace tessary::desktop
