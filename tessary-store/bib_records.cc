/*
 * Converts bibliographic records to and from JSON and answers small questions about them, such as
 * a work's venue or key. Parsing goes through Members, which remembers the first problem and turns
 * later reads into no-ops, so each reader lists its members in order and checks once at the end.
 * Writers leave out unset values, and readers take an absent optional member as unset. A member
 * added to a record needs both its reader and its writer changed.
 */
#include "tessary-store/bib_records.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "tessary-core/ascii_text.h"
#include "tessary-core/json_fields.h"

namespace tessary::store {
namespace {

using Json = nlohmann::json;
using tessary::base::Error;
using tessary::base::fail;
using tessary::base::Result;
using tessary::base::Status;

// The members of one JSON object read through the shared reader, worded as the records'
// messages ("Work: missing member \"id\""), with the first problem met remembered. Each read
// leaves its target untouched when the member is absent (or null, for optional ones).
class Members {
 public:
  // For a value that is not an object the problem is set at once, so no later read touches the
  // fields.
  Members(const Json& object, std::string_view record) : fields_(object), record_(record) {
    if (!object.is_object()) problem_ = std::string(record_) + ": expected a JSON object";
  }

  // Like the reads below, does nothing once a problem is known. The order of the calls therefore
  // decides which of several faults is reported.
  void required_string(const char* key, std::string& out) {
    if (ok()) fields_.string(key, out, core::Presence::Required);
    take_problem();
  }
  void optional_string(const char* key, std::optional<std::string>& out) {
    if (ok()) fields_.string_or_null(key, out);
    take_problem();
  }
  void string_list(const char* key, std::vector<std::string>& out) {
    if (ok()) fields_.strings(key, out);
    take_problem();
  }
  void string_map(const char* key, std::map<std::string, std::string>& out) {
    if (ok()) fields_.string_map(key, out);
    take_problem();
  }
  template <typename Int>
  void optional_integer(const char* key, std::optional<Int>& out) {
    if (ok()) fields_.integer_or_null(key, out);
    take_problem();
  }
  void flag(const char* key, bool& out) {
    if (ok()) fields_.flag(key, out);
    take_problem();
  }
  // A nested record; `parse` turns the member's value into it.
  template <typename T, typename F>
  void nested(const char* key, bool required, std::optional<T>& out, F&& parse) {
    // A null pointer means either an absent member or an earlier problem; only the first, for a
    // required member, is worth a message. A null value counts as absent for an optional member,
    // but goes on to `parse` for a required one.
    const Json* v = ok() ? fields_.find(key) : nullptr;
    if (!v || (!required && v->is_null())) {
      if (required && ok()) note(std::string(record_) + ": missing member \"" + key + "\"");
      return;
    }
    Result<T> r = parse(*v);
    // The inner message is prefixed with the outer record and member, so a fault inside a work's
    // retraction starts with "Work.retraction: ".
    if (!r) return note(std::string(record_) + "." + key + ": " + r.error().to_string());
    out = std::move(*r);
  }

  // Also false after a problem, whatever the object holds.
  bool has(const char* key) const { return ok() && fields_.has(key); }
  bool ok() const { return !problem_; }
  // Call only when ok() is false, since it reads the problem unchecked.
  Error error() const { return Error(*problem_); }
  void note(std::string text) {
    if (!problem_) problem_ = std::move(text);
  }

 private:
  // The reader's problem in this record's words.
  void take_problem() {
    const std::optional<core::FieldProblem>& p = fields_.problem();
    if (problem_ || !p) return;
    const std::string member = std::string(record_) + ": member \"" + p->key + "\"";
    switch (p->kind) {
      case core::FieldProblem::Kind::Missing:
        problem_ = std::string(record_) + ": missing member \"" + p->key + "\"";
        break;
      case core::FieldProblem::Kind::WrongType:
        problem_ = member + " must be " + std::string(p->expected);
        break;
      case core::FieldProblem::Kind::OutOfRange:
        problem_ = member + " is out of range";
        break;
    }
  }

