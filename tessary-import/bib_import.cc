#include "tessary-import/bib_import.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "tessary-core/ascii_text.h"
#include "tessary-core/bib_normalize.h"
#include "tessary-core/content_key.h"
#include "tessary-core/unicode.h"
#include "tessary-import/bibtex_writer.h"
#include "tessary-import/tex_text.h"

namespace tessary::import {
namespace {

using store::PersonName;
using store::WorkField;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Resolver addresses often carry the DOI percent-encoded ("10.1000%2Fxyz").
std::string percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The TeX escapes that occur inside DOIs (\_ above all) and grouping braces, nothing else:
// the full conversion would turn "--" into a dash.
std::string doi_text(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '{' || c == '}') continue;
    if (c == '\\' && i + 1 < value.size()) {
      const char n = value[i + 1];
      if (n == '_' || n == '%' || n == '&' || n == '#' || n == '$') {
        out += n;
        ++i;
        continue;
      }
      if (value.substr(i).starts_with("\\textunderscore")) {
        out += '_';
        i += 14;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// True where a new identifier starts: a DOI, a resolver address or a "doi:" prefix.
bool starts_identifier(std::string_view s) {
  const std::string head = core::ascii_lower(s.substr(0, 5));
  return head.starts_with("10.") || head.starts_with("http") || head.starts_with("doi:") ||
         head.starts_with("dx.") || head.starts_with("doi.o");
}

std::optional<int32_t> first_year(std::string_view text) {
  for (size_t i = 0; i + 4 <= text.size(); ++i) {
    auto digit = [&](size_t k) { return text[k] >= '0' && text[k] <= '9'; };
    if ((i == 0 || !digit(i - 1)) && digit(i) && digit(i + 1) && digit(i + 2) && digit(i + 3) &&
        (i + 4 == text.size() || !digit(i + 4))) {
      return static_cast<int32_t>(std::stoi(std::string(text.substr(i, 4))));
    }
  }
  return std::nullopt;
}

// "von Last, Jr, First" in plain text: the form whose surname the title-year-author key
// reads before the first comma.
std::string display_name(const BibName& name) {
  std::string last = tex_to_unicode(name.von.empty() ? name.last : name.von + " " + name.last);
  std::string out = last;
  const std::string jr = tex_to_unicode(name.jr);
  const std::string first = tex_to_unicode(name.first);
  if (!jr.empty()) out += ", " + jr;
  if (!first.empty()) out += (out.empty() ? "" : ", ") + first;
  return out;
}

// An entry with the fields of the entry its "crossref" names filled in where missing.
BibEntry resolved(const BibEntry& entry,
                  const std::unordered_map<std::string, const BibEntry*>& by_key,
                  std::vector<BibProblem>& warnings) {
  const std::string* ref = entry.field("crossref");
  if (!ref) return entry;
  auto it = by_key.find(core::ascii_lower(core::trim_white_space(*ref)));
  if (it == by_key.end() || it->second == &entry) {
    warnings.push_back(BibProblem{entry.line, "crossref to unknown entry \"" + *ref + "\""});
    return entry;
  }
  BibEntry out = entry;
  const BibEntry& parent = *it->second;
  for (const BibField& f : parent.fields) {
    if (f.name == "crossref" || out.field(f.name)) continue;
    out.fields.push_back(f);
  }
  if (out.authors.empty()) out.authors = parent.authors;
  if (out.editors.empty()) out.editors = parent.editors;
  return out;
}

// Fields whose values are addresses or identifiers: their text drops only TeX's braces and
// escapes, since the full conversion would turn "--" or "~" into other characters.
bool verbatim_field(std::string_view name) {
  for (std::string_view v : {"url", "doi", "eprint", "file", "crossref", "isbn", "issn", "pmid",
                             "arxiv", "urldate", "key"}) {
    if (name == v) return true;
  }
  return false;
}

// A name braced whole ("{World Health Organization}") is a corporate one, never split.
PersonName person_name(const BibName& name) {
  PersonName out;
  const std::string_view last = name.last;
  if (name.first.empty() && name.von.empty() && name.jr.empty() && last.size() >= 2 &&
      last.front() == '{' && last.back() == '}') {
    int depth = 0;
    bool whole = true;
    for (size_t i = 0; i < last.size(); ++i) {
      depth += last[i] == '{' ? 1 : last[i] == '}' ? -1 : 0;
      if (depth == 0 && i + 1 < last.size()) whole = false;
    }
    if (whole) {
      out.literal = tex_to_unicode(last);
      return out;
    }
  }
  out.family = tex_to_unicode(name.von.empty() ? name.last : name.von + " " + name.last);
  out.given = tex_to_unicode(name.first);
  out.suffix = tex_to_unicode(name.jr);
  return out;
}

PlannedWork plan_work(const BibEntry& entry, std::string_view source) {
  PlannedWork p;
  p.key = entry.key;
  p.line = entry.line;
  store::Work& w = p.work;
  w.id = core::id({std::string_view(entry.key)});
  w.source = std::string(source);
  w.cite_key = entry.key;
  w.entry_type = entry.type;
  for (const BibField& f : entry.fields) {
    w.fields.push_back(WorkField{
        f.name, f.value, verbatim_field(f.name) ? doi_text(f.value) : tex_to_unicode(f.value)});
  }
  // In the usual order, so that the same entry read from a file that orders its fields
  // otherwise (or written back out) is the same work.
  std::stable_sort(w.fields.begin(), w.fields.end(), [](const WorkField& a, const WorkField& b) {
    return bibtex_field_rank(a.name) < bibtex_field_rank(b.name);
  });
  for (const BibName& n : entry.authors) w.authors.push_back(person_name(n));
  for (const BibName& n : entry.editors) w.editors.push_back(person_name(n));
  if (const std::string* doi = entry.field("doi")) p.dois = dois_in_field(*doi);
  if (p.dois.empty()) {
    // A resolver address in "url" names the DOI as well as a "doi" field would.
    if (const std::string* url = entry.field("url")) {
      for (std::string& d : dois_in_field(*url)) {
        if (core::ascii_lower(*url).find("doi") != std::string::npos)
          p.dois.push_back(std::move(d));
      }
    }
  }
  if (!p.dois.empty()) w.doi = p.dois.front();
  const std::string* title = entry.field("title");
  if (!title) title = entry.field("booktitle");
  w.title = title ? tex_to_unicode(*title) : std::string();
  if (const std::string* year = entry.field("year")) w.year = first_year(*year);
  if (!w.year) {
    if (const std::string* date = entry.field("date")) w.year = first_year(*date);
  }
  const std::vector<BibName>& names = entry.authors.empty() ? entry.editors : entry.authors;
  for (const BibName& n : names) {
    std::string name = display_name(n);
    if (name.empty()) continue;
    w.author_ids.push_back(author_id(name));
    w.author_names.push_back(std::move(name));
  }
  if (const std::string* abstract = entry.field("abstract")) {
    std::string text = tex_to_unicode(*abstract);
    if (!text.empty()) w.abstract = std::move(text);
  }
  if (const std::string* language = entry.field("language")) {
    std::string text = tex_to_unicode(*language);
    if (!text.empty()) w.language = std::move(text);
  }
  if (const std::string* pmid = entry.field("pmid")) {
    std::string text(core::trim_white_space(*pmid));
    if (!text.empty()) w.pmid = std::move(text);
  }
  return p;
}

// The stored work with what it lacks taken from the incoming one.
store::Work filled(store::Work stored, const store::Work& incoming) {
  if (!stored.doi) stored.doi = incoming.doi;
  if (!stored.openalex_id) stored.openalex_id = incoming.openalex_id;
  if (!stored.pmid) stored.pmid = incoming.pmid;
  if (stored.title.empty()) stored.title = incoming.title;
  if (!stored.abstract) stored.abstract = incoming.abstract;
  if (!stored.year) stored.year = incoming.year;
  if (!stored.language) stored.language = incoming.language;
  if (stored.author_names.empty()) {
    stored.author_names = incoming.author_names;
    stored.author_ids = incoming.author_ids;
  }
  if (!stored.retraction) stored.retraction = incoming.retraction;
  if (!stored.cite_key) stored.cite_key = incoming.cite_key;
  if (!stored.entry_type) stored.entry_type = incoming.entry_type;
  if (stored.fields.empty()) stored.fields = incoming.fields;
  if (stored.authors.empty()) stored.authors = incoming.authors;
  if (stored.editors.empty()) stored.editors = incoming.editors;
  return stored;
}

// The work as content: the file it was read from is provenance, so the same entries read
// from a copy of the file under another name are the same works.
store::Work without_source(store::Work work) {
  work.source.clear();
  return work;
}

// A merge is named by its content. Merges written before the source was left out of the
// name carry it; both names are looked for, so those stay recognised.
std::string merge_id(std::string_view canonical, const store::Work& incoming) {
  const std::string record = store::work_json(incoming);
  return core::id({std::string_view("bib_merge"), canonical, std::string_view(incoming.id),
                   std::string_view(record)});
}

struct Target {
  enum Kind { New, SameId, Doi } kind = New;
  std::string canonical;  // the stored work's id
  store::NodeId node;
};

Target find_target(const store::BibIndex& bib, const PlannedWork& p) {
  Target t;
  if (auto it = bib.work_nodes.find(p.work.id); it != bib.work_nodes.end()) {
    return Target{Target::SameId, p.work.id, it->second};
  }
  std::optional<std::string> canonical;
  if (auto it = bib.merged_into.find(p.work.id); it != bib.merged_into.end()) {
    canonical = it->second;
  }
  for (const std::string& doi : p.dois) {
    if (canonical) break;
    if (auto it = bib.work_by_doi.find(doi); it != bib.work_by_doi.end()) canonical = it->second;
  }
  if (canonical) {
    if (auto it = bib.work_nodes.find(*canonical); it != bib.work_nodes.end()) {
      return Target{Target::Doi, *canonical, it->second};
    }
  }
  return t;
}

}  // namespace

std::vector<std::string> dois_in_field(std::string_view value) {
  const std::string text = doi_text(value);
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  auto take = [&](std::string_view piece) {
    while (!piece.empty() && (piece.back() == ',' || piece.back() == ';' || piece.back() == '.')) {
      piece.remove_suffix(1);
    }
    std::optional<std::string> doi = core::normalize_doi(percent_decoded(piece));
    if (doi && seen.insert(*doi).second) out.push_back(std::move(*doi));
  };
  for (std::string_view word : core::split_white_space(text)) {
    // Commas and semicolons separate identifiers only where another one starts after them;
    // old DOIs hold semicolons of their own ("...CO;2-X").
    size_t start = 0;
    for (size_t i = 0; i < word.size(); ++i) {
      if ((word[i] == ',' || word[i] == ';') && starts_identifier(word.substr(i + 1))) {
        take(word.substr(start, i - start));
        start = i + 1;
      }
    }
    take(word.substr(start));
  }
  return out;
}

tessary::base::Result<store::WriteOutcome> write_work(store::TessaryStore& store,
                                                      const store::Work& work,
                                                      store::OnKnownKey known) {
  const std::optional<store::NodeId> node =
      store.with_bib([&](const store::BibIndex& bib) -> std::optional<store::NodeId> {
        auto it = bib.work_nodes.find(work.id);
        if (it == bib.work_nodes.end()) return std::nullopt;
        return it->second;
      });
  store::WriteOutcome outcome = store::WriteOutcome::Unchanged;
  if (!node) {
    TRY(store.insert_work(work));
    outcome = store::WriteOutcome::Added;
  } else if (known == store::OnKnownKey::Replace && store.work_record(*node) != work) {
    TRY(store.replace_work(*node, work));
    outcome = store::WriteOutcome::Replaced;
  }
  // Also for a work already stored: a writer stopped between a work and its authors left
  // them out, and writing the same work again completes it.
  for (size_t a = 0; a < work.author_ids.size() && a < work.author_names.size(); ++a) {
    const std::string& aid = work.author_ids[a];
    if (!store.with_bib(
            [&](const store::BibIndex& bib) { return bib.author_nodes.contains(aid); })) {
      TRY(store.insert_author(aid, work.author_names[a]));
    }
  }
  return outcome;
}

tessary::base::Result<store::WriteOutcome> write_bib_merge(store::TessaryStore& store,
                                                           const store::BibMerge& merge) {
  if (store.with_bib(
          [&](const store::BibIndex& bib) { return bib.merge_nodes.contains(merge.id); })) {
    return store::WriteOutcome::Unchanged;
  }
  TRY(store.insert_bib_merge(merge));
  return store::WriteOutcome::Added;
}

std::string author_id(std::string_view name) {
  return core::id({std::string_view("author"), std::string_view(core::norm(name))});
}

BibImportPlan plan_bib_import(const BibFile& file, std::string_view source) {
  BibImportPlan plan;
  plan.errors = file.errors;
  plan.warnings = file.warnings;
  // Cite keys compare without letter case, as in BibTeX.
  std::unordered_map<std::string, const BibEntry*> by_key;
  std::vector<const BibEntry*> kept;
  for (const BibEntry& e : file.entries) {
    auto [it, fresh] = by_key.emplace(core::ascii_lower(e.key), &e);
    if (!fresh) {
      plan.errors.push_back(BibProblem{e.line, "repeated cite key \"" + e.key +
                                                   "\" (first at line " +
                                                   std::to_string(it->second->line) + ")"});
      continue;
    }
    kept.push_back(&e);
  }
  for (const BibEntry* e : kept) {
    plan.works.push_back(plan_work(resolved(*e, by_key, plan.warnings), source));
  }
  return plan;
}

tessary::base::Result<BibImportCounts> apply_bib_import(store::TessaryStore& store,
                                                        const BibImportPlan& plan,
                                                        const ImportProgress& progress) {
  BibImportCounts counts;
  for (size_t i = 0; i < plan.works.size(); ++i) {
    const PlannedWork& p = plan.works[i];
    ++counts.works;
    const Target target =
        store.with_bib([&](const store::BibIndex& bib) { return find_target(bib, p); });
    const std::optional<store::Work> stored =
        target.kind == Target::New ? std::nullopt : store.work_record(target.node);
    if (target.kind == Target::New || !stored) {
      TRY(store.insert_work(p.work));
      ++counts.added;
    } else if (target.kind == Target::SameId) {
      store::Work next = p.work;
      if (!next.retraction) next.retraction = stored->retraction;
      if (without_source(next) == without_source(*stored)) {
        ++counts.unchanged;
      } else {
        TRY(store.replace_work(target.node, next));
        TRY(store.insert_bib_merge(
            store::BibMerge{merge_id(target.canonical, without_source(p.work)),
                            target.canonical,
                            p.work,
                            store::MatchRule::SameId,
                            *stored,
                            {},
                            false}));
        ++counts.updated;
      }
    } else {
      const std::string id = merge_id(target.canonical, without_source(p.work));
      const std::string named_with_source = merge_id(target.canonical, p.work);
      const bool known = store.with_bib([&](const store::BibIndex& bib) {
        return bib.merge_nodes.contains(id) || bib.merge_nodes.contains(named_with_source);
      });
      if (known) {
        ++counts.unchanged;
      } else {
        const store::Work next = filled(*stored, p.work);
        if (next != *stored) TRY(store.replace_work(target.node, next));
        TRY(store.insert_bib_merge(store::BibMerge{
            id, target.canonical, p.work, store::MatchRule::Doi, *stored, {}, false}));
        ++counts.merged;
      }
    }
    // Also for a work found unchanged: a writer stopped between a work and its authors left
    // them out, and importing the same file again completes it.
    {
      for (size_t a = 0; a < p.work.author_ids.size() && a < p.work.author_names.size(); ++a) {
        const std::string& aid = p.work.author_ids[a];
        const bool known = store.with_bib(
            [&](const store::BibIndex& bib) { return bib.author_nodes.contains(aid); });
        if (!known) {
          TRY(store.insert_author(aid, p.work.author_names[a]));
          ++counts.authors_added;
        }
      }
    }
    if (progress && (i & 255) == 0) progress(i, plan.works.size());
  }
  if (counts.updated > 0 || counts.merged > 0) store.rebuild_bib_index();
  return counts;
}

}  // namespace tessary::import
