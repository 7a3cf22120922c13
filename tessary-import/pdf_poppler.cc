// The PDF module: poppler's reading of a file, loaded by read_pdf_text when it is first
// needed (see pdf_poppler.h).
#include "tessary-import/pdf_poppler.h"

#include <memory>
#include <type_traits>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

namespace tessary::import::pdf_module {
namespace {

// The byte array need not end in a zero byte, so the string is built from its range and not from a
// pointer.
std::string utf8(const poppler::ustring& text) {
  const poppler::byte_array bytes = text.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

void ignore_poppler_message(const std::string&, void*) {}

// Fills `out` and reports through out->opened; title and pages are set only when that is Yes. The
// length is passed to poppler as an int, which is why callers must keep `bytes` within INT_MAX,
// and the bytes must stay alive while the document is in use.
void read(std::string_view bytes, PopplerRead* out) {
  poppler::set_debug_error_function(ignore_poppler_message, nullptr);
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) {
    out->opened = PopplerRead::Opened::NoDocument;
    return;
  }
  if (doc->is_locked()) {
    out->opened = PopplerRead::Opened::Locked;
    return;
  }
  out->opened = PopplerRead::Opened::Yes;
  out->title = utf8(doc->info_key("Title"));
  for (int i = 0; i < doc->pages(); ++i) {
    PdfPage page;
    // create_page hands over ownership and may give null.
    std::unique_ptr<poppler::page> p(doc->create_page(i));
    if (p) {
      for (const poppler::text_box& box : p->text_list()) {
        const poppler::rectf r = box.bbox();
        page.words.push_back(
            PdfWord{utf8(box.text()), r.x(), r.y(), r.width(), r.height(), box.has_space_after()});
      }
    }
    // Pushed even when the page could not be made, so that index i stays page i + 1.
    out->pages.push_back(std::move(page));
  }
}

}  // namespace
}  // namespace tessary::import::pdf_module

// C linkage keeps the name unmangled and default visibility exports it, so the loader can find it
// by the text of kReadSymbol.
extern "C" __attribute__((visibility("default"))) void tessary_pdf_read_v1(
    std::string_view bytes, tessary::import::pdf_module::PopplerRead* out) {
  tessary::import::pdf_module::read(bytes, out);
}

// The entry's type is the one the loader casts it to.
static_assert(
    std::is_same_v<decltype(&tessary_pdf_read_v1), tessary::import::pdf_module::ReadFunction>);
// Ties the string the loader looks up to the entry's name, so renaming one without the other does
// not compile.
static_assert(std::string_view(tessary::import::pdf_module::kReadSymbol) == "tessary_pdf_read_v1");
