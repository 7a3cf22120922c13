// Reads arbitrary bytes as the retraction database's CSV export and plans its import.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "tessary-import/retraction_csv.h"
#include "tessary-import/retraction_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessary::store;
  using namespace tessary::import;
  const std::string_view text = tessary::fuzz::as_text(data, size);
  const RetractionCsv csv = read_retraction_csv(text);
  const RetractionImportPlan plan = plan_retraction_import(csv, "fuzz.csv");
  for (const PlannedNotice& n : plan.notices) (void)retraction_json(n.retraction);
  (void)notice_date(text);
  return 0;
}
