// Reads arbitrary bytes as a PDF the way `tessary import-pdf` does, and turns what reads into
// the paragraphs and ideas of a document: every idea must have text in valid UTF-8 and a
// page of the document, and a refusal must say why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "tessary-core/unicode.h"
#include "tessary-import/pdf_import.h"
#include "tessary-import/pdf_text.h"

// Poppler keeps a few process-wide caches (fonts, the global parameters) that it never
// frees; they are the library's and would stop every run.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpoppler.so\nleak:libpoppler-cpp.so\nleak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessary::import;
  const std::string_view bytes = tessary::fuzz::as_text(data, size);
  const auto text = read_pdf_text(bytes);
  if (!text) {
    if (text.error().message.empty()) std::abort();
    return 0;
  }
  const PdfImport import = pdf_import(*text, bytes, file_url("/fuzz/input.pdf"), std::nullopt);
  const double pages = static_cast<double>(text->pages.size());
  for (const auto& idea : import.ideas) {
    if (idea.statement.empty() || !tessary::core::is_valid_utf8(idea.statement)) std::abort();
    if (idea.t_start < 1 || idea.t_start > pages) std::abort();
  }
  if (import.media.id.empty()) std::abort();
  return 0;
}
