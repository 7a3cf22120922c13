// The Search view beyond its first page, the detail and evidence panels, the query box's
// caret and scrolling, and the text helpers they are built on.
#include "tessary-desktop/scene_panels.h"

#include <gtest/gtest.h>

#include "tessary-core/unicode.h"
#include "tessary-desktop/palette.h"
#include "tessary-desktop/scene.h"

namespace tessary::desktop {
namespace {

using pellum::DrawCommand;
using pellum::FillRect;
using pellum::FillText;
using pellum::StrokeRect;
using namespace palette;

std::vector<std::string> texts(const std::vector<DrawCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands)
    if (const auto* t = std::get_if<FillText>(&c)) out.push_back(t->text);
  return out;
}

std::string joined_texts(const std::vector<DrawCommand>& commands) {
  std::string all;
  for (const std::string& t : texts(commands)) all += t + "\n";
  return all;
}

ViewState with_hits(std::size_t n) {
  ViewState s;
  s.query = "zebra";
  for (std::size_t i = 0; i < n; ++i) {
    s.hits.push_back({"Speaker " + std::to_string(i), "zebra claim " + std::to_string(i),
                      "https://tessary.app/watch?v=yt:x&t=" + std::to_string(i)});
  }
  return s;
}

TEST(SearchPages, LaterPagesSelectionAndCount) {
  ViewState s = with_hits(1284);
  s.hit_scroll = 6;
  s.selected_hit = 8;
  const auto c = render_scene(s);
  const std::vector<std::string> t = texts(c);
  EXPECT_NE(std::find(t.begin(), t.end(),
                      "7-12 of 1,284 ideas (BM25 + CJK bigrams) \u00b7 Up/Down select \u00b7 "
                      "PgUp/PgDn page \u00b7 Enter: details"),
            t.end());
  // Six cards from hit 6; only the selected one (the third card) is outlined in amber.
  std::vector<std::string> statements;
  std::vector<float> amber_cards;
  for (const auto& cmd : c) {
    if (const auto* f = std::get_if<FillText>(&cmd); f && f->size == 13.5f) {
      statements.push_back(f->text);
    }
    if (const auto* r = std::get_if<StrokeRect>(&cmd); r && r->rect.h == 78 && r->color == kAmber) {
      amber_cards.push_back(r->rect.y);
    }
  }
  EXPECT_EQ(statements.front(), "zebra claim 6");
  EXPECT_EQ(statements.back(), "zebra claim 11");
  EXPECT_EQ(statements.size(), 6u);
  EXPECT_EQ(amber_cards, std::vector<float>{210 + 2 * 88});
  // A page that would run past the end shows the last six.
  s.hit_scroll = 5000;
  EXPECT_NE(joined_texts(render_scene(s)).find("1,279-1,284 of 1,284 ideas"), std::string::npos);
  // The scroll thumb beside the cards: at the top of its track on the first page, at the
  // bottom on the last.
  auto thumb = [&] {
    for (const auto& cmd : render_scene(s))
      if (const auto* f = std::get_if<FillRect>(&cmd); f && f->rect.x == 1024 && f->color == kMuted)
        return f->rect;
    return pellum::Rect{};
  };
  EXPECT_FLOAT_EQ(thumb().y + thumb().h, kCardTop + 5 * kCardPitch + kCardHeight);
  EXPECT_FLOAT_EQ(thumb().h, 24);
  s.hit_scroll = 0;
  EXPECT_FLOAT_EQ(thumb().y, kCardTop);
  // Up to one page the model's status line stands as it is, and there is no thumb.
  ViewState few = with_hits(6);
  few.status = "6 cited results (BM25 + CJK bigrams)";
  EXPECT_NE(joined_texts(render_scene(few)).find("\n6 cited results"), std::string::npos);
  EXPECT_EQ(render_scene(few).size(), 18 + 4 + 5 * 6u);  // no banner here
}

TEST(SearchPages, ThousandsSeparators) {
  struct Case {
    std::size_t n;
    const char* text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1284, "1,284"}, {1234567, "1,234,567"}};
  for (const auto& c : cases) EXPECT_EQ(with_thousands(c.n), c.text);
}

