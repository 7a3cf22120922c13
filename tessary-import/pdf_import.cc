/*
 * Rebuilds running text from positioned PDF words and wraps it as one document item with its
 * ideas. page_lines groups a page's words into lines, pdf_paragraphs joins lines into paragraphs
 * by the gaps between them, and pdf_import makes an idea and a segment of each paragraph, both
 * carrying its page number. Pages are handled one by one, so a paragraph never runs over a page
 * end. The words must arrive in reading order, since nothing here sorts them.
 */
#include "tessary-import/pdf_import.h"

#include <algorithm>
#include <cmath>

#include "tessary-core/digest.h"
#include "tessary-core/unicode.h"

namespace tessary::import {
namespace {

struct Line {
  std::string text;
  double top = 0, bottom = 0;
};

bool is_ascii_alnum(unsigned char c) {
  return std::isalnum(c) != 0;
}

// Whether the text holds a letter or a digit that is not just a page number.
bool has_content(std::string_view text) {
  // Digits, spaces and ASCII punctuation alone do not count as content, so "42" and "- 42 -" are
  // dropped. Empty text passes this test too and is dropped with them. Bytes from 0x80 up belong
  // to non-ASCII characters and count as content below.
  const bool all_digits = std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isdigit(c) || std::isspace(c) || std::ispunct(c);
  });
  if (all_digits) return false;
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return is_ascii_alnum(c) || c >= 0x80; });
}

std::vector<Line> page_lines(const PdfPage& page) {
  std::vector<Line> lines;
  // The vertical middle and height of the line's first word. They are not updated by later words,
  // so a line cannot drift down the page step by step.
  double middle = 0, height = 0;
  bool space_pending = false;
  for (const PdfWord& word : page.words) {
    const double word_middle = word.y + word.h / 2;
    // With a first word at y 100 and height 12 the middle is 106. A raised word at y 98 and height
    // 6 has its middle at 101, 5 away and within the 6 allowed, so it joins; a word at y 114 is 14
    // away and starts a line.
    const bool same_line =
        !lines.empty() && std::abs(word_middle - middle) <= std::max(word.h, height) / 2;
    if (!same_line) {
      lines.push_back(Line{std::string(), word.y, word.y + word.h});
      middle = word_middle;
      height = word.h;
    } else if (space_pending) {
      lines.back().text += ' ';
    }
    Line& line = lines.back();
    line.text += word.text;
    line.top = std::min(line.top, word.y);
    line.bottom = std::max(line.bottom, word.y + word.h);
    space_pending = word.space_after;
  }
  return lines;
}

// Appends `line` to the paragraph, joining a word broken by a hyphen at the line end.
void join_line(std::string& paragraph, std::string_view line) {
  line = core::trim_white_space(line);
  if (line.empty()) return;
  if (paragraph.empty()) {
    paragraph = line;
    return;
  }
  const bool next_lower = std::islower(static_cast<unsigned char>(line.front())) != 0;
  if (paragraph.ends_with("\u00ad")) {  // a soft hyphen marks a break that is no hyphen
    // U+00AD takes two bytes in UTF-8.
    paragraph.resize(paragraph.size() - 2);
    paragraph += line;
    return;
  }
  if (paragraph.size() >= 2 && paragraph.back() == '-' && next_lower &&
      std::isalpha(static_cast<unsigned char>(paragraph[paragraph.size() - 2]))) {
    paragraph.pop_back();
    paragraph += line;
    return;
  }
  paragraph += ' ';
  paragraph += line;
}

}  // namespace

std::vector<PdfParagraph> pdf_paragraphs(const PdfText& text) {
  std::vector<PdfParagraph> paragraphs;
  for (size_t p = 0; p < text.pages.size(); ++p) {
    const uint32_t page_number = static_cast<uint32_t>(p + 1);
    std::string current;
    auto flush = [&] {
      // Called at each break and at the page's end. The text is cleared even when it is dropped,
      // so a page number does not leak into the next paragraph.
      if (has_content(current)) paragraphs.push_back(PdfParagraph{page_number, current});
      current.clear();
    };
    const std::vector<Line> lines = page_lines(text.pages[p]);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) {
        const double height = lines[i].bottom - lines[i].top;
        const double gap = lines[i].top - lines[i - 1].bottom;
        // A line above the one before (a new column) also starts a paragraph.
        if (gap > kParagraphGap * height || lines[i].top < lines[i - 1].top) flush();
      }
      join_line(current, lines[i].text);
    }
    flush();
  }
  return paragraphs;
}

std::string file_url(const std::string& absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : absolute_path) {
    // Taking the bytes as unsigned char keeps c >> 4 within 0 to 15, a valid index into kHex, for
    // bytes above 0x7F.
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

PdfImport pdf_import(const PdfText& text, std::string_view bytes, std::string url,
                     std::optional<std::string> title) {
  PdfImport out;
  core::MediaRecord& media = out.media;
  // 16 hexadecimal digits are the first 64 bits of the file's digest. The url and title play no
  // part in the key.
  media.id = "pdf:" + core::blake3_hex(bytes).substr(0, 16);
  media.platform = "pdf";
  media.url = std::move(url);
  media.kind = core::MediaKind::Document;
  // A title given by the caller wins over the one in the document, and with neither the item has
  // none.
  media.title = title ? title : text.title;
  for (const PdfParagraph& paragraph : pdf_paragraphs(text)) {
    store::IdeaWrite w;
    w.statement = paragraph.text;
    w.quote = paragraph.text;
    w.t_start = paragraph.page;
    w.channel = "text";
    w.source = "pdf_text";
    out.ideas.push_back(std::move(w));
    media.segments.push_back(core::Segment{paragraph.text, static_cast<double>(paragraph.page),
                                           static_cast<double>(paragraph.page), std::nullopt});
  }
  return out;
}

}  // namespace tessary::import
