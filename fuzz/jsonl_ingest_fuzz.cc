// Parses arbitrary bytes as JSON Lines input: each line on its own, then the whole text
// ingested into an in-memory store, which applies the lines that parse.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tessary-import/jsonl_ingest.h"
#include "tessary-store/tessary_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessary::store;
  using namespace tessary::import;
  const std::string_view text = tessary::fuzz::as_text(data, size);
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    (void)parse_jsonl_line(text.substr(at, end - at));
    at = end + 1;
  }
  auto store = TessaryStore::memory(8);
  std::istringstream in{std::string(text)};
  if (auto counts = ingest_jsonl(*store, in)) {
    (void)store->stats();
    (void)store->all_ideas();
  }
  return 0;
}