TEST(DetailPanel, ShowsEverythingWholeWithTermsMarked) {
  ViewState s = with_hits(3);
  s.query = "Zebra stripes";
  const std::string long_statement = "Zebra stripes confuse biting flies: " + std::string(40, 'x') +
                                     " " + std::string(300, 'y') + " end of the statement";
  s.selected_hit = 1;
  s.detail_open = true;
  s.detail = HitDetail{"Ada Lovelace",
                       long_statement,
                       "the whole quote about stripes",
                       "A talk on zebras",
                       "av",
                       "2026-11-15",
                       {"zebra", "fly"},
                       "https://tessary.app/watch?v=yt:x&t=1"};
  const auto c = render_scene(s);
  const std::string all = joined_texts(c);
  // Nothing clipped: the statement's pieces are all there, over several lines.
  std::string statement_lines;
  for (const auto& cmd : c)
    if (const auto* t = std::get_if<FillText>(&cmd); t && t->size == 14 && t->rect.y > 200) {
      statement_lines += t->text + " ";
      EXPECT_LE(estimate_text_width(t->text, 14), kPanelTextWidth) << t->text;
    }
  EXPECT_EQ(all.find("\u2026"), std::string::npos);
  EXPECT_NE(statement_lines.find("end of the statement"), std::string::npos);
  EXPECT_NE(statement_lines.find(std::string(40, 'x')), std::string::npos);
  for (const char* part :
       {"Ada Lovelace", "\u201cthe whole quote about stripes\u201d", "Source: A talk on zebras",
        "kind av \u00b7 dated 2026-11-15", "Entities: zebra, fly",
        "https://tessary.app/watch?v=yt:x&t=1", "Hit 2 of 3"}) {
    EXPECT_NE(all.find(part), std::string::npos) << part;
  }
  // No cards under the panel.
  EXPECT_EQ(all.find("zebra claim 0"), std::string::npos);
  // Marks: "Zebra" and "stripes" in the statement, "stripes" in the quote, "zebras"'s
  // "zebra" in the title, "zebra" among the entities.
  std::size_t marks = 0;
  for (const auto& cmd : c)
    if (const auto* f = std::get_if<FillRect>(&cmd); f && f->color == kHighlight) ++marks;
  EXPECT_EQ(marks, 5u);
}

// A right-to-left paragraph is set against the column's right edge, and every one of its
// lines keeps that direction: one that starts with a Latin word opens with a right-to-left
// mark. A Latin paragraph stays at the left; its line that starts with Hebrew opens with a
// left-to-right mark.
TEST(DetailPanel, RightToLeftParagraphsKeepTheirDirectionOnEveryLine) {
  const std::string shalom = "\u05e9\u05dc\u05d5\u05dd";
  std::string hebrew;  // 114 characters fit a line: the second one starts with "qubit"
  for (int i = 0; i < 20; ++i) hebrew += shalom + " qubit ";
  HitDetail d;
  d.statement = hebrew;
  d.quote = "plain words " + shalom;
  d.citation = "https://tessary.app/x";
  const std::vector<PanelLine> lines = detail_lines(d, estimate_text_width);
  std::size_t rtl_lines = 0, marked = 0;
  for (const PanelLine& l : lines) {
    if (!l.right_to_left) continue;
    ++rtl_lines;
    if (l.text.rfind("\u200f", 0) == 0) {
      ++marked;
      EXPECT_EQ(l.text.substr(3, 5), "qubit") << l.text;
    } else {
      EXPECT_EQ(l.text.rfind(shalom, 0), 0u) << l.text;
    }
  }
  EXPECT_GE(rtl_lines, 2u);
  EXPECT_GE(marked, 1u);
  for (const PanelLine& l : lines) {
    if (l.text.find("plain words") != std::string::npos) EXPECT_FALSE(l.right_to_left);
    if (l.text == "https://tessary.app/x") EXPECT_FALSE(l.right_to_left);
  }
  // Recorded: right-to-left lines end at the column's right edge, the others start at its left.
  pellum::RenderCtx ctx;
  record_lines(lines, 0, 0, 10000, "", estimate_text_width, ctx);
  for (const auto& cmd : std::move(ctx).take_commands()) {
    const auto* t = std::get_if<FillText>(&cmd);
    ASSERT_NE(t, nullptr);
    const bool rtl = core::first_strong_direction(t->text) == core::TextDirection::RightToLeft;
    if (rtl) {
      EXPECT_NEAR(t->rect.x + estimate_text_width(t->text, t->size), kPanelTextX + kPanelTextWidth,
                  0.01)
          << t->text;
    } else {
      EXPECT_EQ(t->rect.x, kPanelTextX) << t->text;
    }
  }
  // A Latin paragraph whose wrapped line starts with Hebrew keeps that line left to right.
  HitDetail latin;
  std::string words;
  for (int i = 0; i < 20; ++i) words += "word " + shalom + " ";  // line 2 starts with Hebrew
  latin.statement = words;
  bool lrm = false;
  for (const PanelLine& l : detail_lines(latin, estimate_text_width)) {
    EXPECT_FALSE(l.right_to_left);
    if (l.text.rfind("\u200e", 0) == 0) lrm = true;
  }
  EXPECT_TRUE(lrm);
}

