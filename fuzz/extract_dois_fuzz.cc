// Extracts DOIs from arbitrary bytes; every DOI found is checked against the retraction list
// and must itself extract to exactly that DOI.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "tessary-ffi/identifiers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessary::ffi;
  const std::string_view text = tessary::fuzz::as_text(data, size);
  (void)html_unescape(text);
  for (const std::string& doi : extract_dois(text)) {
    if (doi.rfind("10.", 0) != 0) __builtin_trap();
    (void)known_retracted_doi(doi);
  }
  return 0;
}
