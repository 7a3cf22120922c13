#pragma once
// Plain Unicode text from the TeX markup of BibTeX field values: accent commands in either
// spelling ({\"o}, \"{o}, \"o, \c{c}, \v s), the named letters (\ss, \o, \aa, \ae, \l, \i),
// escaped specials (\&, \%, \$, \_, \#), dashes and quotes spelt with ASCII, a few Greek
// letters and symbols, and grouping braces and math shifts removed. Formatting commands
// (\emph, \textbf, \url ...) keep their argument; unknown commands are dropped and their
// argument kept. White space is collapsed to single spaces and trimmed; the result is in
// Unicode Form C. Pure; never fails.

#include <string>
#include <string_view>

namespace tessary::import {

std::string tex_to_unicode(std::string_view tex);

}  // namespace tessary::import
