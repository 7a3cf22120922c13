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
// Main thread only, between SDL_Init and SDL_Quit, for one window.

#include <SDL.h>

#include "ostrune/error.h"

namespace tessary::desktop {

class EventWait {
 public:
  // Waits on the connection that `window` belongs to when it is an X11 window.
  explicit EventWait(SDL_Window* window);

  // Blocks until an event is there and takes it ("event loop" on failure).
  ostrune::Status next(SDL_Event& event);
  // The same, waiting at most `timeout_ms` milliseconds; false when none came by then.
  ostrune::Result<bool> next_within(SDL_Event& event, int timeout_ms);

 private:
  void* x_display_ = nullptr;  // the X11 Display*, or null when SDL waits
};

}  // namespace tessary::desktop
