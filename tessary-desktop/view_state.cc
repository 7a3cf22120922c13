/*
 * Steps the plate cycle and swaps in a bibliography together with the data derived from it.
 */
#include "tessary-desktop/view_state.h"

#include "tessary-ffi/citation_audit.h"

namespace tessary::desktop {

std::string next_plate_id(std::string_view plate_id) {
  if (plate_id == "rram-40nm-landauer") return "liqb1-ncl-th22";
  if (plate_id == "liqb1-ncl-th22") return "crispr-cas9-rloop";
  if (plate_id == "crispr-cas9-rloop") return "ligo-michelson-phase";
  // The last plate, ligo-michelson-phase, also lands here, closing the cycle.
  return std::string(kInitialPlate);
}

void ViewState::cycle_plate() {
  plate_id = next_plate_id(plate_id);
}

void ViewState::use_bibliography(std::string path, std::string text) {
  // These three calls read text, so they must precede its move into probe_bib.
  audit = ffi::cindral_bib_audit(text);
  bib_entries = entries_by_doi(text);
  bib_entry_count = entry_count(text);
  bib_path = std::move(path);
  probe_bib = std::move(text);
}

}  // namespace tessary::desktop
