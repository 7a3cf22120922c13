// Extracts video ids from arbitrary bytes; each id is 11 characters of [A-Za-z0-9_-].
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "tessary-ffi/identifiers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const std::string& id :
       tessary::ffi::extract_youtube_ids(tessary::fuzz::as_text(data, size))) {
    if (id.size() != 11) __builtin_trap();
    for (char c : id) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
      if (!ok) __builtin_trap();
    }
  }
  return 0;
}
