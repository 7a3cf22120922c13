#pragma once
// The text of a PDF file, word by word with positions, read with poppler. Only what a
// paragraph splitter needs: each page's words in poppler's reading order, with their boxes
// in page points (y grows downwards). Poppler lives in a module of its own (pdf_poppler.h),
// loaded from beside the program by the first reading, so that no other work pays for it.
//
// Failures say what the user can do: an encrypted file must be decrypted first, a file
// whose pages hold no text (scanned images) needs OCR, anything else is "not a readable
// PDF"; a missing module is named. Poppler's own diagnostics are silenced; they would only
// repeat the error. Thread safety: none needed; each call owns its document.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::import {

struct PdfWord {
  std::string text;  // UTF-8
  double x = 0, y = 0, w = 0, h = 0;
  bool space_after = true;
};

struct PdfPage {
  std::vector<PdfWord> words;
};

struct PdfText {
  std::vector<PdfPage> pages;        // page 1 first
  std::optional<std::string> title;  // the document information's title, when not blank
};

enum class PdfProblem { NotPdf, Encrypted, NoText, Unavailable };

struct PdfError {
  PdfProblem problem;
  std::string message;
};

// `bytes` is the whole file.
std::expected<PdfText, PdfError> read_pdf_text(std::string_view bytes);

}  // namespace tessary::import
