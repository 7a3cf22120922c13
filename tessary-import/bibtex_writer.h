#pragma once
// Writes works as BibTeX that the common tools (bibtool, BibTeX, biber) read without a
// message, and that bibtex_reader.h reads back to the same fields: one entry per work with
// its original type and cite key, each field the raw value it was read with (TeX markup
// kept, braces balanced), in the usual order (author, editor, title, journal, booktitle,
// year, month, volume, number, pages, publisher, doi, url, then the rest as kept).
// Non-ASCII text is written as UTF-8.
//
// A work that was not read from BibTeX (made for a retraction notice, say) becomes a "misc"
// entry keyed by its id, its title, authors, year and DOI written with TeX's special
// characters escaped. A cite key already written (letter case ignored, as in BibTeX) gets
// "-2", "-3" ... so that every key of the file is unique.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tessary-store/bib_records.h"

namespace tessary::import {

// Where a field goes in an entry: its place in the usual order, fields outside it after
// them all (equal, so a stable sort keeps them as they are).
int bibtex_field_rank(std::string_view name);

// `text` with TeX's special characters ({ } \ # % & ~ ^ $ _) escaped, so that BibTeX
// reads it back as this text.
std::string tex_escaped(std::string_view text);

// One entry, ending in a blank line. `key` is the cite key to write.
std::string bibtex_entry(const store::Work& work, std::string_view key);

// Every work, in order, with keys made unique; returns the number of entries.
uint64_t write_bibtex(const std::vector<store::Work>& works, std::ostream& out);

}  // namespace tessary::import
