#pragma once
// The user's own bibliography for the Verify view: a BibTeX file read whole, its retraction
// audit, and the entry keys that cite each DOI, so that a flagged DOI can be traced back to
// the entries that need attention.
//
// Entries are found by their "@type{key," heads and matching closing brace (or parenthesis);
// @comment, @string and @preamble have no key and are skipped. DOIs are found in each entry's
// body by the same extraction the audit uses, so every DOI of an entry lists that entry.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tessary-base/error.h"

namespace tessary::desktop {

// DOI (as found, letter case kept) to the keys of the entries citing it, in file order.
using DoiEntries = std::map<std::string, std::vector<std::string>>;

DoiEntries entries_by_doi(std::string_view bib_text);
// The number of entries with a key.
std::size_t entry_count(std::string_view bib_text);

// The file's bytes; "reading bibliography <path>" on failure, the system's reason beneath.
tessary::base::Result<std::string> read_bib_file(const std::string& path);

struct ViewState;
// Reads state.bib_path again and audits it; when it cannot be read, the audit shown so far
// stays and state.bib_note says why.
void reload_bibliography(ViewState& state);

}  // namespace tessary::desktop
