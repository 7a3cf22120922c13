/*
 * Finds a display's dots per inch by asking SDL first and, on X11, the Xft.dpi resource second; 0
 * means that neither gave a positive value.
 */
#include "tessary-desktop/display_density.h"

#include <cstdlib>

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#endif
#undef Status

namespace tessary::desktop {

float display_dpi(SDL_Window* window) {
  float dpi = 0;
  // No window, or a failed lookup (a negative index), falls back to display 0.
  const int index = window != nullptr ? SDL_GetWindowDisplayIndex(window) : 0;
  if (SDL_GetDisplayDPI(index < 0 ? 0 : index, nullptr, &dpi, nullptr) == 0 && dpi > 0) {
    return dpi;
  }
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  // SDL_GetWindowWMInfo needs the version filled in beforehand.
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE ||
      info.subsystem != SDL_SYSWM_X11) {
    return 0;
  }
  const char* resources = XResourceManagerString(info.info.x11.display);
  if (resources == nullptr) return 0;
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(resources);
  if (db == nullptr) return 0;
  char* type = nullptr;
  XrmValue value{};
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) == True && value.addr != nullptr) {
    // value points into the database, so the number is parsed before that is destroyed.
    dpi = std::strtof(value.addr, nullptr);
  }
  XrmDestroyDatabase(db);
  return dpi > 0 ? dpi : 0;
#else
  return 0;
#endif
}

}  // namespace tessary::desktop
