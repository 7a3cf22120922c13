/*
 * Screens a text's DOIs and returns the result as one JSON document. extract_dois() supplies each
 * DOI once; the built-in list and the optional callbacks in AuditSources then decide its list and
 * add details. The counts and the digest are filled in after the loop.
 */
#include "tessary-ffi/citation_audit.h"

#include <cstdint>
#include <string>
#include <vector>

#include "tessary-core/digest.h"
#include "tessary-ffi/identifiers.h"
#include "tessary-ffi/version.h"

namespace tessary::ffi {

nlohmann::json cindral_bib_audit(std::string_view bib_text) {
  return cindral_bib_audit(bib_text, AuditSources{});
}

nlohmann::json cindral_bib_audit(std::string_view bib_text, const AuditSources& sources) {
  const std::vector<std::string> dois = extract_dois(bib_text);
  nlohmann::json clean = nlohmann::json::array();
  nlohmann::json quarantined = nlohmann::json::array();
  for (const std::string& doi : dois) {
    std::optional<StoredNotice> stored;
    // Calling an empty std::function throws, so each callback is tested first.
    if (sources.stored_notice) stored = sources.stored_notice(doi);
    // Either source is enough to flag: a stored notice that does not retract cannot clear a DOI on
    // the built-in list.
    const bool flagged = known_retracted_doi(doi) || (stored && stored->retracts);
    nlohmann::json entry = {
        {"doi", doi},
        {"status", flagged ? "retracted_notice_flagged" : "clean_no_retraction_notice"}};
    if (stored) entry["notice"] = std::move(stored->notice);
    if (sources.entry_key) {
      if (std::optional<std::string> key = sources.entry_key(doi)) entry["entry_key"] = *key;
    }
    (flagged ? quarantined : clean).push_back(std::move(entry));
  }
  nlohmann::json doc = nlohmann::json::object();
  doc["bib_sha256"] = core::sha256_hex(bib_text);
  // The counts are taken before the arrays are moved into the document, as a moved-from array no
  // longer holds its entries.
  doc["clean_count"] = static_cast<uint64_t>(clean.size());
  doc["quarantined_retracted_count"] = static_cast<uint64_t>(quarantined.size());
  doc["dois_detected"] = static_cast<uint64_t>(dois.size());
  doc["clean"] = std::move(clean);
  doc["quarantined"] = std::move(quarantined);
  doc["ffi_version"] = kFfiVersion;
  doc["non_arbiter"] = true;
  doc["schema"] = "tessary-vintral.cindral.bib.v1";
  return doc;
}

}  // namespace tessary::ffi
