#pragma once
// Reads a BibTeX file into its regular entries with libbtparse. @string macros are expanded
// (and may be concatenated with #), the month macros jan ... dec are predefined, @comment
// and @preamble are skipped, and free text between entries is a comment as in BibTeX.
// Values keep their TeX markup (see tex_text.h) with white space collapsed; field names and
// entry types are lowercased. Cross references are not resolved here.
//
// An entry that does not parse is skipped and reported as an error at its line; the parser
// resynchronises at the next "@". Text that is not UTF-8 or holds NUL bytes is refused
// whole, since neither can be stored.
//
// libbtparse keeps its macros and parser state in globals, prints its messages on stderr
// and ends the process on some malformed input. Each read therefore parses in a forked child
// that sends the entries back through a pipe (so no state outlives a file, and an input that
// kills the parser is reported as unreadable); reads are serialised by one process-wide
// mutex. Inside the child the C stream `stderr` is pointed at a buffer that collects the
// parser's messages.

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
  std::vector<BibProblem> errors;    // entries skipped
  std::vector<BibProblem> warnings;  // e.g. an undefined macro, expanded to nothing
  // Set, with no entries read, when the text is not UTF-8, holds a NUL byte, or makes the
  // parser give up on the whole file.
  std::optional<BibProblem> unreadable;
};

BibFile read_bibtex(std::string_view text);

}  // namespace tessary::import
