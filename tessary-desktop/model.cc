#include "tessary-desktop/model.h"

#include <algorithm>

#include "tessary-core/hosts.h"
#include "tessary-core/unicode.h"
#include "tessary-desktop/scene.h"
#include "tessary-ffi/pick_ranking.h"
#include "tessary-ffi/seed_corpus.h"
#include "tessary-search/hybrid_ranking.h"
#include "tessary-store/bib_records.h"
#include "tessary-store/store_audit.h"
#include "tessary-store/user_records.h"

namespace tessary::desktop {

namespace {

// The position a work's hit has among the ideas: none.
constexpr uint32_t kNoIdea = UINT32_MAX;

}  // namespace

std::string stats_banner(const store::Stats& stats) {
  if (stats.ideas == 0 && stats.media == 0 && stats.entities == 0 && stats.works == 0) {
    return "A new, empty store \u00b7 fill it with tessary ingest, import-subtitles, import-pdf "
           "or import-bib";
  }
  auto count = [](uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + (n == 1 ? one : many);
  };
  std::string banner = count(stats.ideas, " grounded idea (", " grounded ideas (") +
                       std::to_string(stats.spoken) + " spoken / " + std::to_string(stats.written) +
                       " written) \u00b7 " + count(stats.media, " source", " sources") +
                       " \u00b7 " + count(stats.entities, " concept", " concepts");
  // A store without a bibliography keeps the line it always had.
  if (stats.works > 0) {
    banner += " \u00b7 " + std::to_string(stats.works) + (stats.works == 1 ? " work" : " works");
    if (stats.notices > 0) {
      banner += " (" + std::to_string(stats.notices) + " with a retraction notice)";
    }
  }
  return banner;
}

std::string seed_banner() {
  return "Zero-config offline store + FFI v" + std::string(kVersion) + " \u00b7 Tab: switch view";
}

Model::Model(std::unique_ptr<store::TessaryStore> store, search::IdeaSearch search)
    : store_(std::move(store)), search_(std::move(search)) {}

std::string damage_banner(const store::TessaryStore* store) {
  if (store == nullptr || !store->db().damaged()) return {};
  return " \u00b7 the store is damaged: `tessary check` tells what, `tessary salvage` keeps "
         "what still reads";
}

Model Model::from_store(std::unique_ptr<store::TessaryStore> store, const StepReport& report) {
  // The kept index and counts beside a durable store, caught up or rebuilt as needed.
  if (report) report("opening its search index", 2, 3);
  search::IdeaSearch search = search::IdeaSearch::for_store(*store);
  if (report) {
    report("auditing the citations of " + with_thousands(search.idea_count()) + " ideas", 3, 3);
  }
  return from_graph(std::move(store), std::move(search));
}

Model Model::from_graph(std::unique_ptr<store::TessaryStore> store, search::IdeaSearch search) {
  const store::Stats stats = search.stats();
  const std::string damage = damage_banner(store.get());
  Model model(std::move(store), std::move(search));
  model.read_works();
  model.picks = ffi::rank_picks(ffi::bundled_seed_comments());
  model.use_store_notices();
  model.banner = stats_banner(stats) + damage;
  return model;
}

Model Model::from_search(search::IdeaSearch search) {
  return from_graph(nullptr, std::move(search));
}

void Model::follow(std::function<void()> wake) {
  wake_ = wake;  // for the store writer, too
  if (!following_ || follower_ != nullptr) return;
  StoreFollower::Start start = std::move(*following_);
  following_.reset();
  start.has_graph = store_ != nullptr;
  follower_ = std::make_unique<StoreFollower>(std::move(start), search_.share(), std::move(wake));
}

bool Model::take_news() {
  bool changed = false;
  if (writer_ != nullptr) {
    if (std::optional<WriteOutcome> written = writer_->take()) {
      take_written(std::move(*written));
      changed = true;
    }
  }
  if (follower_ == nullptr) return changed;
  StoreNews news = follower_->take();
  if (news.empty()) return changed;
  if (news.store != nullptr) use_store(std::move(news.store), news.store_read_at);
  if (news.search) {
    use_search(std::move(*news.search));
    // A window that holds the graph keeps it up to date, so that the tags and notes others
    // write show too (read again once the store is quiet).
    if (store_ != nullptr) follower_->refresh_graph();
  }
  return true;
}

void Model::use_store_notices() {
  // The store's notices count only where it holds any: otherwise the audit document is
  // exactly the built-in one.
  if (store_ != nullptr && store_->has_retraction_notices()) {
    const store::TessaryStore* store = store_.get();
    stored_notice = [store](std::string_view doi) { return store::stored_notice(*store, doi); };
  } else {
    stored_notice = nullptr;
  }
  audit_bibliography();
}

void Model::use_store(std::unique_ptr<store::TessaryStore> store,
                      std::chrono::steady_clock::time_point read_at) {
  store_ = std::move(store);
  // What this window wrote before the graph's read began is in it.
  std::erase_if(own_, [read_at](const auto& own) { return own.second.at < read_at; });
  banner = stats_banner(search_.stats()) + damage_banner(store_.get());
  use_store_notices();
  const bool had_works = !works_search_.empty();
  read_works();
  if (library_open) fill_library();
  if (detail_open) load_detail();
  fill_tag_box();
  // The works the last query finds, now that they are read.
  if (!had_works && !works_search_.empty() && !last_query_.empty() && !detail_open &&
      !library_open) {
    const std::string again = last_query_;
    search_for(again);
  }
}

void Model::read_works() {
  if (store_ != nullptr && search_.stats().works > 0) {
    works_search_ = search::WorkSearch::for_store(*store_);
  } else {
    works_search_ = search::WorkSearch();
  }
}

void Model::use_search(search::IdeaSearch search) {
  search_ = std::move(search);
  banner = stats_banner(search_.stats()) + damage_banner(store_.get());
  // Nothing to run again before the first query, nor once the query was emptied (which
  // cleared its hits and the status line).
  if (last_query_.empty() || (hits.empty() && status == kInitialStatus)) return;
  // The same query over the new search, the selected hit (and its open detail) kept where it
  // is still found, on the page that shows it.
  std::optional<std::string> selected_id;
  auto identity = [](const Hit& h) { return h.work_id.empty() ? h.idea_id : "work " + h.work_id; };
  if (selected_hit && *selected_hit < hits.size()) selected_id = identity(hits[*selected_hit]);
  const bool was_open = detail_open;
  const std::size_t scroll = hit_scroll;
  const std::string again = last_query_;
  search_for(again);
  if (!selected_id) {
    hit_scroll = std::min(scroll, hits.empty() ? 0 : hits.size() - 1);
    return;
  }
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (identity(hits[i]) != *selected_id) continue;
    selected_hit = i;
    hit_scroll =
        i >= scroll && i < scroll + kCardsPerPage ? scroll : i / kCardsPerPage * kCardsPerPage;
    if (was_open) {
      detail_open = true;
      load_detail();
    }
    break;
  }
}

