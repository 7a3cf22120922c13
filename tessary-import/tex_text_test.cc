/*
 * Runs tex_to_unicode over tables of TeX input and expected UTF-8 text, then over one input nested
 * far past the converter's depth limit. Each table row is independent, since every call starts a
 * fresh converter.
 */
#include "tessary-import/tex_text.h"

#include <gtest/gtest.h>

namespace tessary::import {
namespace {

// Expected values are single composed letters: the converter writes o followed by U+0308, and the
// final Form C step joins them into U+00F6.
TEST(TexText, AccentsInEverySpelling) {
  const struct {
    const char* tex;
    const char* text;
  } cases[] = {
      {R"({\"o})", "\u00f6"},         {R"(\"{o})", "\u00f6"},
      {R"(\"o)", "\u00f6"},           {R"(M{\"u}ller)", "M\u00fcller"},
      {R"({\'E}mile)", "\u00c9mile"}, {R"(\c{c}a)", "\u00e7a"},
      {R"(\c c)", "\u00e7"},          {R"(Dvo\v{r}\'ak)", "Dvo\u0159\u00e1k"},
      {R"(\H{o})", "\u0151"},         {R"(\k{a})", "\u0105"},
      {R"(\r{a})", "\u00e5"},         {R"(\'{\i})", "\u00ed"},
      {R"(\'\i)", "\u00ed"},          {R"(\~n)", "\u00f1"},
      {R"(\^{e})", "\u00ea"},         {R"(\`a)", "\u00e0"},
      {R"(\={a})", "\u0101"},         {R"(\.{z})", "\u017c"},
      {R"(\u{g})", "\u011f"},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so the trace is what ties a failure to its
    // row.
    SCOPED_TRACE(c.tex);
    EXPECT_EQ(tex_to_unicode(c.tex), c.text);
  }
}

TEST(TexText, LettersSpecialsAndGrouping) {
  const struct {
    const char* tex;
    const char* text;
  } cases[] = {
      {R"(Stra\ss e)", "Stra\u00dfe"},
      {R"({\O}stergaard and {\aa}se {\AE}ther \l{}\'od\'z)",
       "\u00d8stergaard and \u00e5se \u00c6ther \u0142\u00f3d\u017a"},
      {R"(Smith \& Sons, 50\% off, \$5, a\_b)", "Smith & Sons, 50% off, $5, a_b"},
      {R"(The {\TeX}book)", "The TeXbook"},
      {R"({{DNA}} Repair in {E. coli})", "DNA Repair in E. coli"},
      {R"(pages 1--10 --- really)", "pages 1\u201310 \u2014 really"},
      {R"(``quoted''~text)", "\u201cquoted\u201d text"},
      {R"(\emph{very} \textbf{bold} \unknowncommand{kept})", "very bold kept"},
      {R"(The $\alpha$-helix at $37\,^\circ$)", "The \u03b1-helix at 37 ^"},
      {"  spread \n  over   lines ", "spread over lines"},
      {R"(trailing \)", "trailing"},
      {R"(\"{)", "\u0308"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tex);
    EXPECT_EQ(tex_to_unicode(c.tex), c.text);
  }
}

TEST(TexText, DeepNestingStaysBounded) {
  std::string tex;
  // At depth 32 the accent's argument is copied as it stands, so the innermost levels come out as
  // raw markup around the letter.
  for (int i = 0; i < 2000; ++i) tex += "\\\"{";
  tex += "o";
  for (int i = 0; i < 2000; ++i) tex += "}";
  const std::string out = tex_to_unicode(tex);
  // Only the letter's survival is checked, which leaves the depth limit free to change.
  EXPECT_NE(out.find('o'), std::string::npos);
}

}  // namespace
}  // namespace tessary::import
