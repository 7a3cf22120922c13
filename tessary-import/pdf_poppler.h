#pragma once
// The seam between read_pdf_text and the PDF module (libtessary-pdf), which alone links
// poppler and its thirty libraries, so that only a process that reads a PDF loads them. The
// module hands back what poppler found, unchecked; read_pdf_text judges it. Both sides are
// built from one tree; the entry's name carries the layout's version, so a module of
// another layout is not found rather than misread.

#include <string>
#include <string_view>
#include <vector>

#include "tessary-import/pdf_text.h"

namespace tessary::import::pdf_module {

struct PopplerRead {
  enum class Opened { Yes, NoDocument, Locked };
  Opened opened = Opened::NoDocument;
  std::string title;           // the document information's title as poppler gives it
  std::vector<PdfPage> pages;  // every page; words as poppler gives them, blank ones too
};

// The entry: reads `bytes` (at most INT_MAX of them) into `out`.
using ReadFunction = void (*)(std::string_view bytes, PopplerRead* out);
inline constexpr char kReadSymbol[] = "tessary_pdf_read_v1";

}  // namespace tessary::import::pdf_module
