#pragma once
// The query language of every search front-end (the window, `tessary search`, the C
// interface): free words ranked by BM25, "quoted phrases" whose words must stand side by
// side, -word (or -"phrase") to leave out ideas holding it, and filters name:value, the value
// quoted when it holds spaces (speaker:"Ada Smith"). Filters of one name accept any of their
// values; filters of different names must all hold. Unknown filter names and values a filter
// cannot read (a bad date, an unknown media kind) are errors with a message for the user.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessary-base/error.h"
#include "tessary-core/media.h"

namespace tessary::search {

// The syntax in one line, for help texts and the window's hint line.
inline constexpr std::string_view kQuerySyntaxHint =
    "\"phrase\" -word speaker: kind: source: work: tag: lang: from:/to:YYYY[-MM[-DD]]";

struct ParsedQuery {
  std::vector<std::string> words;     // free text, each piece as typed (tokenised later)
  std::vector<std::string> phrases;   // the text inside each pair of quotes
  std::vector<std::string> excluded;  // -word and -"phrase"
  std::vector<std::string> speakers;  // speaker: words of the speaker's name
  std::vector<core::MediaKind> kinds;
  bool kind_work = false;            // kind:work: the works of the bibliography
  std::vector<std::string> sources;  // source: words of the media item's title
  std::vector<std::string> works;    // work: a cite key, work id or DOI
  std::vector<std::string> tags;
  std::vector<std::string> languages;
  // from:/to: as typed (YYYY, YYYY-MM or YYYY-MM-DD): compared with the item's date cut to
  // the same length, so to:2024 takes every day of 2024.
  std::optional<std::string> from, to;
  // --words: the words of the whole text, ranked by plain BM25 and nothing else.
  bool plain_words = false;
  // The items the tags name, read from the store by resolve_tags() (idea_search.h): an idea
  // takes a tag of its own, of its media item or of the work that item presents. Tags left
  // unresolved match nothing.
  struct Tagged {
    std::vector<uint64_t> ideas;     // node ids of the ideas' current versions, ascending
    std::vector<std::string> media;  // media keys, ascending
    std::vector<std::string> works;  // work ids, ascending
  };
  std::optional<Tagged> tagged;

  bool has_filters() const {
    return !speakers.empty() || !kinds.empty() || kind_work || !sources.empty() || !works.empty() ||
           !tags.empty() || !languages.empty() || from || to;
  }
  // Nothing but free words: what the plain BM25 of the words answers alone.
  bool only_words() const { return phrases.empty() && excluded.empty() && !has_filters(); }
};

tessary::base::Result<ParsedQuery> parse_query(std::string_view text);
// The whole text as free words, syntax characters and all (`tessary search --words`).
ParsedQuery plain_words(std::string_view text);

}  // namespace tessary::search