TEST(DetailPanel, WithoutTheStoresAnswerAndScrolling) {
  ViewState s = with_hits(2);
  s.selected_hit = 0;
  s.detail_open = true;
  EXPECT_NE(joined_texts(render_scene(s)).find("zebra claim 0"), std::string::npos);
  // A statement of many lines scrolls, at most until its last line is at the bottom.
  std::string many;
  for (int i = 0; i < 80; ++i) many += "line" + std::to_string(i) + "\n";
  s.detail = HitDetail{"", many, "", "", "", "", {}, "cite"};
  s.detail_scroll = 1000;
  settle_scrolls(s, estimate_text_width);
  const std::vector<PanelLine> lines = detail_lines(*s.detail, estimate_text_width);
  EXPECT_EQ(s.detail_scroll, last_scroll(lines, panel_body_height(kDetailPanel)));
  EXPECT_GT(s.detail_scroll, 0u);
  const std::string shown = joined_texts(render_scene(s));
  EXPECT_NE(shown.find("\ncite\n"), std::string::npos);  // the last line is in view
  EXPECT_EQ(shown.find("\nline0\n"), std::string::npos);
}

TEST(DetailPanel, ContextBeforeAndAfterBetweenQuoteAndSource) {
  HitDetail d;
  d.statement = "the idea";
  d.quote = "its quote";
  d.media_title = "A talk";
  d.before = "0:05 \u00b7 what came first";
  d.after = "0:20 \u00b7 what came next";
  std::vector<std::string> texts;
  for (const PanelLine& l : detail_lines(d, estimate_text_width)) {
    if (!l.text.empty()) texts.push_back(l.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "the idea", "\u201cits quote\u201d", "Before: 0:05 \u00b7 what came first",
                       "After: 0:20 \u00b7 what came next", "Source: A talk"}));
}

TEST(EvidencePanel, EveryPieceWholeAndTheSelectedOneInView) {
  ViewState s;
  s.tab = 1;
  nlohmann::json evidence = nlohmann::json::array();
  for (int i = 0; i < 12; ++i) {
    evidence.push_back({{"author", "user" + std::to_string(i)},
                        {"date", "2026-01-0" + std::to_string(i % 9 + 1)},
                        {"stance", "supports"},
                        {"excerpt", "excerpt " + std::to_string(i) + " " + std::string(200, 'e') +
                                        " tail" + std::to_string(i)},
                        {"hn_url", "https://news.example/item?id=" + std::to_string(i)}});
  }
  s.picks = {{"picks", {{{"title", "A talk"}, {"why_evidence", evidence}}}}};
  s.evidence_open = true;
  std::string all = joined_texts(render_scene(s));
  EXPECT_NE(all.find("Why? 12 piece(s) of evidence \u00b7 A talk"), std::string::npos);
  EXPECT_NE(all.find("@user0 \u00b7 2026-01-01 \u00b7 supports"), std::string::npos);
  EXPECT_NE(all.find(" tail0\n"), std::string::npos);  // the excerpt to its end
  EXPECT_EQ(all.find("@user11 "), std::string::npos);  // not in view yet
  s.selected_evidence = 11;
  settle_scrolls(s, estimate_text_width);
  EXPECT_GT(s.evidence_scroll, 0u);
  all = joined_texts(render_scene(s));
  EXPECT_NE(all.find("@user11 "), std::string::npos);
  EXPECT_NE(all.find("https://news.example/item?id=11"), std::string::npos);
  // A selection past the end is brought back to the last piece.
  s.selected_evidence = 99;
  settle_scrolls(s, estimate_text_width);
  EXPECT_EQ(s.selected_evidence, 11u);
}

