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

  bool operator==(const Work&) const = default;
};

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
