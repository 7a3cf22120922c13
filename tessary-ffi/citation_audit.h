#pragma once
// The cindral audit: screens a bibliography (BibTeX or any text holding DOIs) for citations
// of retracted work and seals the exact input bytes with a SHA-256 digest. It reports only
// whether a retraction notice is known and never judges a paper (non_arbiter is true).
// Pure; never fails.

#include <string_view>

#include <nlohmann/json.hpp>

namespace tessary::ffi {

// The audit document ("tessary-vintral.cindral.bib.v1"): every DOI found, each once and in
// order of first appearance, in "clean" or "quarantined"; the counts; and "bib_sha256" over
// the input bytes as received (before any unescaping). Keys are in byte-wise order.
nlohmann::json cindral_bib_audit(std::string_view bib_text);

}  // namespace tessary::ffi
