#pragma once
// The dots per inch that the desktop asks windows to be drawn at, for platforms where SDL 2
// does not scale windows itself: SDL's own figure for the display, else, on X11, the
// "Xft.dpi" resource that desktops set for HiDPI screens. 0 when neither is known.
// Main thread only, between SDL_Init and SDL_Quit.

#include <SDL.h>

namespace tessary::desktop {

float display_dpi(SDL_Window* window);

}  // namespace tessary::desktop
