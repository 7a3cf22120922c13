// Cuts arbitrary bytes into search terms both ways the tokenizer offers; the two must agree,
// and no term may be empty.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "tessary-query/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessary::query;
  const std::string_view text = tessary::fuzz::as_text(data, size);
  std::vector<std::string> terms = tokenize_multilingual(text);
  static TermList list;  // reused across inputs, as indexing reuses it
  tokenize_into(text, list);
  if (list.to_strings() != terms) __builtin_trap();
  for (const std::string& term : terms) {
    if (term.empty()) __builtin_trap();
  }
  return 0;
}
