#pragma once
// Reads a BibTeX file into its regular entries with libbtparse. @string macros are expanded
// (and may be concatenated with #), the month macros jan ... dec are predefined, @comment
// and @preamble are skipped, and free text between entries is a comment as in BibTeX.
// Values keep their TeX markup (see tex_text.h) with white space collapsed; field names and
// entry types are lowercased. Cross references are not resolved here.
//
// The entries are found first (bibtex_segments.h) and each is parsed on its own, so an entry
// that does not parse is skipped alone: it is reported once, as an error at the line of its
// "@" that names its cite key and the parser's first complaint, and an entry whose braces
// never close ends at the next line starting with "@", where reading goes on. Text that is
// not UTF-8 or holds NUL bytes is refused whole, since neither can be stored.
//
// libbtparse keeps its macros and parser state in globals, prints its messages on stderr
// and ends the process on some malformed input. Reads therefore parse in a forked child that
// sends each entry's result back through a pipe as it is done (so no state outlives a file);
// an entry that ends the child is skipped and reported, and a new child goes on after it,
// with the file's @string macros before that point defined again. Reads are serialised by
// one process-wide mutex. Inside the child the C stream `stderr` is pointed at a buffer that
// collects the parser's messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::import {

struct BibField {
  std::string name;   // lowercased
  std::string value;  // macros expanded, pieces pasted, TeX markup kept
};

// One name of an author or editor list, split by BibTeX's rules into its four parts (each
// part's words joined by single spaces, TeX markup kept).
struct BibName {
  std::string first;
  std::string von;
  std::string last;
  std::string jr;

  bool operator==(const BibName&) const = default;
};

struct BibEntry {
  std::string type;   // lowercased: "article", "inproceedings", ...
  std::string key;    // the cite key as written
  uint64_t line = 0;  // of the "@"
  std::vector<BibField> fields;
  // The "author" and "editor" lists split at " and " and into name parts; "others" (et al.)
  // is left out.
  std::vector<BibName> authors;
  std::vector<BibName> editors;

  // The value of the first field named `name` (lowercase), or nothing.
  const std::string* field(std::string_view name) const;
};

struct BibProblem {
  uint64_t line = 0;
  std::string message;
};

struct BibFile {
  std::vector<BibEntry> entries;
  std::vector<BibProblem> errors;    // one per entry skipped
  std::vector<BibProblem> warnings;  // e.g. an undefined macro, expanded to nothing
  // Set, with no entries read, when the text is not UTF-8 or holds a NUL byte.
  std::optional<BibProblem> unreadable;
};

BibFile read_bibtex(std::string_view text);

}  // namespace tessary::import
