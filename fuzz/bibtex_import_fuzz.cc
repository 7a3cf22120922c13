// Reads arbitrary bytes as a BibTeX file and plans its import (names, cross references, TeX
// text, DOIs), then turns the same bytes into Unicode as one field value.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "tessary-import/bib_import.h"
#include "tessary-import/bibtex_reader.h"
#include "tessary-import/tex_text.h"

// libbtparse leaks a byte now and then while post-processing an odd value (an undefined
// macro pasted to nothing); that is the library's, not ours, and would stop every run.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libbtparse.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessary::store;
  using namespace tessary::import;
  const std::string_view text = tessary::fuzz::as_text(data, size);
  const BibFile file = read_bibtex(text);
  const BibImportPlan plan = plan_bib_import(file, "fuzz.bib");
  for (const PlannedWork& w : plan.works) (void)work_json(w.work);
  if (!file.unreadable) (void)tex_to_unicode(text);
  (void)dois_in_field(text);
  return 0;
}
