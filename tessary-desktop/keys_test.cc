#include "tessary-desktop/keys.h"

#include <gtest/gtest.h>

#include <functional>

namespace tessary::desktop {
namespace {

// A view state with `n` picks (or no picks array when n < 0).
ViewState state_with_picks(int n, std::uint8_t tab) {
  ViewState s;
  s.tab = tab;
  if (n >= 0) {
    s.picks = {{"picks", nlohmann::json::array()}};
    for (int i = 0; i < n; ++i) s.picks["picks"].push_back({{"title", "t"}});
  }
  return s;
}

// Feeds events the way the platform delivers them: a press, its text (if any), a release.
class KeyFixture : public ::testing::Test {
 protected:
  Effect press(NamedKey key, const char* text = nullptr, bool repeat = false) {
    Effect e = input_.on_event(state_, KeyPress{key, repeat});
    if (text != nullptr) {
      Effect t = input_.on_event(state_, TextEntered{text});
      if (e == Effect::None) e = t;
    }
    return e;
  }
  Effect tap(NamedKey key, const char* text = nullptr) {
    Effect e = press(key, text);
    input_.on_event(state_, KeyRelease{});
    return e;
  }
  Effect hold(NamedKey key, const char* text, int presses) {
    Effect e = Effect::None;
    for (int i = 0; i < presses; ++i) e = press(key, text, i > 0);
    input_.on_event(state_, KeyRelease{});
    return e;
  }
  Effect type(const char* text) { return input_.on_event(state_, TextEntered{text}); }

