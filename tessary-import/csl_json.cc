/*
 * Turns bibliography records into CSL-JSON by table lookup. An item is filled in steps: key, type
 * and titles, then names and date, then the plain fields from a table, and last the values the
 * record holds outside its fields. Steps that could write the same key check first whether it is
 * there, so the order of the steps and of the table rows decides which source wins.
 */
#include "tessary-import/csl_json.h"

#include <string>

#include "tessary-core/ascii_text.h"

namespace tessary::import {

using store::PersonName;
using store::Work;
using store::work_key;
using store::work_text;
namespace {

using Json = nlohmann::json;

struct TypeRow {
  std::string_view bibtex;
  std::string_view csl;
};

// The BibTeX names must be in lower case, because the lookup lowers its argument and then compares
// exactly.
constexpr TypeRow kTypes[] = {
    {"article", "article-journal"},
    {"book", "book"},
    {"booklet", "pamphlet"},
    {"inbook", "chapter"},
    {"incollection", "chapter"},
    {"inproceedings", "paper-conference"},
    {"conference", "paper-conference"},
    {"proceedings", "book"},
    {"manual", "report"},
    {"techreport", "report"},
    {"report", "report"},
    {"phdthesis", "thesis"},
    {"mastersthesis", "thesis"},
    {"thesis", "thesis"},
    {"unpublished", "manuscript"},
    {"online", "webpage"},
    {"electronic", "webpage"},
    {"www", "webpage"},
    {"misc", "document"},
};

// BibTeX field -> CSL variable, both plain text.
struct FieldRow {
  std::string_view bibtex;
  std::string_view csl;
};

// Order matters where rows share a CSL name: the first with text wins, so "publisher" comes before
// "school" and "institution".
constexpr FieldRow kFields[] = {
    {"volume", "volume"},
    {"number", "issue"},
    {"pages", "page"},
    {"edition", "edition"},
    {"publisher", "publisher"},
    {"address", "publisher-place"},
    {"url", "URL"},
    {"isbn", "ISBN"},
    {"issn", "ISSN"},
    {"abstract", "abstract"},
    {"keywords", "keyword"},
    {"note", "note"},
    {"series", "collection-title"},
    {"school", "publisher"},
    {"institution", "publisher"},
};

// The plain names are a fallback for when there are no parts, each written as a literal. With
// neither, the result is an empty array, which callers test to leave the key out.
Json names(const std::vector<PersonName>& parts, const std::vector<std::string>& plain) {
  Json out = Json::array();
  for (const PersonName& n : parts) {
    Json name = Json::object();
    if (!n.literal.empty()) {
      name["literal"] = n.literal;
    } else {
      if (!n.family.empty()) name["family"] = n.family;
      if (!n.given.empty()) name["given"] = n.given;
      if (!n.suffix.empty()) name["suffix"] = n.suffix;
    }
    out.push_back(std::move(name));
  }
  if (parts.empty()) {
    for (const std::string& n : plain) out.push_back(Json{{"literal", n}});
  }
  return out;
}

}  // namespace

// The result points into the constant table or at a literal, so it stays valid after the call.
std::string_view csl_type(std::string_view entry_type) {
  const std::string lowered = core::ascii_lower(entry_type);
  for (const TypeRow& row : kTypes) {
    if (row.bibtex == lowered) return row.csl;
  }
  return "document";
}

int month_number(std::string_view month) {
  static constexpr std::string_view kNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string m = core::ascii_lower(month);
  // The empty check and the limit of two digits keep std::stoi from throwing. "06" gives 6, and
  // "13" gives 0.
  if (!m.empty() && m.size() <= 2 && m.find_first_not_of("0123456789") == std::string::npos) {
    const int n = std::stoi(m);
    return n >= 1 && n <= 12 ? n : 0;
  }
  for (size_t i = 0; i < std::size(kNames); ++i) {
    // Matches by prefix, so "jun", "June" and "sept." are all found.
    if (m.size() >= 3 && m.starts_with(kNames[i])) return static_cast<int>(i) + 1;
  }
  return 0;
}

Json csl_item(const Work& work) {
  Json item = Json::object();
  item["id"] = work_key(work);
  item["type"] = std::string(csl_type(work.entry_type.value_or("misc")));
  item["title"] = work.title;
  const std::string journal = work_text(work, "journal");
  const std::string container = journal.empty() ? work_text(work, "booktitle") : journal;
  // A proceedings volume's own title is its title, not its container's.
  if (!container.empty() && container != work.title) item["container-title"] = container;
  const Json authors =
      names(work.authors, work.fields.empty() ? work.author_names : std::vector<std::string>{});
  if (!authors.empty()) item["author"] = authors;
  const Json editors = names(work.editors, {});
  if (!editors.empty()) item["editor"] = editors;
  if (work.year) {
    Json parts = Json::array({*work.year});
    // A month is added only when it is known: 2020 with "jun" gives [[2020, 6]], without a month
    // [[2020]]. A month without a year is dropped.
    if (const int month = month_number(work_text(work, "month"))) parts.push_back(month);
    item["issued"] = Json{{"date-parts", Json::array({parts})}};
  }
  for (const FieldRow& row : kFields) {
    const std::string text = work_text(work, row.bibtex);
    if (!text.empty() && !item.contains(row.csl)) item[std::string(row.csl)] = text;
  }
  if (work.doi) item["DOI"] = *work.doi;
  // An abstract among the fields wins over the work's own.
  if (work.abstract && !item.contains("abstract")) item["abstract"] = *work.abstract;
  if (work.language) item["language"] = *work.language;
  return item;
}

Json csl_items(const std::vector<Work>& works) {
  Json out = Json::array();
  for (const Work& w : works) out.push_back(csl_item(w));
  return out;
}

}  // namespace tessary::import
