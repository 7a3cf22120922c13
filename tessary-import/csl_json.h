#pragma once
// Works as CSL-JSON items, the format that citation processors and reference managers
// exchange: "id" is the cite key (the work's id when it has none), "type" the CSL type of the
// BibTeX entry type, the fields under their CSL names as plain Unicode text, names by parts
// ({"family", "given", "suffix"}, or {"literal"} for a corporate name) and the date as
// {"date-parts": [[year, month]]}. Pure; never fails.

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessary-store/bib_records.h"

namespace tessary::import {

// The CSL type of a BibTeX entry type ("article" -> "article-journal", ...); "document" for
// one the table does not know.
std::string_view csl_type(std::string_view entry_type);

// The month 1 to 12 of a BibTeX month ("jun", "June", "6"), or 0.
int month_number(std::string_view month);

nlohmann::json csl_item(const store::Work& work);

// An array of the works' items, in order.
nlohmann::json csl_items(const std::vector<store::Work>& works);

}  // namespace tessary::import
