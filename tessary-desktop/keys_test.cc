#include "tessary-desktop/keys.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tessary-base/utf8_testing.h"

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
  tap(NamedKey::Other, "1");                  // digits are typed in Search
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
      {"\t", ""},
      {"\r\n", ""},
      {"\x1f", ""},
      {" ", " "},
      {"\x7f", ""},
      {"\u0080", ""},
      {"\u009f", ""},
      {"\u00a0", "\u00a0"},
      {"a\x01"
       "b",
       "ab"},
      {"\u2026", "\u2026"},
      {"~", "~"},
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

// A Search view over `n` hits whose citations name their rank.
ViewState state_with_hits(std::size_t n) {
  ViewState s = state_with_picks(4, 0);
  s.query = "zebra";
  for (std::size_t i = 0; i < n; ++i) {
    s.hits.push_back({"Speaker", "zebra claim " + std::to_string(i),
                      "https://tessary.app/watch?v=yt:x&t=" + std::to_string(i)});
  }
  return s;
}

TEST_F(KeyFixture, CaretMovesAndEditsAtItsPlace) {
  type("ab\u00e9d");  // é is two bytes: the caret steps over it whole
  EXPECT_EQ(state_.caret_pos(), state_.query.size());
  EXPECT_EQ(tap(NamedKey::Left), Effect::Redraw);
  EXPECT_EQ(state_.caret_pos(), 4u);
  tap(NamedKey::Left);
  EXPECT_EQ(state_.caret_pos(), 2u);
  type("X");
  EXPECT_EQ(state_.query, "abX\u00e9d");
  tap(NamedKey::Delete);  // the é after the caret
  EXPECT_EQ(state_.query, "abXd");
  tap(NamedKey::Backspace);  // the X before it
  EXPECT_EQ(state_.query, "abd");
  EXPECT_EQ(state_.caret_pos(), 2u);
  tap(NamedKey::Home);
  EXPECT_EQ(state_.caret_pos(), 0u);
  tap(NamedKey::Left);       // stays at the start
  tap(NamedKey::Backspace);  // nothing before the caret
  EXPECT_EQ(state_.query, "abd");
  type("0");
  EXPECT_EQ(state_.query, "0abd");
  tap(NamedKey::End);
  tap(NamedKey::Right);   // stays at the end
  tap(NamedKey::Delete);  // nothing after the caret
  type("!");
  EXPECT_EQ(state_.query, "0abd!");
  // The end is kept as "after the last character": a query written directly still appends.
  state_.query = "longer query";
  type("?");
  EXPECT_EQ(state_.query, "longer query?");
}

// Left, Right and Delete take whole graphemes: a letter with its marks, a Hangul syllable
// spelt in jamo, an emoji sequence; Backspace still takes one character, so that a mark
// typed last can be taken back alone.
TEST_F(KeyFixture, CaretStepsOverWholeGraphemes) {
  const std::string vowelled = "\u0628\u0650";                 // beh with kasra: 4 bytes
  const std::string syllable = "\u1100\u1161\u11a8";           // one syllable, 9 bytes
  const std::string scientist = "\U0001F469\u200D\U0001F52C";  // 11 bytes
  type((vowelled + syllable + scientist).c_str());
  tap(NamedKey::Left);
  EXPECT_EQ(state_.caret_pos(), 13u);
  tap(NamedKey::Left);
  EXPECT_EQ(state_.caret_pos(), 4u);
  tap(NamedKey::Left);
  EXPECT_EQ(state_.caret_pos(), 0u);
  tap(NamedKey::Right);
  EXPECT_EQ(state_.caret_pos(), 4u);
  tap(NamedKey::Delete);  // the whole syllable
  EXPECT_EQ(state_.query, vowelled + scientist);
  tap(NamedKey::End);
  tap(NamedKey::Backspace);  // one character of the emoji sequence
  EXPECT_EQ(state_.query, vowelled + "\U0001F469\u200D");
  tap(NamedKey::Home);
  tap(NamedKey::Delete);  // the letter and its mark
  EXPECT_EQ(state_.query, "\U0001F469\u200D");
}