TEST(QueryBox, CaretAndScrolling) {
  ViewState s;
  s.query = "abcd";
  s.caret = 2;
  auto line = [&] {
    for (const auto& c : render_scene(s))
      if (const auto* t = std::get_if<FillText>(&c); t && t->rect.y == 142) return t->text;
    return std::string("(no query line)");
  };
  EXPECT_EQ(line(), "ab|cd");
  s.caret = std::string::npos;
  EXPECT_EQ(line(), "abcd|");
  // A long query: the box shows what fits around the caret, never wider than the box.
  s.query.clear();
  for (int i = 0; i < 40; ++i) s.query += "word" + std::to_string(i) + " ";
  const std::string end_view = line();
  EXPECT_EQ(end_view.back(), '|');
  EXPECT_NE(end_view.find("word39"), std::string::npos);
  EXPECT_LE(estimate_text_width(end_view, 15), 960);
  s.caret = 0;
  const std::string start_view = line();
  EXPECT_EQ(start_view.rfind("|word0 word1", 0), 0u);
  EXPECT_LE(estimate_text_width(start_view, 15), 960);
  s.caret = s.query.find("word20");
  const std::string middle = line();
  EXPECT_NE(middle.find("|word20"), std::string::npos) << middle;
  EXPECT_LE(estimate_text_width(middle, 15), 960);
  // Scrolled, the box's left edge falls between graphemes: every letter keeps its accent.
  s.query.clear();
  for (int i = 0; i < 200; ++i) s.query += "e\u0301";
  s.caret = std::string::npos;
  const std::string accents = line();
  EXPECT_EQ(accents.rfind("e\u0301", 0), 0u) << accents.substr(0, 6);
  EXPECT_EQ(accents.size() % 3, 1u);  // whole "e + acute" pairs and the bar
  EXPECT_LE(estimate_text_width(accents, 15), 960);
}

TEST(WrapText, LinesFitAndKeepEveryCharacter) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"words", "the quick brown fox jumps over the lazy dog again and again and again"},
      {"one long word", std::string(90, 'w')},
      {"unspaced script",
       "\u6771\u4eac\u5927\u5b66\u306e\u7814\u7a76\u8005\u304c"
       "\u6771\u4eac\u5927\u5b66\u306e\u7814\u7a76\u8005\u304c"},
      {"line feeds", "first\nsecond\n\nfourth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines = wrap_text(c.text, 200, 12, estimate_text_width);
    std::string rejoined;
    for (const std::string& l : lines) {
      EXPECT_LE(estimate_text_width(l, 12), 200) << l;
      rejoined += l;
    }
    std::string expect;
    for (char ch : c.text)
      if (ch != ' ' && ch != '\n') expect += ch;
    std::string got;
    for (char ch : rejoined)
      if (ch != ' ') got += ch;
    EXPECT_EQ(got, expect);
    EXPECT_GT(lines.size(), 1u);
  }
  EXPECT_EQ(wrap_text("first\nsecond\n\nfourth", 500, 12, estimate_text_width),
            (std::vector<std::string>{"first", "second", "", "fourth"}));
  EXPECT_EQ(wrap_text("aaa bbb ccc", 7 * 0.6f * 10, 10, estimate_text_width),
            (std::vector<std::string>{"aaa bbb", "ccc"}));
}

TEST(TermRanges, WithoutCaseAndInAnyScript) {
  struct Case {
    const char* line;
    const char* query;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
  } cases[] = {
      {"Landauer's principle", "landauer", {{0, 8}}},
      {"a Zebra, zebras", "ZEBRA", {{2, 7}, {9, 14}}},
      {"heat and heat", "heat, and!", {{0, 4}, {5, 8}, {9, 13}}},
      {"\u00c9nergie", "\u00e9nergie", {{0, 8}}},
      {"\u6771\u4eac\u5927\u5b66", "\u5927\u5b66", {{6, 12}}},
      {"nothing here", "zebra", {}},
      {"anything", "  ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(term_ranges(c.line, c.query), c.ranges);
  }
}

}  // namespace
}  // namespace tessary::desktop
