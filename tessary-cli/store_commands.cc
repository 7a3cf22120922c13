// `tessary search`, `tessary stats` and `tessary compact`: the commands over one store.

#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrune/error.h"
#include "tessary-cli/commands.h"
#include "tessary-cli/printable.h"
#include "tessary-cli/store_access.h"
#include "tessary-core/idea_doc.h"
#include "tessary-core/unicode.h"
#include "tessary-ffi/json_codec.h"
#include "tessary-query/idea_index.h"
#include "tessary-store/tessary_store.h"

namespace tessary::cli {

namespace {

using nlohmann::json;

struct Hit {
  const store::IdeaRow* idea;
  std::string citation;
};

// The window's search: an index over every idea of the store, asked for the best k ids of
// the trimmed query, each id turned back into its idea (the last idea of an id wins).
std::vector<Hit> search_store(const store::TessaryStore& store, std::string_view query, size_t k,
                              std::vector<store::IdeaRow>& rows) {
  rows = store.all_ideas();
  std::unordered_map<std::string_view, const store::IdeaRow*> by_id;
  std::vector<core::IdeaDoc> docs;
  docs.reserve(rows.size());
  for (const store::IdeaRow& row : rows) {
    by_id[row.id] = &row;
    docs.push_back(core::IdeaDoc{row.id, row.media_id, row.statement, row.quote,
                                 row.speaker.value_or(""), row.t_start});
  }
  const query::TessaryIndex index = query::TessaryIndex::from_docs(std::move(docs));
  std::vector<Hit> hits;
  for (const std::string& id : index.sparse(core::trim_white_space(query), k)) {
    const auto it = by_id.find(id);
    if (it == by_id.end()) continue;
    hits.push_back(Hit{it->second, store.citation(it->second->media_id, it->second->t_start)});
  }
  return hits;
}

}  // namespace

ostrune::Status run_search(const SearchArgs& args, std::ostream& out) {
  std::string query;
  for (const std::string& word : args.query) {
    if (!query.empty()) query += ' ';
    query += word;
  }
  if (!core::is_valid_utf8(query)) return ostrune::fail("the query is not valid UTF-8");
  auto store = TRY(open_store_for_reading(args.store_dir));
  std::vector<store::IdeaRow> rows;
  const std::vector<Hit> hits = search_store(*store, query, args.k, rows);

  if (args.json) {
    json list = json::array();
    for (const Hit& hit : hits) {
      list.push_back({{"citation", hit.citation},
                      {"id", hit.idea->id},
                      {"media_id", hit.idea->media_id},
                      {"speaker", hit.idea->speaker ? json(*hit.idea->speaker) : json(nullptr)},
                      {"statement", hit.idea->statement},
                      {"t_start", hit.idea->t_start}});
    }
    out << ffi::dump_json(list) << '\n';
    return refuse_damaged(*store, args.store_dir, args.allow_damage);
  }
  // One block per hit, as the window's cards: speaker (left out when there is none),
  // statement, citation; then the window's status line.
  for (const Hit& hit : hits) {
    if (hit.idea->speaker && !hit.idea->speaker->empty()) {
      out << printable(*hit.idea->speaker) << '\n';
    }
    out << printable(hit.idea->statement) << '\n' << printable(hit.citation) << "\n\n";
  }
  if (hits.empty()) {
    out << "No grounded ideas found.\n";
  } else {
    out << hits.size() << " cited results (BM25 + CJK bigrams)\n";
  }
  return refuse_damaged(*store, args.store_dir, args.allow_damage);
}

ostrune::Status run_stats(const StatsArgs& args, std::ostream& out) {
  auto store = TRY(open_store_for_reading(args.store_dir));
  const store::Stats s = store->stats();
  if (args.json) {
    const json doc = {{"entities", s.entities}, {"ideas", s.ideas},     {"media", s.media},
                      {"mentions", s.mentions}, {"spoken", s.spoken}, {"written", s.written}};
    out << ffi::dump_json(doc) << '\n';
    return refuse_damaged(*store, args.store_dir, args.allow_damage);
  }
  const std::pair<const char*, uint64_t> rows[] = {
      {"media", s.media},       {"ideas", s.ideas},       {"spoken", s.spoken},
      {"written", s.written},   {"entities", s.entities}, {"mentions", s.mentions}};
  for (const auto& [name, count] : rows) {
    std::string label = name;
    label.resize(10, ' ');
    out << label << count << '\n';
  }
  return refuse_damaged(*store, args.store_dir, args.allow_damage);
}

ostrune::Status run_compact(const std::string& store_dir, std::ostream& out) {
  auto store = TRY(open_store_for_writing(store_dir, MustExist::Yes));
  const StoreSizes before = store_sizes(store_dir);
  TRY(with_context(store->db().checkpoint(), [&] { return "compacting " + store_dir; }));
  const StoreSizes after = store_sizes(store_dir);
  auto line = [&](const char* when, const StoreSizes& s) {
    out << when << s.total << " bytes (log " << s.log << ", snapshot " << s.snapshot << ")\n";
  };
  line("before: ", before);
  line("after:  ", after);
  return {};
}

}  // namespace tessary::cli
