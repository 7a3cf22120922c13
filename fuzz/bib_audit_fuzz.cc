// Audits arbitrary bytes as a bibliography and serialises the audit document as the tool
// and the C interface do.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "tessary-ffi/citation_audit.h"
#include "tessary-ffi/json_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nlohmann::json audit = tessary::ffi::cindral_bib_audit(tessary::fuzz::as_text(data, size));
  if (!nlohmann::json::accept(tessary::ffi::dump_json(audit))) __builtin_trap();
  return 0;
}
