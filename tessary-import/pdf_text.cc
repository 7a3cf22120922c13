/*
 * Reads a PDF's words through the separately loaded poppler module and decides what its raw answer
 * means. read_pdf_text checks the size, gets the module's entry, calls it, then turns the result
 * into either text or a PdfError with advice for the user. The loaded entry, or the reason it
 * could not be loaded, is shared by all calls for the life of the process.
 */
#include "tessary-import/pdf_text.h"

#include <climits>
#include <string>
#include <utility>
#include <variant>

#include "tessary-base/module.h"
#include "tessary-core/unicode.h"
#include "tessary-import/pdf_poppler.h"

#ifndef TESSARY_PDF_MODULE
#error "TESSARY_PDF_MODULE names the PDF module's path relative to the executable's folder"
#endif

namespace tessary::import {
namespace {

using pdf_module::PopplerRead;

// The module's entry, or why there is none. Loaded once, by the first reading; the module
// stays loaded for the rest of the process.
using LoadedModule = std::variant<pdf_module::ReadFunction, std::string>;

LoadedModule load_module() {
  // On failure the message becomes the variant's string alternative, which read_pdf_text later
  // reports as Unavailable.
  auto entry = base::load_module_entry(TESSARY_PDF_MODULE, pdf_module::kReadSymbol, "PDF reading",
                                       "PDF module");
  if (!entry) return entry.error().message();
  return reinterpret_cast<pdf_module::ReadFunction>(*entry);
}

const LoadedModule& module() {
  // A static local is initialised once, even with several threads calling. A failure is kept as
  // well, so a module put in place later is not noticed until the program restarts.
  static const LoadedModule loaded = load_module();
  return loaded;
}

PdfError encrypted() {
  return PdfError{PdfProblem::Encrypted,
                  "the PDF is encrypted; decrypt it first (for example with qpdf --decrypt) and "
                  "import the decrypted copy"};
}

}  // namespace

std::expected<PdfText, PdfError> read_pdf_text(std::string_view bytes) {
  // Checked before the module is called, because poppler takes the length as an int.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    return std::unexpected(PdfError{PdfProblem::NotPdf, "the file is too large to read"});
  }
  const LoadedModule& loaded = module();
  if (const std::string* why = std::get_if<std::string>(&loaded)) {
    return std::unexpected(PdfError{PdfProblem::Unavailable, *why});
  }
  PopplerRead read;
  std::get<pdf_module::ReadFunction>(loaded)(bytes, &read);
  if (read.opened == PopplerRead::Opened::NoDocument) {
    // Poppler gives no document for a file it cannot open without a password either.
    if (bytes.find("/Encrypt") != std::string_view::npos) return std::unexpected(encrypted());
    return std::unexpected(PdfError{PdfProblem::NotPdf, "not a readable PDF file"});
  }
  if (read.opened == PopplerRead::Opened::Locked) return std::unexpected(encrypted());
  PdfText text;
  // A blank title or one that is not UTF-8 leaves text.title unset and does not fail the reading.
  if (core::is_valid_utf8(read.title) && !core::is_blank(read.title)) {
    text.title = std::string(core::trim_white_space(read.title));
  }
  bool any_text = false;
  for (PdfPage& read_page : read.pages) {
    PdfPage page;
    for (PdfWord& word : read_page.words) {
      // Later steps rely on words being valid UTF-8 and not blank, so others are dropped here one
      // by one.
      if (!core::is_valid_utf8(word.text) || core::is_blank(word.text)) continue;
      page.words.push_back(std::move(word));
    }
    any_text = any_text || !page.words.empty();
    // Pages without words are kept, because a page's position in the vector is its number. Only a
    // document with no words on any page becomes NoText.
    text.pages.push_back(std::move(page));
  }
  if (!any_text) {
    return std::unexpected(
        PdfError{PdfProblem::NoText,
                 "the PDF has no text to read (its pages are images, as in a scan); run OCR on it "
                 "first, for example with ocrmypdf"});
  }
  return text;
}

}  // namespace tessary::import
