/*
 * Pins the SDL key mapping and the window's title and opening size, without opening a window.
 */
#include "tessary-desktop/app.h"

#include <gtest/gtest.h>

namespace tessary::desktop {
namespace {

// Covers keys that share a name, such as Return and keypad Enter, and neighbours of mapped keys,
// such as F6 and A, that have to stay Other.
TEST(NamedKey, SdlKeysOfTheKeyTable) {
  struct Case {
    SDL_Keycode sdl;
    NamedKey key;
  } cases[] = {
      {SDLK_RETURN, NamedKey::Enter},
      {SDLK_KP_ENTER, NamedKey::Enter},
      {SDLK_TAB, NamedKey::Tab},
      {SDLK_F1, NamedKey::F1},
      {SDLK_F2, NamedKey::F2},
      {SDLK_ESCAPE, NamedKey::Escape},
      {SDLK_BACKSPACE, NamedKey::Backspace},
      {SDLK_SPACE, NamedKey::Space},
      {SDLK_UP, NamedKey::Up},
      {SDLK_DOWN, NamedKey::Down},
      {SDLK_LEFT, NamedKey::Left},
      {SDLK_RIGHT, NamedKey::Right},
      {SDLK_HOME, NamedKey::Home},
      {SDLK_END, NamedKey::End},
      {SDLK_PAGEUP, NamedKey::PageUp},
      {SDLK_PAGEDOWN, NamedKey::PageDown},
      {SDLK_F3, NamedKey::F3},
      {SDLK_F4, NamedKey::F4},
      {SDLK_DELETE, NamedKey::Delete},
      // Letters that are commands with Ctrl; without it they type.
      {SDLK_c, NamedKey::C},
      {SDLK_o, NamedKey::O},
      {SDLK_v, NamedKey::V},
      // Everything else reaches the model only as the text it types.
      {SDLK_1, NamedKey::Other},
      {SDLK_a, NamedKey::Other},
      {SDLK_F6, NamedKey::Other},
      {SDLK_KP_1, NamedKey::Other},
  };
  for (const auto& c : cases) {
    // All cases fail on the same line, so the trace names the key.
    SCOPED_TRACE(SDL_GetKeyName(c.sdl));
    EXPECT_EQ(named_key(c.sdl), c.key);
  }
}

TEST(Window, TitleAndSize) {
  EXPECT_EQ(kWindowTitle, "Tessary Vintral \xE2\x80\x94 Native Desktop & Laptop Workstation");
  // The window constants are taken from the canvas size, so changing the canvas fails here too.
  EXPECT_EQ(kWindowWidth, 1040);
  EXPECT_EQ(kWindowHeight, 740);
}

}  // namespace
}  // namespace tessary::desktop