  core::JsonFields fields_;
  // A view, so the name must outlive the reader; the callers here pass literals.
  std::string_view record_;
  std::optional<std::string> problem_;
};

Result<Retraction> retraction_from(const Json& j) {
  Retraction r;
  Members m(j, "Retraction");
  m.required_string("kind", r.kind);
  m.optional_string("date", r.date);
  m.required_string("source", r.source);
  m.string_list("reasons", r.reasons);
  m.optional_string("notice_doi", r.notice_doi);
  if (!m.ok()) return fail(m.error());
  return r;
}

Result<WorkField> field_from(const Json& j) {
  WorkField f;
  Members m(j, "WorkField");
  m.required_string("name", f.name);
  m.required_string("raw", f.raw);
  m.required_string("text", f.text);
  if (!m.ok()) return fail(m.error());
  return f;
}

// No part is required: absent and null parts both become empty strings. The locals are needed
// because the optional reads fill optionals, while PersonName holds plain strings.
Result<PersonName> person_from(const Json& j) {
  PersonName n;
  Members m(j, "PersonName");
  std::optional<std::string> family, given, suffix, literal;
  m.optional_string("family", family);
  m.optional_string("given", given);
  m.optional_string("suffix", suffix);
  m.optional_string("literal", literal);
  if (!m.ok()) return fail(m.error());
  n.family = family.value_or("");
  n.given = given.value_or("");
  n.suffix = suffix.value_or("");
  n.literal = literal.value_or("");
  return n;
}

// A list member of records, each read by `parse`; missing means empty.
template <typename T>
std::optional<std::string> record_list(const Json& j, const char* key, std::vector<T>& out,
                                       Result<T> (*parse)(const Json&)) {
  auto it = j.find(key);
  // Absent and null both leave the list empty and are no problem, so nullopt here means success.
  // After a failure `out` may hold the items read before it; work_from() then discards the whole
  // work.
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) return std::string("Work: member \"") + key + "\" must be an array";
  for (const Json& item : *it) {
    Result<T> r = parse(item);
    if (!r) return std::string("Work.") + key + ": " + r.error().to_string();
    out.push_back(std::move(*r));
  }
  return std::nullopt;
}

// Reads a work from its object. Only id, title and source are required.
Result<Work> work_from(const Json& j) {
  Work w;
  Members m(j, "Work");
  m.required_string("id", w.id);
  m.optional_string("doi", w.doi);
  m.optional_string("openalex_id", w.openalex_id);
  m.optional_string("pmid", w.pmid);
  m.required_string("title", w.title);
  // The abstract may come under either name, but not both, as there would be no telling which one
  // counts. work_value() writes it as "abstract".
  if (m.has("abstract") && m.has("abstract_text")) {
    m.note("Work: both \"abstract\" and \"abstract_text\" given");
  }
  m.optional_string(m.has("abstract_text") ? "abstract_text" : "abstract", w.abstract);
  m.optional_integer("year", w.year);
  m.optional_string("language", w.language);
  m.optional_integer("citation_count", w.citation_count);
  m.string_list("author_ids", w.author_ids);
  m.string_list("author_names", w.author_names);
  m.optional_string("venue_id", w.venue_id);
  m.string_list("concept_ids", w.concept_ids);
  m.required_string("source", w.source);
  m.nested("retraction", false, w.retraction, retraction_from);
  m.optional_string("cite_key", w.cite_key);
  m.optional_string("entry_type", w.entry_type);
  // These lists are read from `j` directly, past the shared reader, so they wait until it is known
  // to be an object without problems. All three are tried, but note() keeps only the first
  // message.
  if (m.ok()) {
    if (auto p = record_list(j, "fields", w.fields, field_from)) m.note(*p);
    if (auto p = record_list(j, "authors", w.authors, person_from)) m.note(*p);
    if (auto p = record_list(j, "editors", w.editors, person_from)) m.note(*p);
  }
  if (!m.ok()) return fail(m.error());
  return w;
}

Result<AuthorityRecord> authority_from(const Json& j) {
  AuthorityRecord a;
  Members m(j, "AuthorityRecord");
  m.required_string("id", a.id);
  m.required_string("authority", a.authority);
  m.required_string("preferred_label", a.preferred_label);
  m.string_list("aliases", a.aliases);
  m.string_map("external_ids", a.external_ids);
  if (!m.ok()) return fail(m.error());
  return a;
}

Result<MatchRule> rule_from(const Json& j) {
  if (!j.is_string()) return fail("MatchRule: expected a string");
  const std::string& s = j.get_ref<const std::string&>();
  // Compares with the names match_rule_name() writes, so the two directions cannot drift apart. A
  // new rule must be added to this list, to that switch and to the message below.
  for (MatchRule r :
       {MatchRule::OpenalexId, MatchRule::Doi, MatchRule::TitleYearAuthor, MatchRule::SameId}) {
    if (s == match_rule_name(r)) return r;
  }
  return fail("MatchRule: unknown variant \"" + s +
              "\", expected one of openalex_id, doi, title_year_author, same_id");
}

Result<BibMerge> merge_from(const Json& j) {
  BibMerge b;
  Members m(j, "BibMerge");
  // nested() fills optionals, so the two works are read into locals. Both are required, which is
  // why they can be dereferenced once m.ok() holds.
  std::optional<Work> incoming, before;
  m.required_string("id", b.id);
  m.required_string("canonical", b.canonical);
  m.nested("incoming", true, incoming, work_from);
  m.nested("rule", false, b.rule, rule_from);
  m.nested("before", true, before, work_from);
  m.string_list("repointed_media", b.repointed_media);
  m.flag("undone", b.undone);
  if (!m.ok()) return fail(m.error());
  b.incoming = std::move(*incoming);
  b.before = std::move(*before);
  return b;
}

template <typename T>
Result<T> parse_text(std::string_view text, Result<T> (*from)(const Json&)) {
  // With exceptions off, malformed text yields a discarded value instead of a throw, and the
  // caller gets an ordinary error.
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return fail("not valid JSON");
  return from(j);
}

Json retraction_value(const Retraction& r) {
  Json j = Json::object();
  j["kind"] = r.kind;
  if (r.date) j["date"] = *r.date;
  j["source"] = r.source;
  j["reasons"] = r.reasons;
  if (r.notice_doi) j["notice_doi"] = *r.notice_doi;
  return j;
}

}  // namespace