// The caret steps over text as it is drawn: one step per character the decoder gives, an
// ill-formed sequence being one U+FFFD (these texts hold no marks or joiners, so every
// character is a grapheme of its own).
TEST_F(KeyFixture, CaretStepsOverEachDrawnCharacter) {
  for (const auto& c : tessary::base::utf8_testing::decode_cases()) {
    SCOPED_TRACE(c.what);
    state_.query = c.bytes;
    state_.caret = std::string::npos;
    size_t lefts = 0;
    for (; state_.caret_pos() > 0 && lefts <= c.bytes.size(); ++lefts) tap(NamedKey::Left);
    EXPECT_EQ(lefts, c.decoded.size());
    size_t rights = 0;
    for (; state_.caret_pos() < c.bytes.size() && rights <= c.bytes.size(); ++rights) {
      tap(NamedKey::Right);
    }
    EXPECT_EQ(rights, c.decoded.size());
    size_t backspaces = 0;
    for (; !state_.query.empty() && backspaces <= c.bytes.size(); ++backspaces) {
      tap(NamedKey::Backspace);
    }
    EXPECT_EQ(backspaces, c.decoded.size());
  }
}

TEST_F(KeyFixture, CtrlBackspaceDeletesAWord) {
  struct Case {
    const char* query;
    std::size_t caret;  // npos: the end
    const char* left;
  } cases[] = {
      {"alpha beta", std::string::npos, "alpha "},
      {"alpha beta   ", std::string::npos, "alpha "},
      {"alpha beta", 5, " beta"},
      {"\u6771\u4eac \u5927\u5b66", std::string::npos, "\u6771\u4eac "},
      {"one", std::string::npos, ""},
      {"", std::string::npos, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    state_.query = c.query;
    state_.caret = c.caret;
    EXPECT_EQ(press_named_key(state_, NamedKey::Backspace, /*ctrl=*/true), Effect::Redraw);
    EXPECT_EQ(state_.query, c.left);
  }
}

TEST_F(KeyFixture, PasteKeyAndInsertedTextDropControls) {
  state_.query = "ab";
  state_.caret = 1;
  EXPECT_EQ(input_.on_event(state_, KeyPress{NamedKey::V, false, true}), Effect::Paste);
  EXPECT_TRUE(insert_text(state_, "x\ny\t\u0085z"));
  EXPECT_EQ(state_.query, "axyzb");
  EXPECT_EQ(state_.caret_pos(), 4u);
  EXPECT_FALSE(insert_text(state_, "\r\n"));
  // Without Ctrl, V is a letter like any other.
  EXPECT_EQ(tap(NamedKey::V, "v"), Effect::Redraw);
  EXPECT_EQ(state_.query, "axyzvb");
}

TEST_F(KeyFixture, AnEmptiedQueryClearsTheHits) {
  state_ = state_with_hits(3);
  state_.query = "ab";
  tap(NamedKey::Backspace);
  EXPECT_EQ(state_.hits.size(), 3u);
  tap(NamedKey::Backspace);
  EXPECT_TRUE(state_.hits.empty());
  EXPECT_EQ(state_.status, kInitialStatus);
}

TEST_F(KeyFixture, UpDownSelectHitsAndPagesMoveByCards) {
  state_ = state_with_hits(20);
  EXPECT_FALSE(state_.selected_hit.has_value());  // nothing is marked until asked
  tap(NamedKey::Down);
  EXPECT_EQ(state_.selected_hit, 0u);
  for (int i = 0; i < 6; ++i) tap(NamedKey::Down);
  EXPECT_EQ(state_.selected_hit, 6u);
  EXPECT_EQ(state_.hit_scroll, 1u);  // the selected card stays on screen
  tap(NamedKey::PageDown);
  EXPECT_EQ(state_.selected_hit, 12u);
  EXPECT_EQ(state_.hit_scroll, 7u);
  tap(NamedKey::PageDown);
  tap(NamedKey::PageDown);
  EXPECT_EQ(state_.selected_hit, 19u);
  EXPECT_EQ(state_.hit_scroll, 18u);  // the last page: hits 19-20, none shown again
  hold(NamedKey::Down, nullptr, 5);
  EXPECT_EQ(state_.selected_hit, 19u);
  tap(NamedKey::PageUp);
  EXPECT_EQ(state_.selected_hit, 13u);
  EXPECT_EQ(state_.hit_scroll, 12u);
  hold(NamedKey::PageUp, nullptr, 9);
  EXPECT_EQ(state_.selected_hit, 0u);
  EXPECT_EQ(state_.hit_scroll, 0u);
  // Paging without a selection moves the page only.
  state_.selected_hit.reset();
  tap(NamedKey::PageDown);
  EXPECT_EQ(state_.hit_scroll, 6u);
  EXPECT_FALSE(state_.selected_hit.has_value());
  // With no hits the keys do nothing but redraw.
  state_ = state_with_hits(0);
  EXPECT_EQ(tap(NamedKey::Down), Effect::Redraw);
  EXPECT_EQ(tap(NamedKey::PageDown), Effect::Redraw);
  EXPECT_FALSE(state_.selected_hit.has_value());
  EXPECT_EQ(state_.hit_scroll, 0u);
}

TEST_F(KeyFixture, EnterOpensTheSelectedHitAndEscapeClosesBeforeQuitting) {
  state_ = state_with_hits(8);
  EXPECT_EQ(tap(NamedKey::Enter), Effect::RunQuery);  // nothing selected: the query runs
  tap(NamedKey::Down);
  tap(NamedKey::Down);
  EXPECT_EQ(tap(NamedKey::Enter), Effect::OpenDetail);
  EXPECT_TRUE(state_.detail_open);
  EXPECT_EQ(state_.selected_hit, 1u);
  tap(NamedKey::Down);  // scrolls the panel, keeps the hit
  EXPECT_EQ(state_.detail_scroll, 1u);
  EXPECT_EQ(state_.selected_hit, 1u);
  EXPECT_EQ(tap(NamedKey::Escape), Effect::Redraw);
  EXPECT_FALSE(state_.detail_open);
  EXPECT_EQ(tap(NamedKey::F3), Effect::OpenDetail);  // F3 opens and closes too
  EXPECT_EQ(tap(NamedKey::F3), Effect::Redraw);
  EXPECT_FALSE(state_.detail_open);
  tap(NamedKey::Enter);
  EXPECT_EQ(tap(NamedKey::Enter), Effect::Redraw);
  EXPECT_FALSE(state_.detail_open);
  EXPECT_EQ(tap(NamedKey::Escape), Effect::Exit);
  // Typing after a selection: Enter runs the edited query again.
  tap(NamedKey::Down);
  type("s");
  EXPECT_FALSE(state_.selected_hit.has_value());
  EXPECT_EQ(tap(NamedKey::Enter), Effect::RunQuery);
}

TEST_F(KeyFixture, EvidencePanelOfThePick) {
  state_ = state_with_picks(2, 1);
  state_.picks["picks"][0]["why_evidence"] =
      nlohmann::json::array({{{"hn_url", "https://news.example/item?id=1"}},
                             {{"hn_url", "https://news.example/item?id=2"}},
                             {{"excerpt", "no link"}}});
  state_.picks["picks"][0]["canonical_url"] = "https://video.example/watch?v=a";
  EXPECT_EQ(selected_address(state_), "https://video.example/watch?v=a");
  EXPECT_EQ(tap(NamedKey::F3), Effect::Redraw);
  EXPECT_TRUE(state_.evidence_open);
  EXPECT_EQ(selected_address(state_), "https://news.example/item?id=1");
  hold(NamedKey::Down, nullptr, 5);
  EXPECT_EQ(state_.selected_evidence, 2u);
  EXPECT_EQ(state_.selected_pick, 0u);  // Down moves through the evidence, not the picks
  EXPECT_EQ(selected_address(state_), "");
  EXPECT_EQ(press_named_key(state_, NamedKey::O, true), Effect::None);  // nothing to open
  tap(NamedKey::Up);
  EXPECT_EQ(press_named_key(state_, NamedKey::O, true), Effect::OpenAddress);
  EXPECT_EQ(press_named_key(state_, NamedKey::C, true), Effect::CopyAddress);
  EXPECT_EQ(tap(NamedKey::Escape), Effect::Redraw);
  EXPECT_FALSE(state_.evidence_open);
  EXPECT_EQ(tap(NamedKey::Escape), Effect::Exit);
  EXPECT_EQ(tap(NamedKey::Enter), Effect::RunQuery);  // Enter keeps running the query here
}

TEST_F(KeyFixture, CopyAndOpenActOnTheSelectedHit) {
  state_ = state_with_hits(3);
  EXPECT_EQ(press_named_key(state_, NamedKey::C, true), Effect::None);
  EXPECT_EQ(selected_address(state_), "");
  tap(NamedKey::Down);
  tap(NamedKey::Down);
  EXPECT_EQ(selected_address(state_), "https://tessary.app/watch?v=yt:x&t=1");
  // Ctrl+C copies the hit's formatted reference, with its link; Ctrl+O opens its citation.
  EXPECT_EQ(press_named_key(state_, NamedKey::C, true), Effect::CopyReference);
  EXPECT_EQ(press_named_key(state_, NamedKey::O, true), Effect::OpenAddress);
  EXPECT_EQ(state_.query, "zebra");  // neither typed anything
  state_.tab = 3;
  EXPECT_EQ(selected_address(state_), "");
}

TEST_F(KeyFixture, TheLibraryListAndAWorksDetail) {
  state_ = state_with_hits(3);
  tap(NamedKey::Down);
  EXPECT_EQ(press_named_key(state_, NamedKey::F4), Effect::OpenLibrary);
  EXPECT_TRUE(state_.library_open);
  for (int i = 0; i < 8; ++i) {
    state_.works.push_back(WorkCard{"id" + std::to_string(i), "Key" + std::to_string(i), "", "",
                                    "T", "", "", false,
                                    "https://doi.org/10.1/" + std::to_string(i)});
  }
  // Up/Down and the pages move the selection, the shown page following it.
  struct Step {
    NamedKey key;
    std::size_t selected, scroll;
  } steps[] = {{NamedKey::Up, 0, 0},   {NamedKey::Down, 1, 0},   {NamedKey::PageDown, 7, 2},
               {NamedKey::Down, 7, 2}, {NamedKey::PageUp, 1, 1}, {NamedKey::Up, 0, 0}};
  for (const Step& s : steps) {
    EXPECT_EQ(press_named_key(state_, s.key), Effect::Redraw);
    EXPECT_EQ(std::pair(state_.selected_work, state_.work_scroll), std::pair(s.selected, s.scroll));
  }
  // Open and copy act on the selected work, not on the hit selected behind the list.
  EXPECT_EQ(selected_address(state_), "https://doi.org/10.1/0");
  EXPECT_EQ(press_named_key(state_, NamedKey::C, true), Effect::CopyReference);
  EXPECT_EQ(press_named_key(state_, NamedKey::O, true), Effect::OpenAddress);
  EXPECT_EQ(press_named_key(state_, NamedKey::Enter), Effect::OpenWork);
  state_.work_detail = WorkDetail{};
  EXPECT_EQ(press_named_key(state_, NamedKey::Down), Effect::Redraw);  // scrolls the detail
  EXPECT_EQ(state_.work_detail_scroll, 1u);
  EXPECT_EQ(state_.selected_work, 0u);
  // Escape closes the detail, then the list; the hits are as they were.
  EXPECT_EQ(press_named_key(state_, NamedKey::Escape), Effect::Redraw);
  EXPECT_FALSE(state_.work_detail);
  EXPECT_EQ(press_named_key(state_, NamedKey::Escape), Effect::Redraw);
  EXPECT_FALSE(state_.library_open);
  EXPECT_EQ(state_.selected_hit, 0u);
  EXPECT_EQ(press_named_key(state_, NamedKey::Escape), Effect::Exit);
  // F4 does nothing outside the Search view.
  state_.tab = 1;
  EXPECT_EQ(press_named_key(state_, NamedKey::F4), std::nullopt);
}

// A Search view over `n` hits of a store that the window may write to, the second selected.
ViewState writable_hits(std::size_t n) {
  ViewState s = state_with_hits(n);
  for (std::size_t i = 0; i < n; ++i) s.hits[i].idea_id = "i:" + std::to_string(i);
  s.hits[1].tags = {"alpha", "Beta"};
  s.selected_hit = 1;
  s.writable = true;
  return s;
}

TEST_F(KeyFixture, CtrlNEAndTOpenTheBoxOnTheSelectedHitOrWork) {
  struct Case {
    NamedKey key;
    bool library;
    std::optional<WriteBox::Kind> kind;  // nothing: no box opens
    const char* key_of;
    const char* text;
  } cases[] = {
      {NamedKey::N, false, WriteBox::Kind::Note, "i:1", ""},
      {NamedKey::E, false, WriteBox::Kind::Statement, "i:1", "zebra claim 1"},
      {NamedKey::T, false, WriteBox::Kind::Tags, "i:1", "alpha, Beta"},
      {NamedKey::N, true, WriteBox::Kind::Note, "w1", ""},
      {NamedKey::T, true, WriteBox::Kind::Tags, "w1", "todo"},
      {NamedKey::E, true, std::nullopt, "", ""},  // a work has no statement
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key) * 2 + c.library);
    state_ = writable_hits(3);
    if (c.library) {
      state_.library_open = true;
      state_.works = {WorkCard{"w0", "K0", "", "", "First"},
                      WorkCard{"w1", "K1", "", "", "Second"}};
      state_.works[1].tags = {"todo"};
      state_.selected_work = 1;
    }
    const ViewState before = state_;
    EXPECT_EQ(tap(c.key), Effect::None);  // without Ctrl the letter is typed text
    EXPECT_EQ(input_.on_event(state_, KeyPress{c.key, false, true}),
              c.kind ? Effect::Redraw : Effect::None);
    input_.on_event(state_, KeyRelease{});
    ASSERT_EQ(state_.box.has_value(), c.kind.has_value());
    if (!c.kind) continue;
    EXPECT_EQ(state_.box->kind, *c.kind);
    EXPECT_EQ(state_.box->key, c.key_of);
    EXPECT_EQ(state_.box->text, c.text);
    EXPECT_EQ(state_.box->about, c.library ? "Second" : "zebra claim 1");
    EXPECT_EQ(state_.query, before.query);
    EXPECT_EQ(state_.selected_hit, before.selected_hit);
  }
  // No box without a selected hit, outside the Search view, or on a hit not from a store.
  state_ = writable_hits(3);
  state_.selected_hit.reset();
  EXPECT_EQ(press_named_key(state_, NamedKey::N, true), Effect::None);
  state_.selected_hit = 0;
  state_.tab = 1;
  EXPECT_EQ(press_named_key(state_, NamedKey::N, true), std::nullopt);
  state_.tab = 0;
  state_.hits[0].idea_id.clear();
  EXPECT_EQ(press_named_key(state_, NamedKey::T, true), Effect::None);
  EXPECT_FALSE(state_.box);
  // A note of the researcher's own found by the search takes none of them, and they say so.
  state_ = writable_hits(3);
  state_.hits[1].own_note = true;
  for (NamedKey k : {NamedKey::N, NamedKey::E, NamedKey::T}) {
    EXPECT_EQ(press_named_key(state_, k, true), Effect::Redraw);
    EXPECT_FALSE(state_.box);
    EXPECT_NE(state_.write_message.find("note of your own"), std::string::npos);
  }
  // Over the seed corpus the keys say why nothing can be written, until the next key.
  state_ = writable_hits(3);
  state_.writable = false;
  EXPECT_EQ(input_.on_event(state_, KeyPress{NamedKey::N, false, true}), Effect::Redraw);
  EXPECT_FALSE(state_.box);
  EXPECT_NE(state_.write_message.find("seed corpus"), std::string::npos);
  EXPECT_EQ(tap(NamedKey::Other), Effect::Redraw);
  EXPECT_EQ(state_.write_message, "");
  EXPECT_EQ(tap(NamedKey::Other), Effect::None);
}

