#pragma once
// What a store adds to the retraction audit of a bibliography: the notice it keeps on the
// work with a DOI, in the audit's terms. Every front-end that audits against a store (the
// `audit --store` command, the window's Verify view) asks through this one function, so a
// notice quarantines a DOI the same way everywhere.

#include <optional>
#include <string_view>

#include "tessary-ffi/citation_audit.h"
#include "tessary-store/tessary_store.h"

namespace tessary::store {

// The notice on the stored work with this DOI (normalised before the lookup), or nothing.
std::optional<ffi::StoredNotice> stored_notice(const TessaryStore& store, std::string_view doi);

// Audit sources whose stored_notice reads `store`, which must outlive them; no entry keys.
ffi::AuditSources store_audit_sources(const TessaryStore& store);

}  // namespace tessary::store
