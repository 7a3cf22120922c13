/*
 * Turns works into BibTeX text, one entry each. write_bibtex derives a cite key, makes it unique
 * within the call and passes it to bibtex_entry, which builds the whole entry as a string. A work
 * that holds stored fields is written from those alone, sorted by rank. A work without them is
 * written from its title, names, year, DOI and abstract, each text escaped on the way.
 */
#include "tessary-import/bibtex_writer.h"

#include <algorithm>
#include <unordered_set>

#include "tessary-core/ascii_text.h"

namespace tessary::import {

using store::PersonName;
using store::Work;
using store::work_key;
using store::WorkField;
namespace {

constexpr std::string_view kUsualOrder[] = {"author",    "editor", "title",  "journal", "booktitle",
                                            "year",      "month",  "volume", "number",  "pages",
                                            "publisher", "doi",    "url"};

// A cite key BibTeX reads back as one: no white space, commas, braces or quotes. A key read
// from BibTeX never holds them; one made elsewhere has them replaced.
std::string safe_key(std::string_view key) {
  // Each bad character becomes one underscore, so different keys can meet: "a b" and "a,b" both
  // give "a_b". write_bibtex therefore has to look for duplicates after this step, not before. An
  // empty key becomes "work".
  std::string out;
  for (char c : key) {
    const bool bad = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '{' ||
                     c == '}' || c == '(' || c == ')' || c == '"' || c == '#' || c == '%' ||
                     c == '=' || c == '\'' || c == '\\';
    out += bad ? '_' : c;
  }
  return out.empty() ? std::string("work") : out;
}

// Whether the braces of `raw` balance, as a field value must.
bool balanced(std::string_view raw) {
  int depth = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      ++i;  // \{ and \} are characters, not groups
      continue;
    }
    if (raw[i] == '{') ++depth;
    // Going below zero fails at once, so "}{" is refused although it has as many opening as
    // closing braces.
    if (raw[i] == '}' && --depth < 0) return false;
  }
  return depth == 0;
}

// Writes `raw` unchanged, so the caller must pass balanced or escaped text. The comma after the
// last field is taken off again by bibtex_entry.
void field_line(std::string& out, std::string_view name, std::string_view raw) {
  out += "  ";
  out += name;
  out += " = {";
  out += raw;
  out += "},\n";
}

std::string joined_names(const std::vector<PersonName>& names,
                         const std::vector<std::string>& fallback) {
  std::string out;
  auto add = [&](const std::string& tex) { out += (out.empty() ? "" : " and ") + tex; };
  // The unsplit names are used only when there are no structured ones; the two lists are never
  // mixed.
  if (names.empty()) {
    for (const std::string& n : fallback) add(tex_escaped(n));
    return out;
  }
  for (const PersonName& n : names) {
    if (!n.literal.empty()) {
      // The braces make BibTeX take the name as one unit, so a comma or an "and" inside it does
      // not split it.
      add("{" + tex_escaped(n.literal) + "}");
      continue;
    }
    std::string name = tex_escaped(n.family);
    if (!n.suffix.empty()) name += ", " + tex_escaped(n.suffix);
    if (!n.given.empty()) name += ", " + tex_escaped(n.given);
    add(name);
  }
  return out;
}

}  // namespace

int bibtex_field_rank(std::string_view name) {
  for (size_t i = 0; i < std::size(kUsualOrder); ++i) {
    if (kUsualOrder[i] == name) return static_cast<int>(i);
  }
  // Every other name gets 13, one more than the rank of "url". The match is exact, letter case
  // included.
  return static_cast<int>(std::size(kUsualOrder));
}

std::string tex_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '{':
      case '}':
      case '#':
      case '%':
      case '&':
      case '$':
      case '_':
        out += '\\';
        out += c;
        break;
      case '\\':
        // The empty group ends the command name, so letters that follow do not join it. Output is
        // never scanned again, so these braces stay unescaped.
        out += "\\textbackslash{}";
        break;
      case '~':
        out += "\\textasciitilde{}";
        break;
      case '^':
        out += "\\textasciicircum{}";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// `key` goes in as given; making it readable and unique is the caller's task.
std::string bibtex_entry(const Work& work, std::string_view key) {
  std::string out = "@";
  out += work.entry_type && !work.entry_type->empty() ? *work.entry_type : "misc";
  out += "{";
  out += key;
  out += ",\n";
  if (!work.fields.empty()) {
    // Sorting pointers leaves the work untouched and copies no field text.
    std::vector<const WorkField*> fields;
    for (const WorkField& f : work.fields) fields.push_back(&f);
    std::stable_sort(fields.begin(), fields.end(), [](const WorkField* a, const WorkField* b) {
      return bibtex_field_rank(a->name) < bibtex_field_rank(b->name);
    });
    for (const WorkField* f : fields) {
      // A raw value whose braces do not balance cannot stand between braces: its text does.
      field_line(out, f->name, balanced(f->raw) ? f->raw : tex_escaped(f->text));
    }
  } else {
    const std::string authors = joined_names(work.authors, work.author_names);
    if (!authors.empty()) field_line(out, "author", authors);
    // The title is written even when empty, so an entry built this way has at least one field.
    field_line(out, "title", tex_escaped(work.title));
    if (work.year) field_line(out, "year", std::to_string(*work.year));
    if (work.doi) field_line(out, "doi", tex_escaped(*work.doi));
    if (work.abstract) field_line(out, "abstract", tex_escaped(*work.abstract));
  }
  // Drops the comma but keeps the line feed: "},\n" becomes "}\n".
  if (out.ends_with(",\n")) out.erase(out.size() - 2, 1);
  out += "}\n\n";
  return out;
}

uint64_t write_bibtex(const std::vector<Work>& works, std::ostream& out) {
  std::unordered_set<std::string> used;
  uint64_t entries = 0;
  for (const Work& work : works) {
    const std::string base = safe_key(work_key(work));
    std::string key = base;
    // Counting restarts from `base` for each work, so suffixes do not pile up. If "smith" and
    // "smith-2" are taken, "Smith" becomes "Smith-3". The set holds lowercased keys while the
    // entry keeps its own letter case.
    for (int n = 2; !used.insert(core::ascii_lower(key)).second; ++n)
      key = base + "-" + std::to_string(n);
    out << bibtex_entry(work, key);
    ++entries;
  }
  return entries;
}

}  // namespace tessary::import
