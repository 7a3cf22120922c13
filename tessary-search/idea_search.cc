#include "tessary-search/idea_search.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>

#include "ostrune/snapshot.h"
#include "ostrune/wal_entry.h"
#include "ostrune/wal_reader.h"
#include "tessary-core/number_format.h"
#include "tessary-core/unicode.h"
#include "tessary-query/tokenizer.h"
#include "tessary-search/phrase.h"
#include "tessary-search/ranking.h"
#include "tessary-search/stemmer.h"
#include "tessary-store/store_counts.h"
#include "tessary-store/stored_items.h"
#include "tessary-store/user_records.h"

namespace tessary::search {

namespace {

namespace fsys = std::filesystem;
using ostrune::WalEntry;
using store::IdeaRow;
using store::IdeaRowReader;
using store::NodeId;
using store::Stats;

// A text property of a media node; empty when it has none.
std::string media_text(const ostrune::Props& props, std::string_view key) {
  const std::string* text = store::prop_text(props, key);
  return text ? *text : std::string();
}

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
  std::string title, date, work;
};
using AddedMediaMap = std::map<std::string, AddedMedia, std::less<>>;

// Follows the log records after a kept file's position, collecting what they add: each new
// idea goes straight into the rows and the index being built, so that no copy of the ideas
// is held besides them; the counts change as the store's counting rules say.
class CatchUp {
 public:
  // `piece`: how many new ideas to take before stopping at the next frame, for a caller that
  // writes the file in pieces.
  CatchUp(const SearchFile& file, const query::Bm25Okapi& mapped, SearchRows& rows,
          uint64_t piece = UINT64_MAX)
      : piece_(piece),
        file_(file),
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

  // Whether the ideas of a piece are in: the frames after this one are for the next piece.
  bool piece_full() const { return new_ideas_.size() >= piece_; }
  bool stopped = false;  // set by the replay that stopped for it