TEST_F(KeyFixture, TheBoxEditsAsTheQueryDoesAndTakesEveryKey) {
  state_ = writable_hits(8);
  press_named_key(state_, NamedKey::N, true);
  const ViewState before = state_;
  tap(NamedKey::Other, "a");
  tap(NamedKey::Space, " ");
  tap(NamedKey::Other, "1");  // digits are typed, in every view
  type("b\u0628\u0650");      // a letter with its mark is one step of the caret
  tap(NamedKey::Left);
  type("X");
  EXPECT_EQ(state_.box->text, "a 1bX\u0628\u0650");
  tap(NamedKey::Home);
  tap(NamedKey::Delete);
  tap(NamedKey::End);
  tap(NamedKey::Backspace);  // the mark alone
  EXPECT_EQ(state_.box->text, " 1bX\u0628");
  EXPECT_EQ(press_named_key(state_, NamedKey::V, true), Effect::Paste);
  EXPECT_TRUE(insert_text(state_, " tail\nend"));
  EXPECT_EQ(state_.box->text, " 1bX\u0628 tailend");
  EXPECT_EQ(press_named_key(state_, NamedKey::Backspace, true), Effect::Redraw);
  EXPECT_EQ(state_.box->text, " 1bX\u0628 ");
  // Nothing moves under the box: views, hits, pages, panels, the library, the pointer.
  for (NamedKey k : {NamedKey::Tab, NamedKey::F1, NamedKey::F2, NamedKey::F3, NamedKey::F4,
                     NamedKey::F5, NamedKey::Up, NamedKey::Down, NamedKey::PageDown}) {
    EXPECT_EQ(tap(k), Effect::None);
  }
  EXPECT_EQ(press_named_key(state_, NamedKey::C, true), Effect::None);
  EXPECT_EQ(press_named_key(state_, NamedKey::T, true), Effect::None);
  EXPECT_EQ(input_.on_event(state_, Click{500, 250, 2}), Effect::None);
  EXPECT_EQ(input_.on_event(state_, Wheel{500, 250, 3}), Effect::None);
  EXPECT_EQ(state_.tab, before.tab);
  EXPECT_EQ(state_.selected_hit, before.selected_hit);
  EXPECT_EQ(state_.hit_scroll, before.hit_scroll);
  EXPECT_FALSE(state_.detail_open);
  EXPECT_FALSE(state_.library_open);
  EXPECT_EQ(state_.query, before.query);
  // Escape drops the box and its text; the next Escape quits as before.
  EXPECT_EQ(tap(NamedKey::Escape), Effect::Redraw);
  EXPECT_FALSE(state_.box);
  EXPECT_EQ(state_.selected_hit, before.selected_hit);
  EXPECT_EQ(tap(NamedKey::Escape), Effect::Exit);
}