// The id and name lists are written even when empty, while fields, authors and editors are left
// out then. Both read back as empty lists.
Json work_value(const Work& w) {
  Json j = Json::object();
  j["id"] = w.id;
  if (w.doi) j["doi"] = *w.doi;
  if (w.openalex_id) j["openalex_id"] = *w.openalex_id;
  if (w.pmid) j["pmid"] = *w.pmid;
  j["title"] = w.title;
  if (w.abstract) j["abstract"] = *w.abstract;
  if (w.year) j["year"] = *w.year;
  if (w.language) j["language"] = *w.language;
  if (w.citation_count) j["citation_count"] = *w.citation_count;
  j["author_ids"] = w.author_ids;
  j["author_names"] = w.author_names;
  if (w.venue_id) j["venue_id"] = *w.venue_id;
  j["concept_ids"] = w.concept_ids;
  j["source"] = w.source;
  if (w.retraction) j["retraction"] = retraction_value(*w.retraction);
  if (w.cite_key) j["cite_key"] = *w.cite_key;
  if (w.entry_type) j["entry_type"] = *w.entry_type;
  if (!w.fields.empty()) {
    Json fields = Json::array();
    for (const WorkField& f : w.fields) {
      fields.push_back(Json{{"name", f.name}, {"raw", f.raw}, {"text", f.text}});
    }
    j["fields"] = std::move(fields);
  }
  auto persons = [](const std::vector<PersonName>& names) {
    Json out = Json::array();
    for (const PersonName& n : names) {
      // Starts as an object because a default Json is null: a name with no parts must become {},
      // which person_from() accepts, and not null, which it refuses.
      Json p = Json::object();
      if (!n.family.empty()) p["family"] = n.family;
      if (!n.given.empty()) p["given"] = n.given;
      if (!n.suffix.empty()) p["suffix"] = n.suffix;
      if (!n.literal.empty()) p["literal"] = n.literal;
      out.push_back(std::move(p));
    }
    return out;
  };
  if (!w.authors.empty()) j["authors"] = persons(w.authors);
  if (!w.editors.empty()) j["editors"] = persons(w.editors);
  return j;
}

