// Parses arbitrary bytes as each kind of bibliographic JSON record and indexes what parses.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "tessary-store/bib_index.h"
#include "tessary-store/bib_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessary::store;
  const std::string_view text = tessary::fuzz::as_text(data, size);
  BibIndex index;
  // The same bytes go to every parser, and only a result that parsed is dereferenced and indexed.
  if (auto work = parse_work(text)) index.index_work(BibNodeId{1}, *work);
  (void)parse_retraction(text);
  // Id 2 keeps an authority record apart from the work under id 1 when one input parses as both.
  if (auto authority = parse_authority_record(text))
    index.index_authority(BibNodeId{2}, *authority);
  if (auto merge = parse_bib_merge(text)) index.index_merge(*merge);
  if (auto rule = parse_match_rule(text)) (void)match_rule_name(*rule);
  return 0;
}
