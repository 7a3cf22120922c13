#pragma once
// The cindral audit: screens a bibliography (BibTeX or any text holding DOIs) for citations
// of retracted work and seals the exact input bytes with a SHA-256 digest. It reports only
// whether a retraction notice is known and never judges a paper (non_arbiter is true).
// Pure; never fails.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessary::ffi {

// The audit document ("tessary-vintral.cindral.bib.v1"): every DOI found, each once and in
// order of first appearance, in "clean" or "quarantined"; the counts; and "bib_sha256" over
// the input bytes as received (before any unescaping). Keys are in byte-wise order.
nlohmann::json cindral_bib_audit(std::string_view bib_text);

// What a knowledge store holds about one DOI.
struct StoredNotice {
  bool retracts = false;  // the notice quarantines the DOI (a retraction)
  nlohmann::json notice;  // the notice as an object, shown beside the DOI
};

// Notices and entry names beyond the built-in list. Either function may be empty.
struct AuditSources {
  // The notice a store keeps on the work with this DOI, or nothing.
  std::function<std::optional<StoredNotice>(std::string_view doi)> stored_notice;
  // The cite key of the bibliography entry the DOI (as found) sits in, or nothing.
  std::function<std::optional<std::string>(std::string_view doi)> entry_key;
};

// The same document, a DOI being quarantined also when the store's notice retracts it.
// Entries gain "entry_key" where the DOI's entry is known and "notice" where the store has
// one (a correction or a reinstatement is shown on a clean entry). With empty sources the
// document is exactly that of the one-argument form.
nlohmann::json cindral_bib_audit(std::string_view bib_text, const AuditSources& sources);

}  // namespace tessary::ffi
