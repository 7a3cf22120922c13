// `tessary search`, `tessary stats` and `tessary compact`: the commands over one store.

#include <algorithm>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessary-base/error.h"
#include "tessary-base/printable.h"
#include "tessary-cli/commands.h"
#include "tessary-cli/meaning.h"
#include "tessary-cli/progress.h"
#include "tessary-cli/store_access.h"
#include "tessary-core/unicode.h"
#include "tessary-ffi/json_codec.h"
#include "tessary-search/hybrid_ranking.h"
#include "tessary-search/idea_search.h"
#include "tessary-search/work_search.h"
#include "tessary-store/partial_store.h"
#include "tessary-store/store_appender.h"
#include "tessary-store/tessary_store.h"
#include "tessary-store/user_records.h"

namespace tessary::cli {

namespace {

using nlohmann::json;

// The store's search: its kept index when that is current or can catch up from the log,
// otherwise the whole store opened read-only and indexed afresh (the store then stays open, so
// that damage its opening found can be reported).
struct OpenedSearch {
  std::unique_ptr<store::TessaryStore> store;  // null when the kept file answered
  std::optional<search::IdeaSearch> search;
};

tessary::base::Result<OpenedSearch> open_search(const std::string& dir) {
  OpenedSearch opened;
  if (auto kept = search::IdeaSearch::from_kept(dir)) {
    opened.search = std::move(*kept);
    return opened;
  }
  opened.store = TRY(open_store_for_reading(dir));
  opened.search = search::IdeaSearch::for_store(*opened.store);
  return opened;
}

tessary::base::Status refuse_damaged_log(const OpenedSearch& opened, const std::string& dir,
                                         bool allow_damage) {
  if (!opened.store) return {};  // the kept file covered the whole, intact log
  return refuse_damaged(*opened.store, dir, allow_damage);
}

}  // namespace

tessary::base::Status run_search(const SearchArgs& args, std::ostream& out) {
  std::string query;
  for (const std::string& word : args.query) {
    if (!query.empty()) query += ' ';
    query += word;
  }
  if (!core::is_valid_utf8(query)) return tessary::base::fail("the query is not valid UTF-8");
  search::ParsedQuery parsed =
      args.words_only ? search::plain_words(query) : TRY(search::parse_query(query));
  TRY(with_context(check_store_dir(args.store_dir), [&] { return "open " + args.store_dir; }));
  OpenedSearch opened = TRY(open_search(args.store_dir));
  if (!parsed.tags.empty()) {
    // Tags are read from the store itself; the kept search file does not hold them.
    if (!opened.store) opened.store = TRY(open_store_for_reading(args.store_dir));
    search::resolve_tags(*opened.store, parsed);
  }

  // By meaning too when the store has vectors and the model is there; --meaning insists.
  // Phrases, exclusions and filters are the words' to apply: such a query ranks by words.
  // The model, the vectors and the query's vector are made on another thread while the
  // words rank on this one.
  struct Meaning {
    tessary::base::Result<search::MeaningSearch> search;
    std::optional<std::vector<float>> query;
  };
  std::future<Meaning> meaning_load;
  if (!args.words_only && (parsed.only_words() || args.meaning_only)) {
    meaning_load = std::async(std::launch::async, [&]() -> Meaning {
      auto m = open_meaning(args.store_dir, args.model);
      if (!m) return {std::move(m), std::nullopt};
      auto v = m->embed(query);
      return {std::move(m), std::move(v)};
    });
  }

  // The works of the bibliography are in the graph. A store read around no key holds them
  // (every node outside the media, ideas and entities) without the ideas; when it cannot be
  // read so, the whole store is opened.
  search::WorkSearch works;
  if (opened.search->stats().works > 0) {
    if (opened.store) {
      works = search::WorkSearch::for_store(*opened.store);
    } else if (auto bibliography = store::open_around_key(args.store_dir, "")) {
      works = search::WorkSearch::for_store(*bibliography);
    } else {
      opened.store = TRY(open_store_for_reading(args.store_dir));
      works = search::WorkSearch::for_store(*opened.store);
    }
  }
  const std::vector<search::WorkHit> work_hits = works.search(parsed, args.k);
  const search::ParsedQuery ideas_query = works.with_work_ids(parsed);

  const size_t pool = std::max<size_t>(args.k, 100);
  std::vector<query::ScoredDoc> words;
  if (meaning_load.valid() && !args.meaning_only) words = opened.search->rank(ideas_query, pool);

  std::optional<search::MeaningSearch> meaning;
  std::optional<std::vector<float>> query_vector;
  if (meaning_load.valid()) {
    Meaning m = meaning_load.get();
    if (m.search) {
      meaning = std::move(*m.search);
      query_vector = std::move(m.query);
    } else if (args.meaning_only) {
      return std::unexpected(std::move(m.search.error()));
    } else if (ProgressBar::stderr_is_terminal()) {
      std::cerr << "words only: " << base::printable_chain(m.search.error()) << '\n';
    }
  }

  std::vector<search::SearchHit> hits;
  std::vector<bool> meaning_only;
  if (meaning) {
    const std::vector<query::ScoredDoc> near = meaning->rank(*opened.search, query_vector, pool);
    for (const search::FusedDoc& f : search::fuse_rankings(words, near, args.k)) {
      if (auto h = opened.search->hit({f.doc, f.score}, search::IdeaSearch::WithCitation::Yes)) {
        hits.push_back(std::move(*h));
        meaning_only.push_back(f.meaning_only && !args.meaning_only);
      }
    }
  }
  if (!meaning || !opened.search->healthy()) {
    meaning.reset();
    meaning_only.clear();
    hits = opened.search->search(ideas_query, args.k);
  }
  if (!opened.search->healthy()) {
    // The kept file is damaged where this query read it. Opening the store anew would map the
    // same file again, so the search indexes the store's own ideas afresh instead.
    if (!opened.store) opened.store = TRY(open_store_for_reading(args.store_dir));
    hits = opened.search->search_store(*opened.store, ideas_query, args.k);
  }

  if (args.json) {
    json list = json::array();
    for (const search::WorkHit& w : work_hits) {
      list.push_back({{"kind", "work"},
                      {"id", w.id},
                      {"key", w.key},
                      {"title", w.title},
                      {"authors", w.authors},
                      {"year", w.year ? json(*w.year) : json(nullptr)},
                      {"venue", w.venue},
                      {"notice", w.notice},
                      {"retracted", w.retracted},
                      {"link", w.link}});
    }
    for (size_t i = 0; i < hits.size(); ++i) {
      const search::SearchHit& hit = hits[i];
      json item = {{"citation", hit.citation},
                   {"id", hit.row.id},
                   {"media_id", hit.row.media_id},
                   {"media_title", hit.media_title},
                   {"moment", hit.moment},
                   {"only_in_quote", hit.only_in_quote},
                   {"speaker", hit.row.speaker ? json(*hit.row.speaker) : json(nullptr)},
                   {"statement", hit.row.statement},
                   {"t_start", hit.row.t_start}};
      if (meaning) item["by_meaning_only"] = bool(meaning_only[i]);
      if (hit.row.source == "machine_transcript") item["machine_transcript"] = true;
      if (hit.row.source == store::kNoteSource) item["own"] = true;
      list.push_back(std::move(item));
    }
    out << ffi::dump_json(list) << '\n';
    return refuse_damaged_log(opened, args.store_dir, args.allow_damage);
  }
  // The works first, a block each: what the work is, its title, where it appeared and its
  // notice, its link.
  for (const search::WorkHit& w : work_hits) {
    out << base::printable(search::work_heading(w)) << '\n' << base::printable(w.title) << '\n';
    std::string where = w.venue;
    if (!w.notice.empty()) where += (where.empty() ? "" : " \u00b7 ") + w.notice;
    if (!where.empty()) out << base::printable(where) << '\n';
    out << base::printable(w.link) << "\n\n";
  }
  // One block per hit, as the window's cards: speaker (left out when there is none),
  // statement, a note when only its meaning matched, source and moment, citation; then the
  // window's status line.
  for (size_t i = 0; i < hits.size(); ++i) {
    const search::SearchHit& hit = hits[i];
    if (hit.row.speaker && !hit.row.speaker->empty())
      out << base::printable(*hit.row.speaker) << '\n';
    out << base::printable(hit.row.statement) << '\n';
    if (meaning && meaning_only[i]) out << "(by meaning only: no word of the query)\n";
    if (hit.row.source == "machine_transcript") {
      out << "(machine transcript: rough text, findable, not quotable)\n";
    }
    const std::string source = search::source_line(hit);
    if (!source.empty()) out << base::printable(source) << '\n';
    out << base::printable(hit.citation) << "\n\n";
  }
  if (!work_hits.empty()) out << search::works_count(work_hits.size()) << " \u00b7 ";
  out << search::results_line(hits.size(), !meaning ? "BM25 + CJK bigrams"
                                           : args.meaning_only
                                               ? "by meaning"
                                               : "BM25 + CJK bigrams, and by meaning")
      << '\n';
  if (meaning && !meaning->current()) {
    std::cerr << "the meaning vectors lag behind the store; bring them up with: tessary embed "
              << base::printable(args.store_dir) << '\n';
  }
  return refuse_damaged_log(opened, args.store_dir, args.allow_damage);
}

tessary::base::Status run_stats(const StatsArgs& args, std::ostream& out) {
  TRY(with_context(check_store_dir(args.store_dir), [&] { return "open " + args.store_dir; }));
  // The counts kept with the search index; the whole store only when they are not current.
  const OpenedSearch opened = TRY(open_search(args.store_dir));
  const store::Stats s = opened.search->stats();
  if (args.json) {
    const json doc = {{"entities", s.entities}, {"ideas", s.ideas},     {"media", s.media},
                      {"mentions", s.mentions}, {"notices", s.notices}, {"spoken", s.spoken},
                      {"works", s.works},       {"written", s.written}};
    out << ffi::dump_json(doc) << '\n';
    return refuse_damaged_log(opened, args.store_dir, args.allow_damage);
  }
  const std::pair<const char*, uint64_t> rows[] = {
      {"media", s.media},     {"ideas", s.ideas},       {"spoken", s.spoken},
      {"written", s.written}, {"entities", s.entities}, {"mentions", s.mentions},
      {"works", s.works},     {"notices", s.notices}};
  for (const auto& [name, count] : rows) {
    std::string label = name;
    label.resize(10, ' ');
    out << label << count << '\n';
  }
  return refuse_damaged_log(opened, args.store_dir, args.allow_damage);
}

tessary::base::Status run_compact(const std::string& store_dir, bool keep_previous,
                                  std::ostream& out) {
  auto store = TRY(open_store_for_writing(store_dir, MustExist::Yes));
  const StoreSizes before = store_sizes(store_dir);
  TRY(with_context(store->db().checkpoint(), [&] { return "compacting " + store_dir; }));
  // The kept search file and key index named the log that the checkpoint just emptied.
  TRY(finish_writes(*store, store_dir));
  (void)store::keep_key_index(*store);
  // The places file is made by reading the new snapshot back from the storage device, every
  // record of it and its checksum. Once that has succeeded the generation it replaced, kept
  // for recovery until the new one was known to be whole, goes.
  tessary::base::Result<bool> verified = store::keep_places(*store);
  if (!keep_previous && verified && *verified) {
    TRY(with_context(ostrune::Storage::at(store_dir).drop_previous_generation(),
                     [&] { return "compacting " + store_dir; }));
  }
  const StoreSizes after = store_sizes(store_dir);
  auto line = [&](const char* when, const StoreSizes& s) {
    out << when << s.total << " bytes (log " << s.log << ", snapshot " << s.snapshot << ")\n";
  };
  line("before: ", before);
  line("after:  ", after);
  return {};
}

}  // namespace tessary::cli
