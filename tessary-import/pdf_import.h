#pragma once
// Turning the words of a PDF into paragraphs and the paragraphs into ideas, each cited by
// its page (the idea's start time holds the page number, which the Page locator of a
// document item reads).
//
// Lines: consecutive words whose vertical middles lie within half a word's height of each
// other. Paragraphs: a new one starts where the gap above a line exceeds
// kParagraphGap x the line's height, or where the page ends. Within a paragraph a line that
// ends in a hyphen after a letter, followed by a line that starts with a lowercase letter,
// is joined without the hyphen ("thermo-" + "dynamics" gives "thermodynamics"); other
// lines are joined with a space. Paragraphs without any letter or digit beyond page
// furniture (a lone page number) are dropped.

#include <optional>
#include <string>
#include <vector>

#include "tessary-core/media.h"
#include "tessary-import/pdf_text.h"
#include "tessary-store/idea_write.h"

namespace tessary::import {

inline constexpr double kParagraphGap = 0.8;

struct PdfParagraph {
  uint32_t page = 1;
  std::string text;
};

std::vector<PdfParagraph> pdf_paragraphs(const PdfText& text);

struct PdfImport {
  core::MediaRecord media;
  std::vector<store::IdeaWrite> ideas;
};

// `bytes` is the file (its digest keys the media item, so moving or renaming the file
// keeps the key); `url` the address that citations open, such as a file:// address.
PdfImport pdf_import(const PdfText& text, std::string_view bytes, std::string url,
                     std::optional<std::string> title);

// "file://" + the absolute path, with every byte outside the unreserved set and "/"
// percent-encoded.
std::string file_url(const std::string& absolute_path);

}  // namespace tessary::import
