/*
 * Looks up the notice stored for a DOI and hands that lookup to the audit as a callback, which
 * captures the store by reference and so queries it anew at each call.
 */
#include "tessary-store/store_audit.h"

#include "tessary-store/bib_records.h"

namespace tessary::store {

std::optional<ffi::StoredNotice> stored_notice(const TessaryStore& store, std::string_view doi) {
  std::optional<Retraction> r = store.retraction_for_doi(doi);
  if (!r) return std::nullopt;
  return ffi::StoredNotice{notice_retracts(*r), nlohmann::json::parse(retraction_json(*r))};
}

ffi::AuditSources store_audit_sources(const TessaryStore& store) {
  ffi::AuditSources sources;
  sources.stored_notice = [&store](std::string_view doi) { return stored_notice(store, doi); };
  return sources;
}

}  // namespace tessary::store
