#include "tessary-search/idea_search.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>

#include "ostrune/snapshot.h"
#include "ostrune/wal_entry.h"
#include "ostrune/wal_reader.h"
#include "tessary-core/unicode.h"
#include "tessary-query/tokenizer.h"
#include "tessary-store/store_counts.h"
#include "tessary-store/stored_items.h"

namespace tessary::search {

namespace {

namespace fsys = std::filesystem;
using ostrune::WalEntry;
using store::IdeaRow;
using store::IdeaRowReader;
using store::NodeId;
using store::Stats;

void index_idea(query::Bm25Okapi::Builder& builder, std::string_view statement,
                std::string_view quote, std::string& text, query::TermList& terms) {
  text.assign(statement);
  text.push_back(' ');
  text.append(quote);
  query::tokenize_into(text, terms);
  builder.add_document(terms);
}

// A media item the log adds, with its own texts.
struct AddedMedia {
  core::MediaKind kind = core::MediaKind::Av;
  std::string url;
  std::optional<std::string> native_language;
};
using AddedMediaMap = std::map<std::string, AddedMedia, std::less<>>;

// Follows the log records after a kept file's position, collecting what they add: each new
// idea goes straight into the rows and the index being built, so that no copy of the ideas
// is held besides them; the counts change as the store's counting rules say.
class CatchUp {
 public:
  CatchUp(const SearchFile& file, const query::Bm25Okapi& mapped, SearchRows& rows)
      : file_(file),
        mapped_(mapped),
        rows_(rows),
        stats_(file.header().stats),
        orphans_(file.header().orphan_ideas) {
    last_node_ = file.idea_count() == 0 ? NodeId() : file.idea_node(file.idea_count() - 1);
  }

  // False when the record changes what the kept file cannot follow.
  bool apply(WalEntry&& entry) {
    return std::visit([&](auto& r) { return apply_record(r); }, entry.record);
  }

  const AddedMediaMap& media() const { return media_; }
  const Stats& stats() const { return stats_; }
  uint64_t orphans() const { return orphans_; }
  // The index with the new ideas added; nothing when there were none.
  std::optional<query::Bm25Okapi> grown_index() && {
    if (!builder_) return std::nullopt;
    return std::move(*builder_).finish(IdeaSearch::kK1, IdeaSearch::kB, IdeaSearch::kEpsilon);
  }

 private:
  std::optional<core::MediaKind> kind_of(std::string_view key) const {
    if (auto it = media_.find(key); it != media_.end()) return it->second.kind;
    bool damaged = false;  // the whole file was checked before catching up
    if (auto m = file_.media(key, damaged)) return m->kind;
    return std::nullopt;
  }
  bool is_idea(NodeId node) const {
    if (new_ideas_.count(node) > 0) return true;
    size_t lo = 0, hi = file_.idea_count();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (file_.idea_node(mid) < node) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo < file_.idea_count() && file_.idea_node(lo) == node;
  }

  bool apply_record(WalEntry::InsertNode& r) {
    store::count_nodes(stats_, r.label);
    if (r.label == store::kWorkLabel) store::count_notice(stats_, r.props);
    if (r.label == store::kMediaLabel) {
      const std::string* key = store::prop_text(r.props, "id");
      if (key == nullptr) return true;  // the store never looks such a node up
      if (kind_of(*key)) return false;  // a second node for one key
      AddedMedia m;
      m.kind = store::media_kind_of(r.props);
      // Ideas already counted as spoken for want of their item may turn written.
      if (orphans_ > 0 && m.kind == core::MediaKind::Document) return false;
      if (const std::string* url = store::prop_text(r.props, "url")) m.url = *url;
      if (const std::string* lang = store::prop_text(r.props, "native_language")) {
        m.native_language = *lang;
      }
      media_.emplace(*key, std::move(m));
    } else if (r.label == store::kIdeaLabel) {
      if (r.id <= last_node_) return false;  // not in write order
      last_node_ = r.id;
      IdeaRowReader idea;
      for (auto& [key, value] : r.props.map()) idea.read(key, std::move(value));
      if (idea.has_media_id) {
        const std::optional<core::MediaKind> kind = kind_of(idea.row.media_id);
        if (!kind) ++orphans_;
        store::count_grounded_ideas(stats_, kind);
      }
      new_ideas_.insert(r.id);
      rows_.add_idea(r.id, idea.row);
      if (!builder_) builder_.emplace(query::Bm25Okapi::Builder::resume(mapped_));
      index_idea(*builder_, idea.row.statement, idea.row.quote, text_, terms_);
    }
    return true;
  }
  bool apply_record(WalEntry::InsertEdge& r) {
    store::count_edges(stats_, r.label, is_idea(r.from));
    return true;
  }
  // What the file cannot tell: which node or edge a removal or an update touches.
  bool apply_record(WalEntry::RemoveNode&) { return false; }
  bool apply_record(WalEntry::UpdateProps&) { return false; }
  bool apply_record(WalEntry::RemoveEdge&) { return false; }
  template <typename R>
  bool apply_record(R&) {
    return true;  // embeddings, hyperedges and the reserved kinds change nothing here
  }