  ViewState state_ = state_with_picks(4, 0);
  KeyInput input_;
};

TEST_F(KeyFixture, TabAndF1CycleViewsOncePerPress) {
  for (int i = 1; i <= 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tap(i % 2 ? NamedKey::Tab : NamedKey::F1), Effect::Redraw);
    EXPECT_EQ(state_.tab, i % 5);
  }
}

TEST_F(KeyFixture, EnterRunsTheQueryInEveryView) {
  for (std::uint8_t tab = 0; tab < 5; ++tab) {
    state_.tab = tab;
    EXPECT_EQ(tap(NamedKey::Enter), Effect::RunQuery);
    EXPECT_EQ(state_.tab, tab);
  }
}

TEST_F(KeyFixture, EscapeExits) {
  state_.tab = 3;
  EXPECT_EQ(tap(NamedKey::Escape), Effect::Exit);
}

TEST_F(KeyFixture, TypingAndBackspaceInSearch) {
  EXPECT_EQ(tap(NamedKey::Other, "L"), Effect::Redraw);
  tap(NamedKey::Other, "a");
  tap(NamedKey::Space, " ");
  tap(NamedKey::Other, "1");  // digits are typed in Search
  EXPECT_EQ(type("\u00e9"), Effect::Redraw);  // text without a key press (input method)
  EXPECT_EQ(state_.query, "La 1\u00e9");
  EXPECT_EQ(state_.tab, 0);
  tap(NamedKey::Backspace);  // removes the whole two-byte character
  EXPECT_EQ(state_.query, "La 1");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(tap(NamedKey::Backspace), Effect::Redraw);
  EXPECT_EQ(state_.query, "");
}

TEST_F(KeyFixture, ControlCharactersAreFiltered) {
  struct Case {
    const char* text;
    const char* appended;
  } cases[] = {
      {"\t", ""},           {"\r\n", ""},         {"\x1f", ""},         {" ", " "},
      {"\x7f", ""},         {"\u0080", ""},       {"\u009f", ""},       {"\u00a0", "\u00a0"},
      {"a\x01" "b", "ab"},  {"\u2026", "\u2026"}, {"~", "~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    state_.query = "q";
    EXPECT_EQ(type(c.text), Effect::Redraw);
    EXPECT_EQ(state_.query, std::string("q") + c.appended);
  }
  EXPECT_EQ(type(""), Effect::None);
}

TEST_F(KeyFixture, DigitsSwitchViewsOutsideSearch) {
  struct Case {
    std::uint8_t from;
    const char* text;
    std::uint8_t to;
    Effect effect;
  } cases[] = {
      {1, "1", 0, Effect::Redraw}, {1, "5", 4, Effect::Redraw}, {4, "3", 2, Effect::Redraw},
      {2, "6", 2, Effect::None},   {2, "0", 2, Effect::None},   {3, "12", 3, Effect::None},
      {3, "x", 3, Effect::None},   {3, " ", 3, Effect::None},   {4, "\u0661", 4, Effect::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from " + std::to_string(c.from));
    state_.tab = c.from;
    state_.query.clear();
    EXPECT_EQ(tap(NamedKey::Other, c.text), c.effect);
    EXPECT_EQ(state_.tab, c.to);
    EXPECT_EQ(state_.query, "");  // the digit is never typed as well
  }
}

TEST_F(KeyFixture, SpaceTogglesWhyOnlyInPicksAndTypesNothing) {
  state_.tab = 1;
  EXPECT_EQ(tap(NamedKey::Space, " "), Effect::Redraw);
  EXPECT_TRUE(state_.why_open);
  EXPECT_EQ(hold(NamedKey::Space, " ", 3), Effect::Redraw);  // repeats toggle too
  EXPECT_FALSE(state_.why_open);
  // Space in Picks, then "1" switches to Search: the space's text was swallowed, and the "1"
  // switches without being typed.
  tap(NamedKey::Space, " ");
  tap(NamedKey::Other, "1");
  EXPECT_EQ(state_.tab, 0);
  EXPECT_EQ(state_.query, "");
  // Outside Picks, Space is typed text: a space in Search, ignored elsewhere.
  EXPECT_EQ(tap(NamedKey::Space, " "), Effect::Redraw);
  EXPECT_EQ(state_.query, " ");
  state_.tab = 2;
  EXPECT_EQ(tap(NamedKey::Space, " "), Effect::None);
  EXPECT_TRUE(state_.why_open);
}

TEST_F(KeyFixture, SwallowedTextIsOnlyTheOneAfterTheCommand) {
  state_.tab = 1;
  input_.on_event(state_, KeyPress{NamedKey::Space});
  input_.on_event(state_, KeyRelease{});
  // A text event with no press in between is typed normally (here: a view digit).
  EXPECT_EQ(type("3"), Effect::Redraw);
  EXPECT_EQ(state_.tab, 2);
}

TEST_F(KeyFixture, PicksArrowsStayWithinTheList) {
  struct Case {
    int picks;
    int downs;
    std::size_t expect;
  } cases[] = {{4, 1, 1}, {4, 3, 3}, {4, 10, 3}, {1, 5, 0}, {0, 5, 0}, {-1, 5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picks);
    state_ = state_with_picks(c.picks, 1);
    EXPECT_EQ(hold(NamedKey::Down, nullptr, c.downs), Effect::Redraw);
    EXPECT_EQ(state_.selected_pick, c.expect);
    hold(NamedKey::Up, nullptr, 20);
    EXPECT_EQ(state_.selected_pick, 0u);
  }
}

TEST_F(KeyFixture, PlatesArrowsClampAndF2Cycles) {
  state_.tab = 2;
  EXPECT_EQ(hold(NamedKey::Down, nullptr, 3), Effect::Redraw);
  EXPECT_EQ(state_.plate_t, 800u);
  hold(NamedKey::Down, nullptr, 30);
  EXPECT_EQ(state_.plate_t, 1000u);
  hold(NamedKey::Up, nullptr, 4);
  EXPECT_EQ(state_.plate_t, 600u);
  hold(NamedKey::Up, nullptr, 30);
  EXPECT_EQ(state_.plate_t, 0u);
  const char* cycle[] = {"liqb1-ncl-th22", "crispr-cas9-rloop", "ligo-michelson-phase",
                         "rram-40nm-landauer"};
  for (const char* next : cycle) {
    EXPECT_EQ(tap(NamedKey::F2), Effect::Redraw);
    EXPECT_EQ(state_.plate_id, next);
    EXPECT_EQ(state_.plate_t, 0u);
  }
}

TEST_F(KeyFixture, F2InPicksTogglesThumbnails) {
  state_.tab = 1;
  tap(NamedKey::F2);
  EXPECT_FALSE(state_.neutral_thumbs);
  tap(NamedKey::F2);
  EXPECT_TRUE(state_.neutral_thumbs);
  EXPECT_EQ(state_.plate_id, "rram-40nm-landauer");
}

TEST_F(KeyFixture, ViewKeysElsewhereChangeNothingButRedraw) {
  for (std::uint8_t tab : {0, 3, 4}) {
    SCOPED_TRACE(static_cast<int>(tab));
    state_ = state_with_picks(4, tab);
    const ViewState before = state_;
    for (NamedKey k : {NamedKey::Down, NamedKey::Up, NamedKey::F2}) {
      EXPECT_EQ(tap(k), Effect::Redraw);
    }
    EXPECT_EQ(state_.selected_pick, before.selected_pick);
    EXPECT_EQ(state_.plate_t, before.plate_t);
    EXPECT_EQ(state_.plate_id, before.plate_id);
    EXPECT_EQ(state_.neutral_thumbs, before.neutral_thumbs);
  }
}

TEST_F(KeyFixture, OtherKeysWithoutTextDoNothing) {
  state_.tab = 2;
  EXPECT_EQ(tap(NamedKey::Other), Effect::None);
  EXPECT_EQ(input_.on_event(state_, KeyRelease{}), Effect::None);
}

TEST(NextPlate, CycleAndUnknownIds) {
  EXPECT_EQ(next_plate_id("rram-40nm-landauer"), "liqb1-ncl-th22");
  EXPECT_EQ(next_plate_id("ligo-michelson-phase"), "rram-40nm-landauer");
  EXPECT_EQ(next_plate_id("RRAM-40nm-landauer"), "rram-40nm-landauer");
  EXPECT_EQ(next_plate_id(""), "rram-40nm-landauer");
}

}  // namespace
}  // namespace tessary::desktop