TEST_F(KeyFixture, EnterSavesTheBoxAndKeysWaitForTheWrite) {
  state_ = writable_hits(3);
  press_named_key(state_, NamedKey::E, true);
  type("!");
  EXPECT_EQ(tap(NamedKey::Enter), Effect::SaveBox);
  ASSERT_TRUE(state_.box);
  EXPECT_TRUE(state_.box->saving);
  // While the write is under way, nothing changes the box or closes it.
  EXPECT_EQ(tap(NamedKey::Other, "x"), Effect::None);
  EXPECT_EQ(tap(NamedKey::Escape), Effect::None);
  EXPECT_EQ(tap(NamedKey::Enter), Effect::None);
  EXPECT_FALSE(insert_text(state_, "pasted"));
  EXPECT_EQ(state_.box->text, "zebra claim 1!");
  // A write that failed leaves the text to try again or to drop.
  state_.box->saving = false;
  EXPECT_EQ(tap(NamedKey::Enter), Effect::SaveBox);
  state_.box->saving = false;
  EXPECT_EQ(tap(NamedKey::Escape), Effect::Redraw);
  EXPECT_FALSE(state_.box);
}

TEST_F(KeyFixture, ClicksSwitchTabsAndSelectCards) {
  state_ = state_with_hits(10);
  struct Case {
    float x, y;
    std::uint8_t tab;
  } tabs[] = {{30, 80, 0}, {630, 90, 3}, {1015, 105, 4}, {230, 77, 1}};
  for (const auto& c : tabs) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(input_.on_event(state_, Click{c.x, c.y, 1}), Effect::Redraw);
    EXPECT_EQ(state_.tab, c.tab);
  }
  // Between two tabs and below the header nothing reacts.
  EXPECT_EQ(input_.on_event(state_, Click{220, 90, 1}), Effect::None);
  state_.tab = 0;
  EXPECT_EQ(input_.on_event(state_, Click{500, 300, 1}), Effect::Redraw);  // card 1 at 298
  EXPECT_EQ(state_.selected_hit, 1u);
  EXPECT_EQ(input_.on_event(state_, Click{500, 292, 1}), Effect::None);  // the gap
  EXPECT_EQ(input_.on_event(state_, Click{500, 660, 2}), Effect::OpenDetail);
  EXPECT_EQ(state_.selected_hit, 5u);
  EXPECT_TRUE(state_.detail_open);
  // Picks: a click selects, a double click opens the evidence.
  state_.detail_open = false;
  state_.tab = 1;
  EXPECT_EQ(input_.on_event(state_, Click{500, 270, 1}), Effect::Redraw);  // card 1 at 258
  EXPECT_EQ(state_.selected_pick, 1u);
  EXPECT_EQ(input_.on_event(state_, Click{500, 270, 2}), Effect::Redraw);
  EXPECT_TRUE(state_.evidence_open);
}

