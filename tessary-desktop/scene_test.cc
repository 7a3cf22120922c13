/*
 * Checks the drawing commands that render_scene records for a ViewState, view by view, and the
 * clipping of text. A fixture test starts from the seed state, changes the fields it is about,
 * renders and compares commands by their position in the list. The order of recording is therefore
 * part of what is checked: a command added or dropped early shifts the index of the later ones.
 * Most view tests first cut off the header, which has a test of its own, and count from the first
 * command of their view. Expected rectangles, colours and strings are mostly literals, so a change
 * of layout or wording has to be made here too.
 */
#include "tessary-desktop/scene.h"

#include <gtest/gtest.h>

#include "tessary-search/query_syntax.h"

#include "tessary-desktop/palette.h"
#include "tessary-ffi/citation_audit.h"
#include "tessary-ffi/pick_ranking.h"
#include "tessary-ffi/seed_corpus.h"

namespace tessary::desktop {
namespace {

using pellum::Color;
using pellum::DrawCommand;
using pellum::FillRect;
using pellum::FillText;
using pellum::Rect;
using pellum::StrokeRect;
using namespace palette;

// The view state the seed model starts with (its store-built parts aside).
ViewState seed_state() {
  ViewState s;
  s.banner = "Zero-config offline store + FFI v0.72.0 \u00b7 Tab: switch view";
  s.picks = ffi::rank_picks(ffi::bundled_seed_comments());
  // The audit is computed from the probe text that a new ViewState already holds, so the counts
  // and hash shown by the Verify view belong to the probe shown above them.
  s.audit = ffi::cindral_bib_audit(s.probe_bib);
  return s;
}

// Holds the state under test and typed access to the recorded commands. GoogleTest builds a new
// fixture for each test, so changes to state_ do not leak from one test to the next. Within a test
// nothing is cached: after a change to state_, scene() or body() must be called again to see its
// effect.
class SceneTest : public ::testing::Test {
 protected:
  std::vector<DrawCommand> scene() { return render_scene(state_); }
  std::vector<DrawCommand> body() {  // the commands after the 19 of the header
    // The 19 are the background, the title, the banner, three commands for each of the five tabs
    // and the rule below them: 3 + 15 + 1. An empty banner is not recorded and would make it 18,
    // so body() fits only states that have a banner.
    auto all = scene();
    EXPECT_GE(all.size(), 19u);
    return {all.begin() + 19, all.end()};
  }
  // The returned reference points into the vector passed in. Calling text(body(), 2) is fine
  // within one expression, as the temporary lives until its end, but a reference kept longer needs
  // a named vector. A wrong index or kind also throws, from at() or std::get, which ends the test
  // after the message has named the command.
  static const FillText& text(const std::vector<DrawCommand>& c, std::size_t i) {
    EXPECT_LT(i, c.size());
    EXPECT_TRUE(std::holds_alternative<FillText>(c.at(i))) << "command " << i;
    return std::get<FillText>(c.at(i));
  }
  static const FillRect& fill(const std::vector<DrawCommand>& c, std::size_t i) {
    EXPECT_TRUE(std::holds_alternative<FillRect>(c.at(i))) << "command " << i;
    return std::get<FillRect>(c.at(i));
  }
  static const StrokeRect& stroke(const std::vector<DrawCommand>& c, std::size_t i) {
    EXPECT_TRUE(std::holds_alternative<StrokeRect>(c.at(i))) << "command " << i;
    return std::get<StrokeRect>(c.at(i));
  }
  // The y of every fill, in order: card positions.
  static std::vector<float> fill_ys(const std::vector<DrawCommand>& c) {
    std::vector<float> ys;
    // Only fills are taken, so the strokes and texts of a card add nothing. Other filled shapes do
    // count: in the Search view the query box comes first, and the scroll track and thumb come
    // before the cards.
    for (const auto& cmd : c)
      if (const auto* f = std::get_if<FillRect>(&cmd)) ys.push_back(f->rect.y);
    return ys;
  }
  ViewState state_ = seed_state();
};

// The limit counts Unicode scalar values, not bytes, and the ellipsis comes on top of it: four
// letters clipped to 3 give three letters and "…". Text of exactly the limit is left as it is, and
// a limit of 0 leaves just the ellipsis of a text that is not empty.
TEST(Clip, CountsScalarValues) {
  const std::string a100(100, 'a');
  struct Case {
    std::string in;
    std::size_t n;
    std::string out;
  } cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\u2026"},
      {a100, 100, a100},
      {a100 + "b", 100, a100 + "\u2026"},
      {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9\u2026"},  // 8 bytes, 4 scalars
      {"\U0001F600\U0001F600", 2, "\U0001F600\U0001F600"},
      {"xyz", 0, "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clip(c.in, c.n), c.out);
  }
}

TEST_F(SceneTest, HeaderForEveryTab) {
  const char* labels[] = {"1: Search", "2: Picks [Why?]", "3: Plates [L0-L3]",
                          "4: Verify [cindral]", "5: Sync & Devices"};
  for (std::uint8_t tab = 0; tab < 5; ++tab) {
    SCOPED_TRACE(static_cast<int>(tab));
    state_.tab = tab;
    const auto c = scene();
    // Index 0 is the background of the whole 1040 by 740 window; it has to come first or it would
    // paint over the rest.
    EXPECT_EQ(fill(c, 0), (FillRect{{0, 0, 1040, 740}, kBackground}));
    EXPECT_EQ(text(c, 1),
              (FillText{"the tessary \u00b7 native workstation", {24, 20, 992, 26}, kText, 22}));
    EXPECT_EQ(text(c, 2), (FillText{state_.banner, {24, 48, 992, 18}, kMuted, 12.5f}));
    for (int i = 0; i < 5; ++i) {
      const bool active = i == tab;
      // Tabs are 192 wide at a step of 200, leaving gaps of 8. The fifth runs from 824 to 1016,
      // which is also the right edge of the 992-wide content that starts at 24.
      const Rect r{24.0f + 200 * i, 76, 192, 30};
      // Each tab takes three commands from index 3 on, so the last one ends at 5 + 3 * 4 = 17 and
      // the rule follows at 18. The active tab swaps its colours: teal behind, with the label in
      // the background colour.
      EXPECT_EQ(fill(c, 3 + 3 * i), (FillRect{r, active ? kTeal : kPanel}));
      EXPECT_EQ(stroke(c, 4 + 3 * i), (StrokeRect{r, 1, active ? kTeal : kBorder}));
      EXPECT_EQ(
          text(c, 5 + 3 * i),
          (FillText{labels[i], {34.0f + 200 * i, 84, 176, 16}, active ? kBackground : kText, 12}));
    }
    EXPECT_EQ(stroke(c, 18), (StrokeRect{{0, 114, 1040, 1}, 1, kBorder}));
  }
}

TEST_F(SceneTest, EmptyBannerIsNotRecorded) {
  state_.banner.clear();
  state_.tab = 4;
  // One fewer than the 38 of the Devices view with a banner. The whole scene is counted here
  // because body() relies on the banner being there.
  EXPECT_EQ(scene().size(), 37u);
}

TEST_F(SceneTest, SeedCountsPerView) {
  // Without hits the Search view has 23; the others as the seed self-test counts them.
  const std::size_t expect[] = {23, 40, 41, 25, 38};
  // Each total is the header's 19 plus the body size that the view's own test asserts: 4, 21, 22,
  // 6 and 19. A new command in a view therefore has to be counted in both places.
  for (std::uint8_t tab = 0; tab < 5; ++tab) {
    SCOPED_TRACE(static_cast<int>(tab));
    state_.tab = tab;
    EXPECT_EQ(scene().size(), expect[tab]);
  }
}

TEST_F(SceneTest, SameStateSameCommands) {
  // A hit and an open Why card are set so that the comparison also covers a search card and the
  // evidence lines, which the plain seed state does not record.
  state_.hits = {{"Ada", "A statement", "cite"}};
  state_.why_open = true;
  for (std::uint8_t tab = 0; tab < 5; ++tab) {
    SCOPED_TRACE(static_cast<int>(tab));
    state_.tab = tab;
    EXPECT_EQ(scene(), scene());
  }
}

TEST_F(SceneTest, SearchQueryLine) {
  // Without hits the view records the box's fill and stroke, the prompt and the status line, and
  // no card or scroll thumb.
  const auto c = body();
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(fill(c, 0), (FillRect{{24, 130, 992, 42}, kPanel}));
  EXPECT_EQ(stroke(c, 1), (StrokeRect{{24, 130, 992, 42}, 1, kAmber}));
  EXPECT_EQ(
      text(c, 2),
      (FillText{"Ask the tessary (type query + Enter)\u2026", {38, 142, 970, 20}, kMuted, 15}));
  EXPECT_EQ(text(c, 3), (FillText{std::string(kInitialStatus), {24, 182, 992, 16}, kMuted, 12}));
  state_.query = "abc";
  // The caret is not set by the test. caret_line clamps it to the length of the query, so the bar
  // comes after the last letter.
  EXPECT_EQ(text(body(), 2), (FillText{"abc|", {38, 142, 970, 20}, kText, 15}));
  // A single space counts as a query: the prompt gives way on a test for empty text, not for blank
  // text.
  state_.query = " ";
  EXPECT_EQ(text(body(), 2).text, " |");
}

TEST_F(SceneTest, TheStatusLineListsTheSyntaxWhileAQueryIsTyped) {
  const std::string syntax(search::kQuerySyntaxHint);
  state_.query = "landauer";
  // While a query is typed, the initial status is replaced by "Enter searches" before the syntax
  // is added; other statuses, as below, keep their own words in front.
  EXPECT_EQ(text(body(), 3).text, "Enter searches \u00b7 " + syntax);
  state_.status = "3 cited results (BM25 + CJK bigrams)";
  EXPECT_EQ(text(body(), 3).text, state_.status + " \u00b7 " + syntax);
  // A failed query's line names it already; a line without room for it stays as it is.
  for (const std::string& line :
       {"unknown filter \"x:\" \u00b7 " + syntax, std::string(150, 'x')}) {
    // The first line already contains the syntax, so adding it again would show it twice. The
    // second would be wider than the status line's 992 once the syntax is added, so with_syntax
    // returns it unchanged.
    state_.status = line;
    EXPECT_EQ(text(body(), 3).text, line);
  }
  // with_syntax returns at once for an empty query, so the initial line comes back without the
  // syntax.
  state_.query.clear();
  state_.status = std::string(kInitialStatus);
  EXPECT_EQ(text(body(), 3).text, kInitialStatus);
}

TEST_F(SceneTest, SearchCardsAndCutOff) {
  struct Case {
    std::size_t hits;
    std::size_t cards;
  } cases[] = {{0, 0}, {1, 1}, {5, 5}, {6, 6}, {7, 6}, {9, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hits);
    // With all three fields filled and no tags, a card is exactly five commands: fill, stroke,
    // speaker, statement and citation.
    state_.hits.assign(c.hits, Hit{"S", "T", "C"});
    const auto b = body();
    // Beyond one page a scroll track and its thumb come before the cards.
    const bool more = c.hits > 6;
    // With 7 hits this is 4 + 5 * 6 + 2 = 36. The status line then shows the range "1-6 of 7"
    // instead of the state's status, but it is still one command, so the 4 holds.
    EXPECT_EQ(b.size(), 4 + 5 * c.cards + (more ? 2 : 0));
    std::vector<float> ys = fill_ys(b);
    ys.erase(ys.begin());  // the query box
    std::vector<float> expect;
    // The track and the thumb both start at the top of the cards because the list is not scrolled.
    if (more) expect = {210, 210};
    // Cards start at 210 and step by 88. The sixth, at 650, is the first past 616, where the
    // drawing loop breaks after recording it, so a seventh card is not begun.
    for (std::size_t k = 0; k < c.cards; ++k) expect.push_back(210.0f + 88.0f * k);
    EXPECT_EQ(ys, expect);
  }
}

TEST_F(SceneTest, SearchCardContent) {
  // The odd last letter shows which character the clipping drops: the 101st.
  const std::string s101 = std::string(100, 's') + "t";
  const std::string long_speaker(70, 'p');
  const std::string long_cite(300, 'c');
  state_.hits = {{"Ada", std::string(100, 'x'), "yt:1 @ 0:10"},
                 {"", s101, long_cite},
                 {long_speaker, "short", ""}};
  const auto b = body();
  // Empty texts record nothing, so the second card lacks its speaker and the third its citation.
  // Their commands start at 9 and 13, and their first text is at 11 and 15.
  ASSERT_EQ(b.size(), 4u + 5 + 4 + 4);
  EXPECT_EQ(fill(b, 4), (FillRect{{24, 210, 992, 78}, kPanel}));
  EXPECT_EQ(stroke(b, 5), (StrokeRect{{24, 210, 992, 78}, 1, kBorder}));
  EXPECT_EQ(text(b, 6), (FillText{"Ada", {38, 222, 964, 16}, kTeal, 12}));
  EXPECT_EQ(text(b, 7), (FillText{std::string(100, 'x'), {38, 242, 964, 18}, kText, 13.5f}));
  EXPECT_EQ(text(b, 8), (FillText{"yt:1 @ 0:10", {38, 264, 964, 14}, kAmber, 11.5f}));
  // Second card: no speaker line; the statement clipped to 100 and "…", the citation to 120.
  EXPECT_EQ(fill(b, 9).rect.y, 298);
  EXPECT_EQ(text(b, 11),
            (FillText{std::string(100, 's') + "\u2026", {38, 330, 964, 18}, kText, 13.5f}));
  EXPECT_EQ(text(b, 12).text, std::string(120, 'c') + "\u2026");
  // Third card: the speaker clipped to 68; an empty citation records nothing.
  EXPECT_EQ(text(b, 15).text, std::string(68, 'p') + "\u2026");
  EXPECT_EQ(text(b, 16).text, "short");
}

TEST_F(SceneTest, PicksSeedCards) {
  state_.tab = 1;
  const auto b = body();
  // The heading, then four cards of five commands: fill, stroke, title, author line and thumbnail
  // link. Card k starts at 1 + 5 * k, which puts the third card's author line at 14.
  ASSERT_EQ(b.size(), 21u);
  EXPECT_EQ(text(b, 0), (FillText{"Default: Neutral 50% Mid-Frame (hq2.jpg) \u00b7 F2: Toggle "
                                  "Thumbnail \u00b7 Space: Open Why?",
                                  {24, 130, 992, 18},
                                  kTeal,
                                  13}));
  // Closed cards are 88 high with a gap of 10, a step of 98.
  EXPECT_EQ(fill_ys(b), (std::vector<float>{160, 258, 356, 454}));
  EXPECT_EQ(stroke(b, 2), (StrokeRect{{24, 160, 992, 88}, 1.5f, kAmber}));
  EXPECT_EQ(stroke(b, 7), (StrokeRect{{24, 258, 992, 88}, 1.5f, kBorder}));
  const auto& pick = state_.picks["picks"][0];
  EXPECT_EQ(text(b, 3),
            (FillText{clip(pick["title"].get<std::string>(), 92), {38, 172, 964, 18}, kText, 14}));
  EXPECT_EQ(text(b, 4),
            (FillText{"2 distinct author(s) \u00b7 clean_verified \u00b7 non_arbiter=true",
                      {38, 194, 964, 16},
                      kTeal,
                      12}));
  EXPECT_EQ(
      text(b, 5),
      (FillText{"https://i.ytimg.com/vi/zjkBMFhNj_g/hq2.jpg", {38, 216, 964, 15}, kAmber, 11.5f}));
  EXPECT_EQ(text(b, 14).text,
            "1 distinct author(s) \u00b7 unlinked_talk_only \u00b7 non_arbiter=true");

  // The switch changes the heading and which of the pick's two links is shown.
  state_.neutral_thumbs = false;
  const auto p = body();
  EXPECT_EQ(text(p, 0).text,
            "Mode: Publisher Thumbnail (hqdefault.jpg) \u00b7 F2: Revert Neutral 50% \u00b7 Space: "
            "Why?");
  EXPECT_EQ(text(p, 5).text, "https://i.ytimg.com/vi/zjkBMFhNj_g/hqdefault.jpg");
}

TEST_F(SceneTest, PicksOpenWhyCardShiftsLaterCards) {
  state_.tab = 1;
  state_.why_open = true;
  state_.selected_pick = 1;
  const auto b = body();
  // The open card adds two commands, the excerpt and its link, to the 21 of the closed view.
  ASSERT_EQ(b.size(), 23u);
  // An open card is 130 high instead of 88, so the cards below it move down by 42: 356 becomes 398
  // and 454 becomes 496. The card above stays put.
  EXPECT_EQ(fill_ys(b), (std::vector<float>{160, 258, 398, 496}));
  EXPECT_EQ(fill(b, 6), (FillRect{{24, 258, 992, 130}, kPanel}));
  const auto& e = state_.picks["picks"][1]["why_evidence"][0];
  EXPECT_EQ(text(b, 11), (FillText{clip("Why? @" + e["author"].get<std::string>() + ": " +
                                            e["excerpt"].get<std::string>(),
                                        108),
                                   {38, 342, 964, 16},
                                   kText,
                                   12}));
  EXPECT_EQ(text(b, 12),
            (FillText{e["hn_url"].get<std::string>(), {38, 362, 964, 15}, kMuted, 11}));
  // why_open without a selected card in view changes no card height.
  state_.selected_pick = 7;
  EXPECT_EQ(fill_ys(body()), (std::vector<float>{160, 258, 356, 454}));
}

// Builds a pick with valid values in the basic fields and lays the given fields over them, so a
// test names only what it is about. An empty argument leaves the defaults, which have no
// why_evidence.
nlohmann::json pick_with(nlohmann::json fields) {
  nlohmann::json p = {{"title", "T"},
                      {"distinct_authors", 1},
                      {"retraction_status", "ok"},
                      {"neutral_thumb_url", "n"},
                      {"publisher_thumb_url", "p"}};
  for (auto& [k, v] : fields.items()) {
    // A JSON null is not a discarded value, so a field given as nullptr does replace the default.
    // PicksFieldFallbacks depends on this to test null fields.
    if (v.is_discarded()) continue;
    p[k] = v;
  }
  return p;
}

TEST_F(SceneTest, PicksEightCardsStopAfter700) {
  state_.tab = 1;
  state_.picks = {{"picks", nlohmann::json::array()}};
  for (int i = 0; i < 8; ++i) state_.picks["picks"].push_back(pick_with({}));
  // The sixth card starts at 650, still within 700; a seventh would start at 748 and is left out.
  EXPECT_EQ(fill_ys(body()), (std::vector<float>{160, 258, 356, 454, 552, 650}));
  // The open card (130) pushes the sixth card to 692, which is still drawn; the next would
  // start at 790.
  state_.why_open = true;
  EXPECT_EQ(fill_ys(body()), (std::vector<float>{160, 300, 398, 496, 594, 692}));
}

TEST_F(SceneTest, PicksDocumentShapes) {
  state_.tab = 1;
  struct Case {
    const char* name;
    nlohmann::json doc;
    std::size_t body;
  } cases[] = {
      {"no document", nlohmann::json(), 1},
      {"no picks key", {{"picks_count", 0}}, 1},
      {"picks not an array", {{"picks", "x"}}, 1},
      {"empty array", {{"picks", nlohmann::json::array()}}, 1},
      {"a pick that is not an object", {{"picks", {42}}}, 1 + 4},
  };
  // A document without a usable list leaves just the heading. An entry that is not an object still
  // gets its card, with fill, stroke, title and author line, but no link line as there is none to
  // show.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state_.picks = c.doc;
    EXPECT_EQ(body().size(), c.body);
  }
}

TEST_F(SceneTest, PicksFieldFallbacks) {
  state_.tab = 1;
  state_.why_open = true;
  state_.picks = {{"picks",
                   {
                       pick_with({{"title", 7},
                                  {"distinct_authors", -3},
                                  {"retraction_status", nullptr},
                                  {"neutral_thumb_url", nullptr},
                                  {"why_evidence", {{{"author", 5}, {"excerpt", "e"}}}}}),
                       pick_with({{"distinct_authors", 12}, {"title", std::string(93, 't')}}),
                   }}};
  const auto b = body();
  // The heading, four commands and one evidence line for the first card, then a full second card
  // of five. The evidence has no hn_url, so its link line is missing too.
  ASSERT_EQ(b.size(), 1u + 4 + 1 + 5);
  // A title that is not a string falls back to "Talk", a negative author count is shown as 1, and
  // an author that is not a string becomes empty, leaving "@:".
  EXPECT_EQ(text(b, 3).text, "Talk");
  EXPECT_EQ(text(b, 4).text, "1 distinct author(s) \u00b7 ok \u00b7 non_arbiter=true");
  EXPECT_EQ(text(b, 5).text, "Why? @: e");  // no thumbnail line, no link line
  // Lines have fixed offsets within the card: the evidence stays 84 below the top although the
  // thumbnail line above it is missing, and the card keeps its full open height of 130.
  EXPECT_EQ(text(b, 5).rect.y, 160 + 84);
  EXPECT_EQ(fill(b, 6).rect.y, 160 + 130 + 10);
  EXPECT_EQ(text(b, 8).text, std::string(92, 't') + "\u2026");
  EXPECT_EQ(text(b, 9).text, "12 distinct author(s) \u00b7 ok \u00b7 non_arbiter=true");
}

TEST_F(SceneTest, PlatesLinesAndNumberFormats) {
  state_.tab = 2;
  const auto b = body();
  // Two heading lines, then four layers of five commands. Layer k starts at 2 + 5 * k, with its
  // name at + 2, its role line at + 3 and its last line at + 4.
  ASSERT_EQ(b.size(), 22u);
  EXPECT_EQ(text(b, 0),
            (FillText{"vintral-plate/1 \u00b7 40 nm RRAM Crossbar & Landauer k_B T ln 2 "
                      "Dissipation (Scroll 50% \u00b7 Up/Down scrub \u00b7 F2 cycle plate)",
                      {24, 130, 992, 20},
                      kTeal,
                      14}));
  EXPECT_EQ(text(b, 1).color, kAmber);
  EXPECT_EQ(
      text(b, 1).text,
      "Q_erase \u2265 k_B \u00b7 T \u00b7 ln(2) \u2248 2.87 zJ @ 300 K (measured_j \u22a5 est_j)");
  EXPECT_EQ(fill_ys(b), (std::vector<float>{186, 306, 426, 546}));
  EXPECT_EQ(text(b, 4), (FillText{"L0 \u00b7 CMOS Baseline & Bitline Wordline Crossbar Array",
                                  {38, 198, 964, 18},
                                  kText,
                                  14}));
  // Ties go to even: depth 8.75 -> 8.8, 26.25 -> 26.2; t 648.25 -> 648.2, 660.75 -> 660.8.
  EXPECT_EQ(text(b, 10), (FillText{"role=apparatus \u00b7 translateY=4.5px \u00b7 depthZ=8.8mm "
                                   "\u00b7 scale=1.009 \u00b7 #t=648.2s",
                                   {38, 344, 964, 16},
                                   kTeal,
                                   12}));
  EXPECT_EQ(text(b, 20).text,
            "role=annotations \u00b7 translateY=-13.5px \u00b7 depthZ=26.2mm \u00b7 scale=1.027 "
            "\u00b7 #t=660.8s");
  EXPECT_EQ(text(b, 21), (FillText{"reduced_motion_step=4 \u00b7 gpu_composited_only=true \u00b7 "
                                   "talk=/watch?v=kCc8FmEb1nY&t=642",
                                   {38, 610, 964, 15},
                                   kMuted,
                                   11.5f}));
}

TEST_F(SceneTest, PlatesScrollEnds) {
  state_.tab = 2;
  // The scroll position runs in thousandths, 0 to 1000. The percentage is cut, not rounded: 555
  // shows as 55%. At 0 the minus sign of "-0.0px" is expected, so tidying away a negative zero
  // would fail here.
  struct Case {
    std::uint32_t t;
    const char* scroll;
    const char* l2;
  } cases[] = {
      {0, "(Scroll 0% ",
       "role=wavefront \u00b7 translateY=-0.0px \u00b7 depthZ=7.0mm \u00b7 "
       "scale=1.000 \u00b7 #t=642.0s"},
      {1000, "(Scroll 100% ",
       "role=wavefront \u00b7 translateY=-9.0px \u00b7 depthZ=28.0mm "
       "\u00b7 scale=1.036 \u00b7 #t=667.0s"},
      {555, "(Scroll 55% ", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    state_.plate_t = c.t;
    const auto b = body();
    EXPECT_NE(text(b, 0).text.find(c.scroll), std::string::npos) << text(b, 0).text;
    // The 555 case has no layer text to compare and checks the percentage alone.
    if (c.l2 != nullptr) EXPECT_EQ(text(b, 15).text, c.l2);
  }
}

TEST_F(SceneTest, PlatesOtherPlatesAndUnknownIds) {
  state_.tab = 2;
  state_.plate_id = "ligo-michelson-phase";
  EXPECT_EQ(
      text(body(), 1).text,
      "\u0394\u03c6 = (4\u03c0 / \u03bb) \u00b7 (\u03b4L_x \u2212 \u03b4L_y) \u00b7 (2\u2131 / "
      "\u03c0) ,  h ~ 10\u207b\u00b2\u00b9");
  // An unknown id falls back to the plate the seed state shows instead of leaving the view empty.
  state_.plate_id = "nonsense";
  EXPECT_NE(text(body(), 0).text.find("40 nm RRAM"), std::string::npos);
}

TEST_F(SceneTest, VerifyLines) {
  state_.tab = 3;
  const auto b = body();
  ASSERT_EQ(b.size(), 6u);
  EXPECT_EQ(
      text(b, 0),
      (FillText{
          "cindral BibTeX Retraction Audit (Zero-Egress FFI)", {24, 130, 992, 20}, kTeal, 15}));
  EXPECT_EQ(fill(b, 1), (FillRect{{24, 164, 992, 240}, kPanel}));
  EXPECT_EQ(stroke(b, 2), (StrokeRect{{24, 164, 992, 240}, 1, kBorder}));
  EXPECT_EQ(
      text(b, 3),
      (FillText{
          "Active BibTeX Probe: " + clip(state_.probe_bib, 94), {38, 180, 964, 18}, kText, 13}));
  // The line break between the two entries stays in the recorded text and counts as one of the 94
  // characters.
  EXPECT_EQ(text(b, 3).text,
            "Active BibTeX Probe: @article{clean1, doi={10.1126/science.1225829}}\n"
            "@article{retracted1, doi={10.1000/retracted-ca\u2026");  // 94 scalars, then "…"
  EXPECT_EQ(text(b, 4),
            (FillText{"DOIs detected: 2 \u00b7 Clean: 1 \u00b7 Quarantined Retracted: 1 "
                      "\u00b7 non_arbiter=true",
                      {38, 214, 964, 18},
                      kAmber,
                      13.5f}));
  EXPECT_EQ(text(b, 5), (FillText{"SHA-256 lock: " + state_.audit["bib_sha256"].get<std::string>(),
                                  {38, 248, 964, 16},
                                  kMuted,
                                  12}));
  // The label "SHA-256 lock: " is 14 characters and a SHA-256 in hexadecimal is 64, so this also
  // catches a hash that is missing, which would leave the label alone.
  EXPECT_EQ(text(b, 5).text.size(), 14u + 64u);
}

TEST_F(SceneTest, VerifyMissingAndOddValues) {
  state_.tab = 3;
  // Counts are printed as the JSON value they hold: a string keeps its quotes, 1.5 stays 1.5 and a
  // missing key reads null. The hash must be a string, so the number 3 leaves nothing after its
  // label.
  state_.audit = {{"dois_detected", "two"}, {"clean_count", 1.5}, {"bib_sha256", 3}};
  const auto b = body();
  EXPECT_EQ(text(b, 4).text,
            "DOIs detected: \"two\" \u00b7 Clean: 1.5 \u00b7 Quarantined Retracted: null \u00b7 "
            "non_arbiter=true");
  EXPECT_EQ(text(b, 5).text, "SHA-256 lock: ");
  // An audit that is not an object is treated as one with no keys.
  state_.audit = nlohmann::json::array();
  EXPECT_EQ(text(body(), 4).text,
            "DOIs detected: null \u00b7 Clean: null \u00b7 Quarantined Retracted: null \u00b7 "
            "non_arbiter=true");
}

TEST_F(SceneTest, DevicesRows) {
  state_.tab = 4;
  const auto b = body();
  // The heading, then six rows of fill, stroke and text. Rows are 62 high at a step of 72, with
  // the text 20 below the row's top.
  ASSERT_EQ(b.size(), 19u);
  EXPECT_EQ(
      text(b, 0),
      (FillText{
          "Dedicated Native Tessary Vintral Fleet (FFI v0.72.0)", {24, 130, 992, 20}, kTeal, 15}));
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(fill(b, 1 + 3 * k), (FillRect{{24, 166.0f + 72 * k, 992, 62}, kPanel}));
    EXPECT_EQ(stroke(b, 2 + 3 * k), (StrokeRect{{24, 166.0f + 72 * k, 992, 62}, 1, kBorder}));
    const FillText& line = text(b, 3 + 3 * k);
    EXPECT_EQ(line.rect, (Rect{38, 186.0f + 72 * k, 964, 18}));
    // rfind with position 0 can match only at the start, so this checks that the row begins with
    // its number, counted from 1. The prefix is 3 characters long, and the next check makes sure
    // that something follows it.
    EXPECT_EQ(line.text.rfind(std::to_string(k + 1) + ". ", 0), 0u) << line.text;
    EXPECT_GT(line.text.size(), 3u);
  }
}

}  // namespace
}  // namespace tessary::desktop
