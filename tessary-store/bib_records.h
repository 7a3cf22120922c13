#pragma once
// The JSON records that bibliographic nodes carry in their "record" property: works,
// retraction notices, name authorities, merges of duplicate works and the rule of a merge.
// Members that a record does not define are ignored; a required member must be present with
// its type; an optional one may be missing or null; a list (or map, or flag) with a default
// may be missing but, when present, must have its type. Parsing never throws.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tessary-base/error.h"

namespace tessary::store {

struct Retraction {
  std::string kind;
  std::optional<std::string> date;
  std::string source;
  std::vector<std::string> reasons;
  std::optional<std::string> notice_doi;

  bool operator==(const Retraction&) const = default;
};

// One field of a BibTeX entry: its name (lowercased), its value as written (macros
// expanded, pieces joined, TeX markup kept) and the same value as plain Unicode text.
struct WorkField {
  std::string name;
  std::string raw;
  std::string text;

  bool operator==(const WorkField&) const = default;
};

// A person's name in plain text, by its parts: `family` holds the "von" part too, `suffix`
// the "Jr." part. A corporate name, braced whole in BibTeX, is `literal` alone.
struct PersonName {
  std::string family;
  std::string given;
  std::string suffix;
  std::string literal;

  bool operator==(const PersonName&) const = default;
};

// A work of the bibliography. Besides the members every reader knows, a work read from
// BibTeX keeps its entry whole: "cite_key", "entry_type", every field raw and decoded
// ("fields", in BibTeX's usual order, those its crossref lends included) and the author and
// editor names by parts ("authors", "editors"). These members are left out of the JSON when
// empty, so a work from elsewhere is written exactly as before.
struct Work {
  std::string id;
  std::optional<std::string> doi;
  std::optional<std::string> openalex_id;
  std::optional<std::string> pmid;
  std::string title;
  std::optional<std::string> abstract;  // also read from "abstract_text"
  std::optional<int32_t> year;
  std::optional<std::string> language;
  std::optional<int64_t> citation_count;
  std::vector<std::string> author_ids;
  std::vector<std::string> author_names;
  std::optional<std::string> venue_id;
  std::vector<std::string> concept_ids;
  std::string source;
  std::optional<Retraction> retraction;
  std::optional<std::string> cite_key;
  std::optional<std::string> entry_type;
  std::vector<WorkField> fields;
  std::vector<PersonName> authors;
  std::vector<PersonName> editors;

  bool operator==(const Work&) const = default;
};

// The field named `name` (lowercase) of a work, or null.
const WorkField* work_field(const Work& work, std::string_view name);
// The plain text of a field, empty when the work has none.
std::string work_text(const Work& work, std::string_view name);
// Where the work appeared, as plain text: its journal, else the book or proceedings, series,
// publisher, school or institution it names; empty when none.
std::string work_venue(const Work& work);
// How people name the work: its cite key, or its id when it has none.
const std::string& work_key(const Work& work);
// The name as one line of text: "given family suffix", or the literal.
std::string person_display(const PersonName& name);

struct AuthorityRecord {
  std::string id;
  std::string authority;
  std::string preferred_label;
  std::vector<std::string> aliases;
  std::map<std::string, std::string> external_ids;

  bool operator==(const AuthorityRecord&) const = default;
};

// How two works were recognised as one.
enum class MatchRule { OpenalexId, Doi, TitleYearAuthor, SameId };

struct BibMerge {
  std::string id;
  std::string canonical;  // id of the surviving work
  Work incoming;          // the work merged into it
  std::optional<MatchRule> rule;
  Work before;  // the surviving work as it was before the merge
  std::vector<std::string> repointed_media;
  bool undone = false;

  bool operator==(const BibMerge&) const = default;
};

// Each parses one JSON text; the error names the first member that is missing or of the
// wrong type (or the text that is not JSON).
tessary::base::Result<Work> parse_work(std::string_view json_text);
tessary::base::Result<Retraction> parse_retraction(std::string_view json_text);
tessary::base::Result<AuthorityRecord> parse_authority_record(std::string_view json_text);
tessary::base::Result<BibMerge> parse_bib_merge(std::string_view json_text);
tessary::base::Result<MatchRule> parse_match_rule(std::string_view json_text);

// The same, of a JSON value already parsed.
tessary::base::Result<Work> parse_work_value(const nlohmann::json& value);
tessary::base::Result<BibMerge> parse_bib_merge_value(const nlohmann::json& value);
// A record as the JSON object its text holds.
nlohmann::json work_value(const Work& work);
nlohmann::json bib_merge_value(const BibMerge& merge);

// The compact JSON text of a record as parse_* reads it back: keys in byte order, optional
// members that are absent left out, lists always written.
std::string work_json(const Work& work);
std::string retraction_json(const Retraction& retraction);

// Whether a notice of this kind quarantines a citation ("Retraction", in any letter case).
bool notice_retracts(const Retraction& retraction);
std::string bib_merge_json(const BibMerge& merge);

// The JSON string of a rule ("openalex_id", "doi", "title_year_author", "same_id").
std::string_view match_rule_name(MatchRule rule);

}  // namespace tessary::store