  const SearchFile& file_;
  const query::Bm25Okapi& mapped_;
  SearchRows& rows_;
  Stats stats_;
  uint64_t orphans_;
  NodeId last_node_;
  std::optional<query::Bm25Okapi::Builder> builder_;
  std::string text_;
  query::TermList terms_;
  std::unordered_set<NodeId> new_ideas_;
  AddedMediaMap media_;
};

// What a log tail that does not read means to a caller.
enum class Tail {
  // Not trusted: opening the store tells damage from an append in progress.
  Refuse,
  // Not yet written: a writer beside the reader is in the middle of an append. Caught up to
  // the last whole frame; the rest is read once it is complete.
  Pending,
};

// Applies the log's records after `from` to `catch_up`. LSNs that do not run one up from
// `expect` on (0: any first LSN) are damage, or another writer's log, that the store's opening
// reports: the file does not answer over them.
tessary::base::Result<ostrune::FrameScan> replay(const ostrune::Storage& storage, uint64_t from,
                                                 uint64_t expect, Tail tail, CatchUp& catch_up) {
  bool followable = true;
  bool in_order = true;
  const ostrune::FrameScan scan = TRY(ostrune::scan_frames(
      storage.wal_path(),
      [&](uint64_t lsn, std::span<const uint8_t> payload) {
        WalEntry entry;
        if (!ostrune::try_decode_wal_entry(payload, entry)) return false;
        in_order = in_order && (expect == 0 || lsn == expect);
        expect = lsn + 1;
        if (followable) followable = catch_up.apply(std::move(entry));
        return true;
      },
      from));
  if (!in_order) {
    return tessary::base::fail("kept search file cannot follow the log: LSNs out of order");
  }
  if (!followable) return tessary::base::fail("kept search file cannot follow the log");
  // A tail that does not read (damage, or a frame a writer is still appending): opening the
  // store tells the two apart and reports damage, so the file does not answer alone.
  if (scan.valid_len < scan.file_len && tail == Tail::Refuse) {
    return tessary::base::fail("the log has a tail that does not read");
  }
  return scan;
}

// The kept header moved to the end of the frames `scan` read, with the counts caught up.
SearchFileHeader caught_up_header(const SearchFileHeader& kept, const CatchUp& catch_up,
                                  const ostrune::FrameScan& scan, const ostrune::Storage& storage) {
  SearchFileHeader header = kept;
  header.stats = catch_up.stats();
  header.orphan_ideas = catch_up.orphans();
  header.position.end = scan.valid_len;
  header.position.has_frame = true;
  header.position.last_frame = scan.last_frame;
  header.position.last_lsn = scan.last_lsn;
  header.position.last_checksum = scan.last_checksum;
  store::add_log_time(storage.dir(), header.position);
  return header;
}

// The file's media and the added ones into `rows`, in key order.
void merge_media(const SearchFile& file, const AddedMediaMap& added, SearchRows& rows) {
  auto it = added.begin();
  auto add_new = [&] {
    KeptMedia k{it->first, it->second.kind, it->second.url, std::nullopt};
    if (it->second.native_language) k.native_language = *it->second.native_language;
    rows.add_media(k);
    ++it;
  };
  for (size_t i = 0; i < file.media_count(); ++i) {
    const KeptMedia m = file.media_at(i);
    while (it != added.end() && it->first < m.key) add_new();
    rows.add_media(m);
  }
  while (it != added.end()) add_new();
}

using Caught = std::pair<std::shared_ptr<const SearchFile>, SearchOrigin>;

// `file` brought up to the log's end, or an error saying why it cannot be: the snapshot or
// the log is not the one it was made over, or the log holds what it cannot follow.
// What becomes of a file that catch_up() brought up to the log: an image in memory, or the
// kept file of the store, written in place of the old one without an image of it.
enum class Keep { Image, Written };

tessary::base::Result<Caught> catch_up(std::shared_ptr<const SearchFile> file,
                                       const fsys::path& dir, Tail tail, Keep keep = Keep::Image) {
  const ostrune::Storage storage = ostrune::Storage::at(dir);
  const LogPosition& pos = file->header().position;
  if (TRY(store::check_log_follow(dir, pos, "kept search file")) == store::LogFollow::Current) {
    return Caught(file, SearchOrigin::Kept);
  }
  if (!file->verify_all()) return tessary::base::fail("kept search file is damaged");
  SearchRows rows = SearchRows::with_ideas_of(*file);
  const query::Bm25Okapi mapped = file->scorer(file);
  CatchUp caught(*file, mapped, rows);
  // Without a covered frame, only a log without a snapshot tells where the numbers start.
  const uint64_t expect = pos.has_frame ? pos.last_lsn + 1 : (pos.snapshot.present ? 0 : 1);
  const ostrune::FrameScan scan = TRY(replay(storage, pos.end, expect, tail, caught));
  if (scan.frames == 0) return Caught(file, SearchOrigin::Kept);  // only a partial frame
  const SearchFileHeader header = caught_up_header(file->header(), caught, scan, storage);
  merge_media(*file, caught.media(), rows);
  const std::optional<query::Bm25Okapi> grown = std::move(caught).grown_index();
  const query::Bm25Okapi& index = grown ? *grown : mapped;
  if (keep == Keep::Written) {
    TRY(SearchFile::write(dir, header, index, rows));
    return Caught(nullptr, SearchOrigin::CaughtUp);
  }
  std::vector<uint8_t> image = SearchFile::encode(header, index, rows);
  return Caught(TRY(SearchFile::from_image(std::move(image))), SearchOrigin::CaughtUp);
}

// The kept file of `dir` brought up to the log's end.
tessary::base::Result<Caught> load_kept(const fsys::path& dir, Tail tail = Tail::Refuse) {
  // Damage the sums file shows is for the store's opening to report.
  if (std::optional<std::string> why = ostrune::Storage::at(dir).quick_check()) {
    return tessary::base::fail("kept search file not used: " + *why);
  }
  std::shared_ptr<const SearchFile> file = TRY(SearchFile::open(dir));
  return catch_up(std::move(file), dir, tail);
}

}  // namespace

tessary::base::Result<LogPosition> IdeaSearch::current_position(const fsys::path& dir) {
  return store::current_log_position(dir);
}

IdeaSearch IdeaSearch::over(std::shared_ptr<const SearchFile> file, SearchOrigin origin) {
  IdeaSearch s;
  s.bm25_ = file->scorer(file);
  s.file_ = std::move(file);
  s.origin_ = origin;
  return s;
}

IdeaSearch IdeaSearch::build(const store::TessaryStore& store, const LogPosition& position) {
  query::Bm25Okapi::Builder builder;
  SearchRows rows;
  const std::vector<std::string> keys = store.media_keys();
  for (const std::string& key : keys) {
    const store::MediaFields fields = store.media_fields(key);
    KeptMedia m{key, store.media_kind(key), fields.url, std::nullopt};
    if (fields.native_language) m.native_language = *fields.native_language;
    rows.add_media(m);
  }
  SearchFileHeader header;
  header.position = position;
  header.stats = store.stats();
  std::string text;
  query::TermList terms;
  store.for_each_idea_by_node([&](NodeId node, IdeaRow&& row) {
    index_idea(builder, row.statement, row.quote, text, terms);
    // Ideas whose item the store does not hold: a media item arriving later regroups them.
    if (!std::binary_search(keys.begin(), keys.end(), row.media_id)) ++header.orphan_ideas;
    rows.add_idea(node, row);
  });
  const query::Bm25Okapi bm25 = std::move(builder).finish(kK1, kB, kEpsilon);
  return over(*SearchFile::from_image(SearchFile::encode(header, bm25, rows)), SearchOrigin::Built);
}

IdeaSearch IdeaSearch::for_store(const store::TessaryStore& store) {
  return for_store(store, nullptr);
}

IdeaSearch IdeaSearch::for_store(const store::TessaryStore& store,
                                 tessary::base::Status* kept_status) {
  const auto& dir = store.dir();
  if (!dir) return build(store, LogPosition{});
  // A damaged store keeps no file: readers answering from it would not see the damage.
  const bool writable = !store.db().is_read_only() && !store.db().damaged();
  auto keep_it = [&](const IdeaSearch& s) {
    tessary::base::Status kept = s.keep(*dir);
    if (kept_status) *kept_status = std::move(kept);
  };
  if (auto kept = load_kept(*dir)) {
    IdeaSearch s = over(std::move(kept->first), kept->second);
    if (writable && s.origin_ == SearchOrigin::CaughtUp) keep_it(s);
    return s;
  }
  // A writer holds the lock, so the log ends where the graph does.
  LogPosition position;
  if (writable) {
    if (auto now = current_position(*dir)) position = *now;
  }
  IdeaSearch s = build(store, position);
  if (writable) keep_it(s);
  return s;
}

tessary::base::Status IdeaSearch::keep_current(const fsys::path& dir) {
  if (auto file = SearchFile::open(dir)) {
    if (catch_up(std::move(*file), dir, Tail::Refuse, Keep::Written)) return {};
  }
  // No file worth catching up: the log from its start, when the log is all the store holds.
  SearchFileHeader empty;
  const ostrune::Storage storage = ostrune::Storage::at(dir);
  store::add_snapshot_identity(storage.dir(), empty.position);
  store::add_log_time(storage.dir(), empty.position);
  if (empty.position.snapshot.present) return tessary::base::fail("the store holds a snapshot");
  const query::Bm25Okapi none = query::Bm25Okapi::Builder().finish(kK1, kB, kEpsilon);
  std::shared_ptr<const SearchFile> base =
      TRY(SearchFile::from_image(SearchFile::encode(empty, none, SearchRows())));
  const Caught caught = TRY(catch_up(std::move(base), dir, Tail::Refuse, Keep::Written));
  // A log without a whole frame left the empty index as it was: that is the file to keep.
  if (caught.first) return SearchFile::write(dir, caught.first->bytes());
  return {};
}

tessary::base::Result<IdeaSearch> IdeaSearch::from_kept(const fsys::path& dir) {
  auto kept = TRY(load_kept(dir));
  return over(std::move(kept.first), kept.second);
}

tessary::base::Result<IdeaSearch> IdeaSearch::follow_kept(const fsys::path& dir) {
  auto kept = TRY(load_kept(dir, Tail::Pending));
  return over(std::move(kept.first), kept.second);
}

tessary::base::Result<IdeaSearch> IdeaSearch::caught_up(const fsys::path& dir) const {
  auto caught = TRY(catch_up(file_, dir, Tail::Pending));
  if (caught.first == file_) return share();
  return over(std::move(caught.first), SearchOrigin::CaughtUp);
}

tessary::base::Status IdeaSearch::keep(const fsys::path& dir) const {
  if (file_->is_mapped() && origin_ == SearchOrigin::Kept) return {};  // it is the file
  return SearchFile::write(dir, file_->bytes());
}

std::vector<SearchHit> IdeaSearch::search_store(const store::TessaryStore& store,
                                                std::string_view query, size_t k) {
  std::vector<SearchHit> hits = search(query, k);
  if (healthy()) return hits;
  *this = rebuilt(store);
  if (store.dir() && !store.db().is_read_only()) (void)keep(*store.dir());
  return search(query, k);
}

std::vector<query::ScoredDoc> IdeaSearch::rank(std::string_view query, size_t k) const {
  const std::string_view trimmed = core::trim_white_space(query);
  if (trimmed.empty() || k == 0) return {};
  query::TermList terms;
  query::tokenize_into(trimmed, terms);
  if (terms.empty()) return {};
  std::vector<uint32_t> ids;
  bool damaged = false;
  for (size_t i = 0; i < terms.size(); ++i) {
    const uint32_t id = file_->find_term(terms[i], damaged);
    if (id != query::TermTable::kNotFound) ids.push_back(id);
  }
  if (damaged || !file_->verify_terms(ids)) {
    damaged_->store(true);
    return {};
  }
  return bm25_.top_k_positive_ids(ids, k);
}

std::optional<SearchHit> IdeaSearch::hit(const query::ScoredDoc& ranked,
                                         WithCitation citation) const {
  const std::optional<KeptIdea> idea = file_->idea(ranked.doc);
  if (!idea) {
    damaged_->store(true);
    return std::nullopt;
  }
  SearchHit hit;
  hit.row = idea->row();
  IdeaRow& row = hit.row;
  bool damaged = false;
  const std::optional<KeptMedia> media = file_->media(row.media_id, damaged);
  if (damaged) damaged_->store(true);
  if (media) {
    if (media->native_language) row.native_language = std::string(*media->native_language);
    if (citation == WithCitation::Yes) {
      hit.citation = store::cite_moment(media->kind, media->url, row.t_start);
    }
  }
  hit.score = ranked.score;
  return hit;
}

std::optional<core::MediaKind> IdeaSearch::media_kind(std::string_view key) const {
  bool damaged = false;
  const std::optional<KeptMedia> media = file_->media(key, damaged);
  if (damaged) damaged_->store(true);
  if (!media) return std::nullopt;
  return media->kind;
}

std::vector<query::ScoredDoc> IdeaSearch::rank_store(const store::TessaryStore& store,
                                                     std::string_view query, size_t k) {
  std::vector<query::ScoredDoc> ranked = rank(query, k);
  if (healthy()) return ranked;
  *this = rebuilt(store);
  if (store.dir() && !store.db().is_read_only()) (void)keep(*store.dir());
  return rank(query, k);
}

std::vector<SearchHit> IdeaSearch::search(std::string_view query, size_t k) const {
  std::vector<SearchHit> hits;
  for (const query::ScoredDoc& ranked : rank(query, k)) {
    if (std::optional<SearchHit> h = hit(ranked, WithCitation::Yes)) hits.push_back(std::move(*h));
  }
  return hits;
}

}  // namespace tessary::search