namespace {

// Texts that reach here are valid UTF-8; replacing keeps the writer total all the same.
std::string dump(const Json& j) {
  // Writes one compact line with non-ASCII characters left unescaped. With the default handler,
  // invalid UTF-8 would throw; here it becomes the replacement character. Object keys come out
  // sorted, whatever order they were set in.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string work_json(const Work& work) {
  return dump(work_value(work));
}
std::string retraction_json(const Retraction& retraction) {
  return dump(retraction_value(retraction));
}
std::string bib_merge_json(const BibMerge& merge) {
  return dump(bib_merge_value(merge));
}

// Holds both works in full, the incoming one and `before`, and merge_from() requires both. The
// rule is left out when unset.
Json bib_merge_value(const BibMerge& merge) {
  Json j = Json::object();
  j["id"] = merge.id;
  j["canonical"] = merge.canonical;
  j["incoming"] = work_value(merge.incoming);
  if (merge.rule) j["rule"] = std::string(match_rule_name(*merge.rule));
  j["before"] = work_value(merge.before);
  j["repointed_media"] = merge.repointed_media;
  j["undone"] = merge.undone;
  return j;
}

Result<Work> parse_work_value(const Json& value) {
  return work_from(value);
}
Result<BibMerge> parse_bib_merge_value(const Json& value) {
  return merge_from(value);
}

// The first field of that name wins, compared with letter case. The pointer leads into `work` and
// is valid only while its fields stay unchanged.
const WorkField* work_field(const Work& work, std::string_view name) {
  for (const WorkField& f : work.fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// An absent field and one with empty text look the same to the caller.
std::string work_text(const Work& work, std::string_view name) {
  const WorkField* f = work_field(work, name);
  return f ? f->text : std::string();
}

std::string work_venue(const Work& work) {
  // The order is the preference: a work with both booktitle and publisher shows its booktitle. A
  // field with empty text is passed over for the next.
  for (const char* name : {"journal", "journaltitle", "booktitle", "series", "publisher", "school",
                           "institution", "organization", "howpublished"}) {
    std::string text = work_text(work, name);
    if (!text.empty()) return text;
  }
  return {};
}

// A cite key that is present but empty counts as none. The result refers into `work`, so it must
// not outlive it.
const std::string& work_key(const Work& work) {
  return work.cite_key && !work.cite_key->empty() ? *work.cite_key : work.id;
}

// A literal name replaces all the parts. Otherwise a space goes only between parts that are not
// empty: "A." and "Bennett" give "A. Bennett", and a family name alone has no leading space.
std::string person_display(const PersonName& name) {
  if (!name.literal.empty()) return name.literal;
  std::string out = name.given;
  if (!name.family.empty()) out += (out.empty() ? "" : " ") + name.family;
  if (!name.suffix.empty()) out += (out.empty() ? "" : " ") + name.suffix;
  return out;
}

// These names are the stored form that rule_from() reads back, so changing one makes merges
// already written with it unreadable.
std::string_view match_rule_name(MatchRule rule) {
  switch (rule) {
    case MatchRule::OpenalexId:
      return "openalex_id";
    case MatchRule::Doi:
      return "doi";
    case MatchRule::TitleYearAuthor:
      return "title_year_author";
    case MatchRule::SameId:
      return "same_id";
  }
  // Reached only by a value outside the enum; the switch covers every rule that rule_from() knows.
  return "same_id";
}

Result<Work> parse_work(std::string_view t) {
  return parse_text(t, work_from);
}
Result<Retraction> parse_retraction(std::string_view t) {
  return parse_text(t, retraction_from);
}
Result<AuthorityRecord> parse_authority_record(std::string_view t) {
  return parse_text(t, authority_from);
}
Result<BibMerge> parse_bib_merge(std::string_view t) {
  return parse_text(t, merge_from);
}
// Takes JSON text, so the rule must be in quotes: "doi" with its quotes parses, the bare word does
// not.
Result<MatchRule> parse_match_rule(std::string_view t) {
  return parse_text(t, rule_from);
}

// Letter case is ignored, so "Retraction" and "retraction" both count; every other kind is only a
// notice.
bool notice_retracts(const Retraction& retraction) {
  return core::ascii_lower(retraction.kind) == "retraction";
}

}  // namespace tessary::store
