#pragma once
// Waits for the next event of the window's event loop.
//
// On X11 this does not go through SDL_WaitEvent: while SDL 2 blocks there, every event it
// takes in is answered by a wake-up message that it sends to the window over a second
// connection to the server. A key or close request that ends the program leaves such a
// message in flight; when the server handles the window's destruction first, the message
// fails with BadWindow, and Xlib's default handler ends the process with status 1 when SDL
// closes that connection at exit. Here the loop waits on the X connection itself, so SDL
// never sends such a message. Other video drivers use SDL_WaitEvent as it is.
//
// Another thread wakes the wait through a WakeUp: on X11 its descriptor is polled beside the
// connection's (an SDL event pushed from another thread would be just such a message);
// where SDL waits, notify() pushes an SDL user event instead.
//
// EventWait: main thread only, between SDL_Init and SDL_Quit, for one window.

#include <atomic>
#include <memory>

#include <SDL.h>

#include "tessary-base/error.h"

namespace tessary::desktop {

// A wake-up for the event loop that any thread may send. Sends that come before the loop
// takes them in wake it once.
class WakeUp {
 public:
  WakeUp();
  ~WakeUp();
  WakeUp(const WakeUp&) = delete;
  WakeUp& operator=(const WakeUp&) = delete;

  // Thread-safe; never blocks. Nothing once closed.
  void notify();
  // For a loop that has ended (before SDL_Quit).
  void close() { closed_.store(true, std::memory_order_release); }

 private:
  friend class EventWait;
  // Takes in the sends so far; the descriptor is then no longer readable.
  void drain();

  int read_fd_ = -1, write_fd_ = -1;  // a non-blocking pipe; -1 when none could be made
  std::atomic<bool> sdl_events_{false};
  std::atomic<bool> closed_{false};
};

class EventWait {
 public:
  // Waits on the connection that `window` belongs to when it is an X11 window, and on
  // `wake` when there is one.
  explicit EventWait(SDL_Window* window, std::shared_ptr<WakeUp> wake = nullptr);

  // Blocks until an event is there and takes it (true), or until woken (false); "event loop"
  // on failure.
  tessary::base::Result<bool> next(SDL_Event& event);
  // The same, waiting at most `timeout_ms` milliseconds; false when none came by then.
  tessary::base::Result<bool> next_within(SDL_Event& event, int timeout_ms);

 private:
  tessary::base::Result<bool> wait(SDL_Event& event, int timeout_ms);  // -1: no time limit
  int wake_fd() const { return wake_ != nullptr ? wake_->read_fd_ : -1; }

  void* x_display_ = nullptr;  // the X11 Display*, or null when SDL waits
  std::shared_ptr<WakeUp> wake_;
};

}  // namespace tessary::desktop