Model Model::bundled() {
  // A store in memory has no log, so its writes of the seed's valid texts cannot fail.
  std::unique_ptr<store::TessaryStore> store = store::TessaryStore::memory(kStoreDim);
  for (const core::IdeaDoc& doc : ffi::bundled_seed_docs()) {
    const std::size_t colon = doc.media_id.find(':');
    core::MediaRecord media;
    media.id = doc.media_id;
    media.platform = doc.media_id.substr(0, colon);
    media.url = "https://" + std::string(core::hosts::kOwnWatchHost) + "/watch?v=" + doc.media_id;
    media.kind = core::MediaKind::Av;
    media.duration_s = 1800.0;
    media.title = doc.statement;
    media.uploader = doc.speaker;
    media.upload_date = "2026-11-15";
    media.native_language = "en";
    media.license = "CC-BY-4.0";
    media.provenance = "bundled_ffi";
    media.extra = nullptr;
    (void)store->add_media(media);

    store::IdeaWrite write;
    write.statement = doc.statement;
    write.quote = doc.quote;
    write.speaker = doc.speaker;
    write.t_start = doc.t_start;
    write.entities = {"science", "verification"};
    (void)store->add_idea(doc.media_id, write);
  }
  Model model = from_store(std::move(store));
  model.banner = seed_banner();
  return model;
}

void Model::run_query() {
  const std::string_view trimmed = core::trim_white_space(query);
  if (trimmed.empty()) return;
  search_for(trimmed);
}