TEST_F(KeyFixture, WheelScrollsHitsEvidenceAndPlates) {
  state_ = state_with_hits(10);
  EXPECT_EQ(input_.on_event(state_, Wheel{500, 400, 3}), Effect::Redraw);
  EXPECT_EQ(state_.hit_scroll, 3u);
  input_.on_event(state_, Wheel{500, 400, 30});
  EXPECT_EQ(state_.hit_scroll, 6u);  // the last page: hits 7-10
  input_.on_event(state_, Wheel{500, 400, -30});
  EXPECT_EQ(state_.hit_scroll, 0u);
  state_.selected_hit = 0;
  state_.detail_open = true;
  input_.on_event(state_, Wheel{500, 400, 2});
  EXPECT_EQ(state_.detail_scroll, 6u);
  EXPECT_EQ(state_.hit_scroll, 0u);
  state_.tab = 2;
  input_.on_event(state_, Wheel{500, 400, 2});
  EXPECT_EQ(state_.plate_t, 700u);
  input_.on_event(state_, Wheel{500, 400, 9});
  EXPECT_EQ(state_.plate_t, 1000u);
  state_.tab = 1;
  input_.on_event(state_, Wheel{500, 400, 2});
  EXPECT_EQ(state_.selected_pick, 2u);
  state_.tab = 3;
  EXPECT_EQ(input_.on_event(state_, Wheel{500, 400, 1}), Effect::None);
}

TEST(NextPlate, CycleAndUnknownIds) {
  EXPECT_EQ(next_plate_id("rram-40nm-landauer"), "liqb1-ncl-th22");
  EXPECT_EQ(next_plate_id("ligo-michelson-phase"), "rram-40nm-landauer");
  EXPECT_EQ(next_plate_id("RRAM-40nm-landauer"), "rram-40nm-landauer");
  EXPECT_EQ(next_plate_id(""), "rram-40nm-landauer");
}

}  // namespace
}  // namespace tessary::desktop