  const AddedMediaMap& media() const { return media_; }
  const Stats& stats() const { return stats_; }
  uint64_t orphans() const { return orphans_; }
  // The index grown by the new ideas (by none when there were none).
  query::Bm25Okapi::Growth grown_index() && {
    if (!builder_) builder_.emplace(query::Bm25Okapi::Builder::after(mapped_));
    return mapped_.grown_by(std::move(*builder_), IdeaSearch::kEpsilon);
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
      m.title = media_text(r.props, "title");
      m.date = media_text(r.props, "upload_date");
      m.work = media_text(r.props, "work_id");
      media_.emplace(*key, std::move(m));
    } else if (r.label == store::kNoteLabel) {
      // A note is found by search beside the ideas; it is not counted among them.
      if (r.id <= last_node_) return false;  // not in write order
      last_node_ = r.id;
      const store::IdeaRow row = store::note_search_row(store::note_row_of(r.props));
      rows_.add_idea(r.id, row);
      if (!builder_) builder_.emplace(query::Bm25Okapi::Builder::resume(mapped_));
      index_idea(*builder_, row.statement, row.quote, text_, terms_);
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
      if (!builder_) builder_.emplace(query::Bm25Okapi::Builder::after(mapped_));
      index_idea(*builder_, idea.row.statement, idea.row.quote, text_, terms_);
    }
    return true;
  }
  bool apply_record(WalEntry::InsertEdge& r) {
    // A correction takes the version it supersedes out of the index.
    if (r.label == store::kSupersedesLabel) return false;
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

  uint64_t piece_;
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
        if (catch_up.piece_full()) {
          catch_up.stopped = true;
          return false;  // the scan ends before this frame: the next piece starts here
        }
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
  if (scan.valid_len < scan.file_len && tail == Tail::Refuse && !catch_up.stopped) {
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
    const AddedMedia& a = it->second;
    KeptMedia k{it->first, a.kind, a.url, std::nullopt, a.title, a.date, a.work};
    if (a.native_language) k.native_language = *a.native_language;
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

// What becomes of a file that catch_up() brought up to the log: an image in memory, or the
// kept file of the store, written in place of the old one without an image of it.
enum class Keep { Image, Written };

// One piece of catch_up(): up to `piece` new ideas; the flag tells that the log holds more.
tessary::base::Result<std::pair<Caught, bool>> catch_up_piece(
    std::shared_ptr<const SearchFile> file, const fsys::path& dir, Tail tail, Keep keep,
    uint64_t piece) {
  const ostrune::Storage storage = ostrune::Storage::at(dir);
  const LogPosition& pos = file->header().position;
  if (TRY(store::check_log_follow(dir, pos, "kept search file")) == store::LogFollow::Current) {
    return std::pair(Caught(file, SearchOrigin::Kept), false);
  }
  if (!file->verify_all()) return tessary::base::fail("kept search file is damaged");
  SearchRows rows = SearchRows::after(*file);
  const query::Bm25Okapi mapped = file->scorer(file);
  CatchUp caught(*file, mapped, rows, piece);
  // Without a covered frame, only a log without a snapshot tells where the numbers start.
  const uint64_t expect = pos.has_frame ? pos.last_lsn + 1 : (pos.snapshot.present ? 0 : 1);
  const ostrune::FrameScan scan = TRY(replay(storage, pos.end, expect, tail, caught));
  if (scan.frames == 0) {
    return std::pair(Caught(file, SearchOrigin::Kept), false);  // only a partial frame
  }
  const SearchFileHeader header = caught_up_header(file->header(), caught, scan, storage);
  merge_media(*file, caught.media(), rows);
  const query::Bm25Okapi::Growth grown = std::move(caught).grown_index();
  if (keep == Keep::Written) {
    TRY(SearchFile::write_grown(dir, header, *file, grown, rows));
    return std::pair(Caught(nullptr, SearchOrigin::CaughtUp), caught.stopped);
  }
  std::vector<uint8_t> image = SearchFile::encode_grown(header, *file, grown, rows);
  return std::pair(Caught(TRY(SearchFile::from_image(std::move(image))), SearchOrigin::CaughtUp),
                   false);
}

// New ideas a writer takes into the kept file at a time: a long log (a first ingest) is
// caught up in pieces, each written before the next is read, so that memory follows the
// piece rather than the log.
constexpr uint64_t kIdeasPerPiece = uint64_t{1} << 19;

// `file` brought up to the log's end, or an error saying why it cannot be: the snapshot or
// the log is not the one it was made over, or the log holds what it cannot follow.
tessary::base::Result<Caught> catch_up(std::shared_ptr<const SearchFile> file,
                                       const fsys::path& dir, Tail tail, Keep keep = Keep::Image,
                                       uint64_t piece = kIdeasPerPiece) {
  auto [caught, more] = TRY(
      catch_up_piece(std::move(file), dir, tail, keep, keep == Keep::Written ? piece : UINT64_MAX));
  while (more) {
    std::tie(caught, more) =
        TRY(catch_up_piece(TRY(SearchFile::open(dir)), dir, tail, keep, piece));
    caught.second = SearchOrigin::CaughtUp;
  }
  return caught;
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
  query::Bm25Okapi::Builder builder(query::Bm25Okapi::Builder::Positions::kKeep);
  SearchRows rows;
  const std::vector<std::string> keys = store.media_keys();
  for (const std::string& key : keys) {
    const store::MediaFields fields = store.media_fields(key);
    // The fields filters read are in the node, beside those the store gives.
    std::string title, date, work;
    if (const std::optional<store::NodeId> id = store.lookup(store::KeySpace::Media, key)) {
      if (const std::optional<ostrune::Node> node = store.db().get_node(*id)) {
        title = media_text(node->props, "title");
        date = media_text(node->props, "upload_date");
        work = media_text(node->props, "work_id");
      }
    }
    KeptMedia m{key, store.media_kind(key), fields.url, std::nullopt, title, date, work};
    if (fields.native_language) m.native_language = *fields.native_language;
    rows.add_media(m);
  }
  SearchFileHeader header;
  header.position = position;
  header.stats = store.stats();
  std::string text;
  query::TermList terms;
  // Notes are ranked beside the ideas, in the same order of their nodes.
  std::vector<std::pair<NodeId, IdeaRow>> notes;
  store.for_each_note_by_node([&](NodeId node, store::NoteRow&& note) {
    notes.emplace_back(node, store::note_search_row(note));
  });
  size_t next_note = 0;
  auto add_notes_before = [&](std::optional<NodeId> node) {
    for (; next_note < notes.size() && (!node || notes[next_note].first < *node); ++next_note) {
      const IdeaRow& row = notes[next_note].second;
      index_idea(builder, row.statement, row.quote, text, terms);
      rows.add_idea(notes[next_note].first, row);
    }
  };
  store.for_each_idea_by_node([&](NodeId node, IdeaRow&& row) {
    add_notes_before(node);
    index_idea(builder, row.statement, row.quote, text, terms);
    // Ideas whose item the store does not hold: a media item arriving later regroups them.
    if (!std::binary_search(keys.begin(), keys.end(), row.media_id)) ++header.orphan_ideas;
    rows.add_idea(node, row);
  });
  add_notes_before(std::nullopt);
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
  return keep_current(dir, kIdeasPerPiece);
}

tessary::base::Status IdeaSearch::keep_current(const fsys::path& dir, uint64_t ideas_per_piece) {
  if (auto file = SearchFile::open(dir)) {
    if (catch_up(std::move(*file), dir, Tail::Refuse, Keep::Written, ideas_per_piece)) return {};
  }
  // No file worth catching up: the log from its start, when the log is all the store holds.
  SearchFileHeader empty;
  const ostrune::Storage storage = ostrune::Storage::at(dir);
  store::add_snapshot_identity(storage.dir(), empty.position);
  store::add_log_time(storage.dir(), empty.position);
  if (empty.position.snapshot.present) return tessary::base::fail("the store holds a snapshot");
  const query::Bm25Okapi none =
      query::Bm25Okapi::Builder(query::Bm25Okapi::Builder::Positions::kKeep)
          .finish(kK1, kB, kEpsilon);
  std::shared_ptr<const SearchFile> base =
      TRY(SearchFile::from_image(SearchFile::encode(empty, none, SearchRows())));
  const Caught caught =
      TRY(catch_up(std::move(base), dir, Tail::Refuse, Keep::Written, ideas_per_piece));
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
  const tessary::base::Result<ParsedQuery> parsed = parse_query(query);
  if (!parsed) return {};
  return search_store(store, *parsed, k);
}

std::vector<SearchHit> IdeaSearch::search_store(const store::TessaryStore& store,
                                                const ParsedQuery& query, size_t k) {
  std::vector<SearchHit> hits = search(query, k);
  if (healthy()) return hits;
  *this = rebuilt(store);
  if (store.dir() && !store.db().is_read_only()) (void)keep(*store.dir());
  return search(query, k);
}

namespace {

// The texts of a query's words and phrases, as the index's terms.
std::vector<std::string> terms_of(const std::vector<std::string>& pieces) {
  std::vector<std::string> out;
  query::TermList terms;
  for (const std::string& piece : pieces) {
    query::tokenize_into(piece, terms);
    for (size_t i = 0; i < terms.size(); ++i) out.emplace_back(terms[i]);
  }
  return out;
}

// The ids of an ascending list as marks by id, so that a test per document costs one look.
std::vector<uint8_t> marks_of(const std::vector<uint32_t>& sorted) {
  std::vector<uint8_t> marks(sorted.empty() ? 0 : size_t(sorted.back()) + 1);
  for (const uint32_t x : sorted) marks[x] = 1;
  return marks;
}

inline bool marked(const std::vector<uint8_t>& marks, uint32_t x) {
  return x < marks.size() && marks[x] != 0;
}

bool contains(const std::vector<uint32_t>& sorted, uint32_t x) {
  return std::binary_search(sorted.begin(), sorted.end(), x);
}

std::vector<uint32_t> intersect(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::vector<uint32_t> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

std::vector<uint32_t> unite(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::vector<uint32_t> out;
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// The documents holding the phrase, ascending; `missing` tells that some pattern of it has a
// term the index does not hold (what a lookup saw: `damaged` when it met damage). False when
// the terms' postings or positions are damaged.
bool docs_of_phrase(const SearchFile& file, std::string_view phrase, std::vector<uint32_t>& docs,
                    bool& damaged) {
  docs.clear();
  for (const PhrasePattern& pattern : phrase_patterns(phrase)) {
    std::vector<uint32_t> ids;
    bool missing = false;
    for (const std::string& t : pattern.terms) {
      const uint32_t id = file.find_term(t, damaged);
      if (id == query::TermTable::kNotFound) missing = true;
      ids.push_back(id);
    }
    if (damaged) return false;
    if (missing) continue;  // nothing holds this pattern
    if (!file.verify_terms(ids) || (ids.size() > 1 && !file.verify_positions(ids))) return false;
    docs = unite(docs, pattern_docs(file.columns(), ids, pattern.offsets));
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

}  // namespace

std::vector<query::ScoredDoc> IdeaSearch::rank(std::string_view query, size_t k) const {
  const tessary::base::Result<ParsedQuery> parsed = parse_query(query);
  if (!parsed) return {};
  return rank(*parsed, k);
}

std::vector<query::ScoredDoc> IdeaSearch::rank(const ParsedQuery& q, size_t k) const {
  if (k == 0) return {};
  bool damaged = false;
  auto fail_damaged = [&] {
    damaged_->store(true);
    return std::vector<query::ScoredDoc>{};
  };
  auto ids_of = [&](const std::vector<std::string>& terms, bool& missing) {
    std::vector<uint32_t> ids;
    for (const std::string& t : terms) {
      const uint32_t id = file_->find_term(t, damaged);
      if (id == query::TermTable::kNotFound) {
        missing = true;
      } else {
        ids.push_back(id);
      }
    }
    return ids;
  };
  std::vector<std::string> words = terms_of(q.words);
  bool unused = false;
  std::vector<uint32_t> exact = ids_of(words, unused);
  if (q.plain_words) {
    if (damaged || !file_->verify_terms(exact)) return fail_damaged();
    return bm25_.top_k_positive_ids(exact, k);
  }
  const bool tag_filter = !q.tags.empty();
  if (tag_filter && (!q.tagged || (q.tagged->ideas.empty() && q.tagged->media.empty() &&
                                   q.tagged->works.empty()))) {
    return {};  // no item carries the tags
  }
  if (q.kind_work && q.kinds.empty()) return {};  // works alone (work_search.h)

  // Phrases must all be there; their words count as words too.
  std::vector<uint32_t> required;
  bool has_required = false;
  const query::Bm25Columns& c = file_->columns();
  for (const std::string& phrase : q.phrases) {
    const std::vector<std::string> terms = terms_of({phrase});
    if (terms.empty()) continue;
    std::vector<uint32_t> docs;
    if (!docs_of_phrase(*file_, phrase, docs, damaged)) return fail_damaged();
    required = has_required ? intersect(required, docs) : docs;
    has_required = true;
    bool missing = false;
    const std::vector<uint32_t> ids = ids_of(terms, missing);
    if (damaged) return fail_damaged();
    words.insert(words.end(), terms.begin(), terms.end());
    exact.insert(exact.end(), ids.begin(), ids.end());
  }
  if (has_required && required.empty()) return {};
  std::vector<uint32_t> excluded;
  for (const std::string& piece : q.excluded) {
    std::vector<uint32_t> docs;
    if (!docs_of_phrase(*file_, piece, docs, damaged)) return fail_damaged();
    excluded = unite(excluded, docs);
  }

  // Other forms of the words, and the speakers and sources they name.
  std::vector<uint32_t> variant;
  std::vector<std::pair<uint32_t, double>> field;
  std::vector<std::string> distinct = words;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const std::vector<std::string> stemmer_names = file_->stemmers(damaged);
  std::vector<Stemmer> stemmers;
  for (const std::string& name : stemmer_names) stemmers.emplace_back(name);
  std::vector<uint32_t> exact_sorted = exact;
  std::sort(exact_sorted.begin(), exact_sorted.end());
  std::optional<std::span<const uint32_t>> doc_media, doc_speaker;
  for (const std::string& word : distinct) {
    for (size_t s = 0; s < stemmers.size(); ++s) {
      const std::string key = stemmer_names[s] + '\x1f' + stemmers[s].stem(word);
      for (const uint32_t id : file_->owners_of(SearchFile::WordList::kStems, key, damaged)) {
        if (!contains(exact_sorted, id) &&
            std::find(variant.begin(), variant.end(), id) == variant.end()) {
          variant.push_back(id);
        }
      }
    }
    const std::vector<uint32_t> speakers =
        file_->owners_of(SearchFile::WordList::kSpeakerWords, word, damaged);
    const std::vector<uint32_t> titles =
        file_->owners_of(SearchFile::WordList::kTitleWords, word, damaged);
    if (damaged) return fail_damaged();
    if (speakers.empty() && titles.empty()) continue;
    if (!doc_media) doc_media = file_->doc_media();
    if (!doc_speaker) doc_speaker = file_->doc_speaker();
    if (!doc_media || !doc_speaker) return fail_damaged();
    const std::vector<uint8_t> said = marks_of(speakers), titled = marks_of(titles);
    for (uint32_t d = 0; d < doc_media->size(); ++d) {
      if (marked(said, (*doc_speaker)[d]) || marked(titled, (*doc_media)[d])) {
        field.emplace_back(d, 1.0);
      }
    }
  }
  if (damaged) return fail_damaged();
  std::vector<uint32_t> checked = exact;
  checked.insert(checked.end(), variant.begin(), variant.end());
  if (!file_->verify_terms(checked)) return fail_damaged();
  if (q.only_words() && variant.empty() && field.empty()) return bm25_.top_k_positive_ids(exact, k);

  // Filters: the speakers and media items they accept.
  std::optional<std::vector<uint32_t>> speaker_ok, source_ok;
  auto all_words_of = [&](SearchFile::WordList list, const std::string& value) {
    std::optional<std::vector<uint32_t>> owners;
    for (const std::string& t : terms_of({value})) {
      const std::vector<uint32_t> o = file_->owners_of(list, t, damaged);
      owners = owners ? intersect(*owners, o) : o;
    }
    return owners.value_or(std::vector<uint32_t>{});
  };
  for (const std::string& v : q.speakers) {
    speaker_ok = unite(speaker_ok.value_or(std::vector<uint32_t>{}),
                       all_words_of(SearchFile::WordList::kSpeakerWords, v));
  }
  for (const std::string& v : q.sources) {
    source_ok = unite(source_ok.value_or(std::vector<uint32_t>{}),
                      all_words_of(SearchFile::WordList::kTitleWords, v));
  }
  if (damaged) return fail_damaged();
  const bool media_filter =
      source_ok || !q.kinds.empty() || !q.languages.empty() || !q.works.empty() || q.from || q.to;
  const bool tagged_media = tag_filter && (!q.tagged->media.empty() || !q.tagged->works.empty());
  if (tagged_media && !doc_media) doc_media = file_->doc_media();
  if (tagged_media && !doc_media) return fail_damaged();
  // An idea passes the tag filter by a tag of its own, of its item or of the item's work.
  auto tag_accepted = [&](uint32_t d) {
    if (std::binary_search(q.tagged->ideas.begin(), q.tagged->ideas.end(),
                           file_->idea_node(d).value())) {
      return true;
    }
    if (!tagged_media) return false;
    const uint32_t m = (*doc_media)[d];
    if (m == search_format::kNone) return false;
    const std::optional<KeptMedia> media = file_->media_record(m);
    if (!media) {
      damaged_->store(true);
      return false;
    }
    return std::binary_search(q.tagged->media.begin(), q.tagged->media.end(), media->key) ||
           (!media->work.empty() &&
            std::binary_search(q.tagged->works.begin(), q.tagged->works.end(), media->work));
  };
  if (media_filter && !doc_media) doc_media = file_->doc_media();
  if (speaker_ok && !doc_speaker) doc_speaker = file_->doc_speaker();
  if ((media_filter && !doc_media) || (speaker_ok && !doc_speaker)) return fail_damaged();
  // Media items are judged as candidates meet them: 0 not yet, 1 accepted, 2 refused.
  std::vector<uint8_t> media_state(media_filter ? file_->media_count() : 0, 0);
  auto media_accepted = [&](uint32_t m) {
    if (m == search_format::kNone || m >= media_state.size()) return false;
    if (media_state[m] == 0) {
      const std::optional<KeptMedia> media = file_->media_record(m);
      bool ok = media.has_value();
      if (!media) damaged_->store(true);
      if (ok && source_ok) ok = contains(*source_ok, m);
      if (ok && !q.kinds.empty()) {
        ok = std::find(q.kinds.begin(), q.kinds.end(), media->kind) != q.kinds.end();
      }
      if (ok && !q.languages.empty()) {
        const std::string lang = lower(media->native_language.value_or(""));
        ok = std::any_of(q.languages.begin(), q.languages.end(), [&](const std::string& want) {
          return lang == want ||
                 (lang.size() > want.size() && lang.compare(0, want.size(), want) == 0 &&
                  (lang[want.size()] == '-' || lang[want.size()] == '_'));
        });
      }
      // work: values are work ids here (WorkSearch::with_work_ids()).
      if (ok && !q.works.empty()) {
        ok = std::any_of(q.works.begin(), q.works.end(),
                         [&](const std::string& w) { return lower(w) == lower(media->work); });
      }
      const std::string_view date = media ? media->date : std::string_view();
      if (ok && q.from) ok = !date.empty() && date.substr(0, q.from->size()) >= *q.from;
      if (ok && q.to) ok = !date.empty() && date.substr(0, q.to->size()) <= *q.to;
      media_state[m] = ok ? 1 : 2;
    }
    return media_state[m] == 1;
  };

  RankRequest request;
  request.exact = std::move(exact);
  request.variant = std::move(variant);
  request.field = std::move(field);
  request.list_accepted = words.empty();
  if (has_required || !excluded.empty() || media_filter || speaker_ok || tag_filter) {
    const std::vector<uint8_t> in_phrases = marks_of(required), left_out = marks_of(excluded),
                               speaker_taken =
                                   marks_of(speaker_ok.value_or(std::vector<uint32_t>{}));
    request.accept = [&, in_phrases, left_out, speaker_taken](uint32_t d) {
      if (has_required && !marked(in_phrases, d)) return false;
      if (tag_filter && !tag_accepted(d)) return false;
      if (marked(left_out, d)) return false;
      if (speaker_ok && !marked(speaker_taken, (*doc_speaker)[d])) return false;
      return !media_filter || media_accepted((*doc_media)[d]);
    };
  } else if (request.list_accepted) {
    return {};  // nothing asked at all
  }
  std::vector<query::ScoredDoc> out;
  for (const RankedDoc& r : rank_documents(c, request, k)) {
    out.push_back({r.doc, r.exact + r.variant + r.field});
  }
  return out;
}

void resolve_tags(const store::TessaryStore& store, ParsedQuery& query) {
  if (query.tags.empty()) return;
  ParsedQuery::Tagged tagged;
  for (const std::string& tag : query.tags) {
    for (const std::string& key : store.tagged_keys(tag)) {
      const std::optional<store::UserTarget> item = store.user_target(key);
      if (!item) continue;
      if (item->item == "idea") {
        tagged.ideas.push_back(item->node.value());
      } else if (item->item == "media") {
        tagged.media.push_back(item->key);
      } else {
        tagged.works.push_back(item->key);
      }
    }
  }
  auto sorted = [](auto& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  };
  sorted(tagged.ideas);
  sorted(tagged.media);
  sorted(tagged.works);
  query.tagged = std::move(tagged);
}

std::string readable_moment(core::MediaKind kind, double t) {
  switch (kind) {
    case core::MediaKind::Document:
      return "p. " + std::to_string(core::truncate_saturating<uint32_t>(core::max_num(t, 1.0)));
    case core::MediaKind::Image:
    case core::MediaKind::Structure3d:
      return "";
    case core::MediaKind::Av:
    case core::MediaKind::Video:
    case core::MediaKind::Audio:
      break;
  }
  if (!(t >= 0.0)) t = 0.0;
  const uint64_t s = core::truncate_saturating<uint64_t>(t);
  const uint64_t h = s / 3600, m = s / 60 % 60, sec = s % 60;
  char buf[48];
  if (h > 0) {
    std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", static_cast<unsigned long long>(h),
                  static_cast<unsigned long long>(m), static_cast<unsigned long long>(sec));
  } else {
    std::snprintf(buf, sizeof buf, "%llu:%02llu", static_cast<unsigned long long>(m),
                  static_cast<unsigned long long>(sec));
  }
  return buf;
}

std::string source_line(const SearchHit& hit) {
  std::string line;
  const bool own = hit.row.source == store::kNoteSource;
  for (const std::string_view part :
       {own ? std::string_view("your note") : std::string_view(), std::string_view(hit.media_title),
        std::string_view(hit.moment),
        hit.only_in_quote ? std::string_view("matched only in the quote") : std::string_view()}) {
    if (part.empty()) continue;
    if (!line.empty()) line += " \u00b7 ";
    line += part;
  }
  return line;
}

std::string results_line(size_t hits, std::string_view how) {
  if (hits == 0) return "No grounded ideas found.";
  std::string n = std::to_string(hits);
  for (size_t i = n.size(); i > 3; i -= 3) n.insert(i - 3, ",");
  return n + (hits == 1 ? " cited result (" : " cited results (") + std::string(how) + ")";
}

bool matched_only_in_quote(const store::IdeaRow& row, const ParsedQuery& query,
                           const std::vector<std::string>& stemmer_names) {
  std::vector<std::string> wanted = terms_of(query.words);
  const std::vector<std::string> phrases = terms_of(query.phrases);
  wanted.insert(wanted.end(), phrases.begin(), phrases.end());
  if (wanted.empty()) return false;
  std::vector<Stemmer> stemmers;
  for (const std::string& name : stemmer_names) stemmers.emplace_back(name);
  std::vector<std::string> forms;  // "<stemmer>\x1f<stem>" of each wanted word
  for (size_t s = 0; s < stemmers.size(); ++s) {
    for (const std::string& w : wanted)
      forms.push_back(stemmer_names[s] + '\x1f' + stemmers[s].stem(w));
  }
  auto holds = [&](std::string_view text) {
    query::TermList terms;
    query::tokenize_into(text, terms);
    for (size_t i = 0; i < terms.size(); ++i) {
      if (std::find(wanted.begin(), wanted.end(), terms[i]) != wanted.end()) return true;
      for (size_t s = 0; s < stemmers.size(); ++s) {
        const std::string form = stemmer_names[s] + '\x1f' + stemmers[s].stem(terms[i]);
        if (std::find(forms.begin(), forms.end(), form) != forms.end()) return true;
      }
    }
    return false;
  };
  return !holds(row.statement) && holds(row.quote);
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
  // An item the store does not hold counts as audio-visual, as the store has it.
  hit.moment = readable_moment(media ? media->kind : core::MediaKind::Av, row.t_start);
  if (media) {
    if (media->native_language) row.native_language = std::string(*media->native_language);
    hit.media_title = media->title;
    if (citation == WithCitation::Yes) {
      hit.citation = store::cite_moment(media->kind, media->url, row.t_start);
    }
  }
  hit.score = ranked.score;
  return hit;
}

std::pair<std::optional<SearchHit>, std::optional<SearchHit>> IdeaSearch::neighbours(
    uint32_t doc) const {
  std::pair<std::optional<SearchHit>, std::optional<SearchHit>> out;
  const std::optional<std::span<const uint32_t>> media = file_->doc_media();
  if (!media) {
    damaged_->store(true);
    return out;
  }
  if (doc >= media->size() || (*media)[doc] == search_format::kNone) return out;
  const uint32_t item = (*media)[doc];
  // The ideas of an item are mostly written together: look a little way either side.
  constexpr uint32_t kReach = 256;
  for (uint32_t d = doc; d > 0 && doc - d < kReach;) {
    if ((*media)[--d] == item) {
      out.first = hit({d, 0.0}, WithCitation::Yes);
      break;
    }
  }
  for (uint32_t d = doc + 1; d < media->size() && d - doc <= kReach; ++d) {
    if ((*media)[d] == item) {
      out.second = hit({d, 0.0}, WithCitation::Yes);
      break;
    }
  }
  return out;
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
  const tessary::base::Result<ParsedQuery> parsed = parse_query(query);
  if (!parsed) return {};
  return rank_store(store, *parsed, k);
}

std::vector<query::ScoredDoc> IdeaSearch::rank_store(const store::TessaryStore& store,
                                                     const ParsedQuery& query, size_t k) {
  std::vector<query::ScoredDoc> ranked = rank(query, k);
  if (healthy()) return ranked;
  *this = rebuilt(store);
  if (store.dir() && !store.db().is_read_only()) (void)keep(*store.dir());
  return rank(query, k);
}

std::vector<SearchHit> IdeaSearch::search(std::string_view query, size_t k) const {
  const tessary::base::Result<ParsedQuery> parsed = parse_query(query);
  if (!parsed) return {};
  return search(*parsed, k);
}

std::vector<std::string> IdeaSearch::stemmers() const {
  bool damaged = false;
  std::vector<std::string> names = file_->stemmers(damaged);
  if (damaged) damaged_->store(true);
  return names;
}

std::vector<SearchHit> IdeaSearch::search(const ParsedQuery& query, size_t k) const {
  std::vector<SearchHit> hits;
  const std::vector<std::string> forms =
      query.plain_words ? std::vector<std::string>{} : stemmers();
  for (const query::ScoredDoc& ranked : rank(query, k)) {
    if (std::optional<SearchHit> h = hit(ranked, WithCitation::Yes)) {
      h->only_in_quote = matched_only_in_quote(h->row, query, forms);
      hits.push_back(std::move(*h));
    }
  }
  return hits;
}

}  // namespace tessary::search
