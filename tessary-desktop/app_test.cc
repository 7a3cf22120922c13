#include "tessary-desktop/app.h"

#include <gtest/gtest.h>

namespace tessary::desktop {
namespace {

TEST(NamedKey, SdlKeysOfTheKeyTable) {
  struct Case {
    SDL_Keycode sdl;
    NamedKey key;
  } cases[] = {
      {SDLK_RETURN, NamedKey::Enter},    {SDLK_KP_ENTER, NamedKey::Enter},
      {SDLK_TAB, NamedKey::Tab},         {SDLK_F1, NamedKey::F1},
      {SDLK_F2, NamedKey::F2},           {SDLK_ESCAPE, NamedKey::Escape},
      {SDLK_BACKSPACE, NamedKey::Backspace}, {SDLK_SPACE, NamedKey::Space},
      {SDLK_UP, NamedKey::Up},           {SDLK_DOWN, NamedKey::Down},
      // Everything else reaches the model only as the text it types.
      {SDLK_1, NamedKey::Other},         {SDLK_a, NamedKey::Other},
      {SDLK_LEFT, NamedKey::Other},      {SDLK_F3, NamedKey::Other},
      {SDLK_DELETE, NamedKey::Other},    {SDLK_KP_1, NamedKey::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SDL_GetKeyName(c.sdl));
    EXPECT_EQ(named_key(c.sdl), c.key);
  }
}

TEST(Window, TitleAndSize) {
  EXPECT_EQ(kWindowTitle, "Tessary Vintral \xE2\x80\x94 Native Desktop & Laptop Workstation");
  EXPECT_EQ(kWindowWidth, 1040);
  EXPECT_EQ(kWindowHeight, 740);
}

}  // namespace
}  // namespace tessary::desktop
