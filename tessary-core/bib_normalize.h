#pragma once
// Normalisers of bibliographic identifiers and the keys built from them: DOIs, OpenAlex
// work ids, titles reduced to lowercase words, author surnames, the title-year-author key
// and the key of one side of a citation. Pure functions; none of them fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::core {

// The bare lowercase DOI ("10.x/y") with any resolver prefix or "doi:" removed, or nothing
// when the text is not a DOI.
std::optional<std::string> normalize_doi(std::string_view text);

// "W" followed by the digits of an OpenAlex work id (from "W123", "w123", "openalex:W123"
// or an address ending in "/W123"), or nothing.
std::optional<std::string> normalize_openalex(std::string_view text);

// Markup removed, every letter or digit lowered, everything else a word break; words joined
// by single spaces.
std::string normalize_title(std::string_view title);

// The normalised surname of a name written "Surname, Given" or "Given Surname".
std::string surname(std::string_view name);

// "title words|year|surname" for a title of three words or more, or nothing.
std::optional<std::string> tyf_key(std::string_view title, std::optional<int32_t> year,
                                   std::optional<std::string_view> first_author);

// "doi:..." or "oa:W..." when the text names a DOI or an OpenAlex work, otherwise the
// trimmed text itself.
std::string cite_key(std::string_view text);

}  // namespace tessary::core
