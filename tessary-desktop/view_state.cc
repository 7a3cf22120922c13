/*
 * Steps the shown plate through a fixed cycle and rebuilds the audit document of the bibliography
 * text. Taking in a user's file sets the entries and path before the audit, which reads them back
 * from the state.
 */
#include "tessary-desktop/view_state.h"

#include "tessary-ffi/citation_audit.h"

namespace tessary::desktop {

std::string next_plate_id(std::string_view plate_id) {
  if (plate_id == "rram-40nm-landauer") return "liqb1-ncl-th22";
  if (plate_id == "liqb1-ncl-th22") return "crispr-cas9-rloop";
  if (plate_id == "crispr-cas9-rloop") return "ligo-michelson-phase";
  return std::string(kInitialPlate);
}

void ViewState::cycle_plate() {
  plate_id = next_plate_id(plate_id);
}

void ViewState::use_bibliography(std::string path, std::string text) {
  // Both parses must come before text is moved into probe_bib.
  bib_entries = entries_by_doi(text);
  bib_entry_count = entry_count(text);
  bib_path = std::move(path);
  probe_bib = std::move(text);
  audit_bibliography();
}

void ViewState::audit_bibliography() {
  ffi::AuditSources sources;
  sources.stored_notice = stored_notice;
  if (!bib_path.empty()) {
    // Stays unset for the built-in probe, whose bib_path is empty.
    sources.entry_key = [this](std::string_view doi) -> std::optional<std::string> {
      auto it = bib_entries.find(std::string(doi));
      if (it == bib_entries.end() || it->second.empty()) return std::nullopt;
      return it->second.front();
    };
  }
  audit = ffi::cindral_bib_audit(probe_bib, sources);
}

}  // namespace tessary::desktop
