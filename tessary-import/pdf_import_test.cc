/*
 * Tests paragraph building and the import on made-up pages, without poppler or a PDF file. page_of
 * lays out words with the spacing that pdf_paragraphs measures, so a test can write a page as a
 * list of strings.
 */
#include "tessary-import/pdf_import.h"

#include <gtest/gtest.h>

namespace tessary::import {
namespace {

// A page of lines 14 points apart; "" stands for an empty line (a paragraph gap).
PdfPage page_of(const std::vector<std::string>& lines) {
  PdfPage page;
  double y = 72;
  for (const std::string& line : lines) {
    if (!line.empty()) {
      double x = 72;
      size_t pos = 0;
      while (pos < line.size()) {
        size_t space = line.find(' ', pos);
        if (space == std::string::npos) space = line.size();
        const std::string word = line.substr(pos, space - pos);
        // Each byte is 6 points wide and each word 12 high. space_after is true where a space
        // follows in the line, which is what puts the spaces back when the words are joined.
        page.words.push_back(PdfWord{word, x, y, 6.0 * word.size(), 12, space < line.size()});
        x += 6.0 * word.size() + 3;
        pos = space + 1;
      }
      // Needed for a line that ends in a space, whose last word would otherwise claim one after
      // it.
      page.words.back().space_after = false;
    }
    // Adjacent lines are 14 - 12 = 2 points apart, under the paragraph limit of 0.8 x 12 = 9.6. An
    // empty string moves y once more, which makes the gap 16 and breaks the paragraph.
    y += 14;
  }
  return page;
}

TEST(PdfParagraphs, LinesJoinAndHyphenatedWordsMend) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> paragraphs;
  } cases[] = {
      {{"a bound of thermo-", "dynamics holds"}, {"a bound of thermodynamics holds"}},
      {{"the well-", "Known case"}, {"the well- Known case"}},
      {{"in 1961-", "1973 they"}, {"in 1961- 1973 they"}},
      {{"soft\u00ad", "hyphen"}, {"softhyphen"}},
      {{"first paragraph", "", "second one"}, {"first paragraph", "second one"}},
      {{"text", "", "42"}, {"text"}},  // a lone page number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    PdfText text;
    text.pages.push_back(page_of(c.lines));
    std::vector<std::string> got;
    for (const PdfParagraph& p : pdf_paragraphs(text)) got.push_back(p.text);
    EXPECT_EQ(got, c.paragraphs);
  }
}

TEST(PdfImport, OneDocumentItemWithAnIdeaPerParagraphByPage) {
  PdfText text;
  text.title = "Own title";
  // The second page is empty but still takes its number, so the paragraphs of the last page are
  // cited as page 3, not 2.
  text.pages = {page_of({"page one"}), page_of({}), page_of({"page three", "", "again"})};
  const PdfImport import = pdf_import(text, "bytes", "file:///x.pdf", std::nullopt);
  EXPECT_EQ(import.media.kind, core::MediaKind::Document);
  EXPECT_EQ(import.media.title, "Own title");
  EXPECT_EQ(import.media.id.substr(0, 4), "pdf:");
  ASSERT_EQ(import.ideas.size(), 3u);
  EXPECT_EQ(import.ideas[0].t_start, 1.0);
  EXPECT_EQ(import.ideas[1].t_start, 3.0);
  EXPECT_EQ(import.ideas[2].statement, "again");
  EXPECT_EQ(pdf_import(text, "bytes", "", std::string("Given")).media.title, "Given");
  // The key follows the bytes: the same text from a different file is a different item.
  EXPECT_NE(pdf_import(text, "other bytes", "", std::nullopt).media.id, import.media.id);
}

TEST(FileUrl, PercentEncodesAllButUnreservedBytes) {
  EXPECT_EQ(file_url("/home/me/My Papers/é#1.pdf"), "file:///home/me/My%20Papers/%C3%A9%231.pdf");
}

}  // namespace
}  // namespace tessary::import