void Model::search_for(std::string_view trimmed) {
  last_query_ = std::string(trimmed);
  const tessary::base::Result<search::ParsedQuery> parsed = search::parse_query(trimmed);
  if (!parsed) {
    // Say what does not read, and what does.
    hits.clear();
    hit_ideas_.clear();
    hit_scroll = 0;
    selected_hit.reset();
    detail_open = false;
    detail.reset();
    status = parsed.error().message() + " \u00b7 " + std::string(search::kQuerySyntaxHint);
    return;
  }
  const std::vector<std::string> stemmers = search_.stemmers();
  // The works are in the graph: read in the background when this model has none yet, the
  // query then runs again (use_store()).
  if (store_ == nullptr && search_.stats().works > 0 && follower_ != nullptr) {
    follower_->refresh_graph();
  }
  const std::vector<search::WorkHit> work_hits =
      works_search_.search(*parsed, works_search_.size());
  search::ParsedQuery ideas_query = works_search_.with_work_ids(*parsed);
  // Tags are in the graph too: read as the works are when this model has none yet.
  if (!ideas_query.tags.empty()) {
    if (store_ != nullptr) {
      search::resolve_tags(*store_, ideas_query);
    } else if (follower_ != nullptr && search_.stats().works == 0) {
      follower_->refresh_graph();
    }
  }
  std::vector<Hit> found;
  // A kept index found damaged while its rows are read is rebuilt by the second ranking, so
  // no hit is left out for a bad byte.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Without the graph a damaged kept file cannot be rebuilt here: the follower reads the
    // whole store instead and hands over what it built.
    std::vector<query::ScoredDoc> ranked =
        store_ != nullptr ? search_.rank_store(*store_, ideas_query, search_.idea_count())
                          : search_.rank(ideas_query, search_.idea_count());
    // With vectors, the words' ranking fused with the nearest in meaning (phrases, exclusions
    // and filters are the words' alone to apply).
    std::vector<bool> meaning_only(ranked.size(), false);
    if (meaning_ && parsed->only_words()) {
      const std::vector<query::ScoredDoc> near = meaning_->rank(search_, trimmed, 100);
      const auto fused = search::fuse_rankings(ranked, near, ranked.size() + near.size());
      ranked.clear();
      meaning_only.clear();
      for (const search::FusedDoc& f : fused) {
        ranked.push_back({f.doc, f.score});
        meaning_only.push_back(f.meaning_only);
      }
    }
    found.clear();
    found.reserve(work_hits.size() + ranked.size());
    hit_ideas_.clear();
    hit_ideas_.reserve(work_hits.size() + ranked.size());
    // The works first, marked as works; they have no position among the ideas.
    for (const search::WorkHit& w : work_hits) {
      Hit hit{search::work_heading(w), w.title, w.link};
      hit.source = w.venue;
      hit.work_id = w.id;
      found.push_back(std::move(hit));
      hit_ideas_.push_back({kNoIdea, w.score});
    }
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      const query::ScoredDoc& r = ranked[i];
      std::optional<search::SearchHit> h = search_.hit(r, search::IdeaSearch::WithCitation::No);
      if (!h) continue;
      h->only_in_quote = search::matched_only_in_quote(h->row, *parsed, stemmers);
      Hit hit{h->row.speaker.value_or(""), std::move(h->row.statement), "", std::move(h->row.id)};
      hit.by_meaning_only = meaning_only[i];
      hit.machine_transcript = h->row.source == "machine_transcript";
      hit.own_note = h->row.source == store::kNoteSource;
      hit.source = search::source_line(*h);
      found.push_back(std::move(hit));
      hit_ideas_.push_back(r);
    }
    if (search_.healthy()) break;
    if (store_ == nullptr) {
      if (follower_ != nullptr) follower_->rebuild();
      break;
    }
  }
  hits = std::move(found);
  hit_scroll = 0;
  selected_hit.reset();
  detail_open = false;
  detail.reset();
  for (std::size_t i = 0; i < std::min(hits.size(), kCardsPerPage); ++i) cite(i);
  status =
      search::results_line(hits.size() - work_hits.size(),
                           meaning_ && parsed->only_words() ? "BM25 + CJK bigrams, and by meaning"
                                                            : "BM25 + CJK bigrams");
  if (!work_hits.empty()) status = search::works_count(work_hits.size()) + " \u00b7 " + status;
}

void Model::cite(std::size_t i) {
  Hit& hit = hits[i];
  if (!hit.citation.empty() || i >= hit_ideas_.size() || !hit.work_id.empty()) return;
  if (auto h = search_.hit(hit_ideas_[i], search::IdeaSearch::WithCitation::Yes)) {
    hit.citation = std::move(h->citation);
  }
}

