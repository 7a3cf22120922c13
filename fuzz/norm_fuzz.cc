// Normalises arbitrary bytes as entity names and hashes them as key parts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "tessary-core/content_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessary::core;
  const std::string_view text = tessary::fuzz::as_text(data, size);
  const std::string normal = norm(text);
  // front() and back() need a non-empty string, and an empty normal form is allowed.
  if (!normal.empty() && (normal.front() == ' ' || normal.back() == ' ')) __builtin_trap();
  if (entity_key(text) != "e:" + normal) __builtin_trap();
  // The cut runs from 0 to size, so either part may be empty: first byte 10 with size 3 gives 10 %
  // 4 = 2, parts of 2 and 1 bytes.
  const size_t cut = size ? data[0] % (size + 1) : 0;
  if (id({text.substr(0, cut), text.substr(cut)}).size() != 16) __builtin_trap();
  return 0;
}
