#include "tessary-import/pdf_text.h"

#include <climits>
#include <memory>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "tessary-core/unicode.h"

namespace tessary::import {
namespace {

std::string utf8(const poppler::ustring& text) {
  const poppler::byte_array bytes = text.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

void ignore_poppler_message(const std::string&, void*) {}

}  // namespace

std::expected<PdfText, PdfError> read_pdf_text(std::string_view bytes) {
  poppler::set_debug_error_function(ignore_poppler_message, nullptr);
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    return std::unexpected(PdfError{PdfProblem::NotPdf, "the file is too large to read"});
  }
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) {
    // Poppler gives no document for a file it cannot open without a password either.
    if (bytes.find("/Encrypt") != std::string_view::npos) {
      return std::unexpected(PdfError{PdfProblem::Encrypted,
                                      "the PDF is encrypted; decrypt it first (for example "
                                      "with qpdf --decrypt) and import the decrypted copy"});
    }
    return std::unexpected(PdfError{PdfProblem::NotPdf, "not a readable PDF file"});
  }
  if (doc->is_locked()) {
    return std::unexpected(PdfError{PdfProblem::Encrypted,
                                    "the PDF is encrypted; decrypt it first (for example with "
                                    "qpdf --decrypt) and import the decrypted copy"});
  }
  PdfText text;
  const std::string title = utf8(doc->info_key("Title"));
  if (core::is_valid_utf8(title) && !core::is_blank(title)) {
    text.title = std::string(core::trim_white_space(title));
  }
  bool any_text = false;
  for (int i = 0; i < doc->pages(); ++i) {
    PdfPage page;
    std::unique_ptr<poppler::page> p(doc->create_page(i));
    if (p) {
      for (const poppler::text_box& box : p->text_list()) {
        std::string word = utf8(box.text());
        if (!core::is_valid_utf8(word) || core::is_blank(word)) continue;
        const poppler::rectf r = box.bbox();
        page.words.push_back(
            PdfWord{std::move(word), r.x(), r.y(), r.width(), r.height(), box.has_space_after()});
      }
    }
    any_text = any_text || !page.words.empty();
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