void Model::prepare_frame() {
  const std::size_t first = std::min(hit_scroll, hits.size());
  for (std::size_t i = first; i < std::min(hits.size(), first + kCardsPerPage); ++i) cite(i);
  if (selected_hit && *selected_hit < hits.size()) cite(*selected_hit);
  // The tags of the cards shown, as far as the graph read so far and this window's writes
  // tell.
  if (store_ != nullptr || !own_.empty()) {
    for (std::size_t i = first; i < std::min(hits.size(), first + kCardsPerPage); ++i) {
      hits[i].tags = tags_shown(hits[i].item_key());
    }
  }
  // So do the tags a tag box starts with.
  if (box && box->kind == WriteBox::Kind::Tags && store_ == nullptr && follower_ != nullptr) {
    follower_->refresh_graph();
  }
  // The audit against the store's notices needs the graph.
  if (view() == View::Verify && store_ == nullptr && follower_ != nullptr) {
    follower_->refresh_graph();
  }
}

namespace {

const std::string* text_prop(const ostrune::Node& node, std::string_view key) {
  const ostrune::Value* value = node.props.get(key);
  return value == nullptr ? nullptr : value->as_string();
}

}  // namespace

void Model::load_detail() {
  if (!selected_hit || *selected_hit >= hits.size()) return;
  if (!hits[*selected_hit].work_id.empty()) {
    open_work_of_hit(hits[*selected_hit]);
    return;
  }
  // The item's title and date and the idea's entities are in the graph: filled in when it
  // arrives.
  if (store_ == nullptr && follower_ != nullptr) follower_->refresh_graph();
  cite(*selected_hit);
  const Hit& hit = hits[*selected_hit];
  HitDetail d;
  d.speaker = hit.speaker;
  d.statement = hit.statement;
  d.citation = hit.citation;
  d.by_meaning_only = hit.by_meaning_only;
  d.machine_transcript = hit.machine_transcript;
  std::optional<search::SearchHit> found;
  if (*selected_hit < hit_ideas_.size()) {
    found = search_.hit(hit_ideas_[*selected_hit], search::IdeaSearch::WithCitation::No);
  }
  if (found) {
    const store::IdeaRow& idea = found->row;
    d.quote = idea.quote;
    auto context = [](const std::optional<search::SearchHit>& h) {
      if (!h) return std::string();
      return h->moment.empty() ? h->row.statement : h->moment + " \u00b7 " + h->row.statement;
    };
    const auto [before, after] = search_.neighbours(hit_ideas_[*selected_hit].doc);
    d.before = context(before);
    d.after = context(after);
    // An item the store does not hold counts as audio-visual, as the store has it.
    d.media_kind =
        core::media_kind_name(search_.media_kind(idea.media_id).value_or(core::MediaKind::Av));
  }
  // The item's title and date and the idea's entities are in the graph, once it is read.
  if (found && store_ != nullptr) {
    const store::IdeaRow& idea = found->row;
    if (std::optional<store::NodeId> media =
            store_->lookup(store::KeySpace::Media, idea.media_id)) {
      if (std::optional<ostrune::Node> node = store_->db().get_node(*media)) {
        if (const std::string* title = text_prop(*node, "title")) d.media_title = *title;
        if (const std::string* date = text_prop(*node, "upload_date")) d.media_date = *date;
        if (const std::string* work_id = text_prop(*node, "work_id")) {
          if (std::optional<store::Work> w = store_->work(*work_id)) {
            d.work = store::work_key(*w) + " \u00b7 " + w->title;
          }
        }
      }
    }
    const std::optional<store::NodeId> id = store_->lookup(store::KeySpace::Idea, idea.id);
    // An idea written after the graph was read: the follower reads it again, and the detail
    // is filled in when it arrives.
    if (!id && follower_ != nullptr) follower_->refresh_graph();
    if (id) {
      for (const auto& [entity, edge] :
           store_->db().neighbors(*id, ostrune::Direction::Outgoing, "mentions")) {
        std::optional<ostrune::Node> node = store_->db().get_node(entity);
        const std::string* label = node ? text_prop(*node, "label") : nullptr;
        if (label != nullptr && !label->empty()) d.entities.push_back(*label);
      }
    }
  }
  d.tags = tags_shown(hit.idea_id);
  d.notes = notes_shown(hit.idea_id);
  detail = std::move(d);
}

}  // namespace tessary::desktop
