/*
 * Opens a store over one Ostrune graph, writes media items and entities to it, and reads ideas,
 * counts and citations back. Opening a directory ends with two rebuilds that read the graph into
 * the key maps and the bibliographic index; an in-memory store starts with them empty. A public
 * write asks writable() first and again at its end, because the private graph writes report an
 * error only by keeping it in write_failure_. Reads of ideas list node ids, drop the replaced
 * versions, then build one row at a time and take its language from the media item's node.
 */
#include "tessary-store/tessary_store.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "tessary-base/platform.h"
#include "tessary-core/content_key.h"
#include "tessary-core/digest.h"
#include "tessary-core/locator.h"
#include "tessary-core/number_format.h"
#include "tessary-core/unicode.h"
#include "tessary-store/item_writes.h"
#include "tessary-store/store_counts.h"
#include "tessary-store/store_target.h"
#include "tessary-store/stored_items.h"
#include "tessary-store/utc_date.h"
#include "tessary-store/valid_text.h"

namespace tessary::store {
namespace {

using ostrune::Props;
using ostrune::Value;

constexpr std::string_view kMedia = kMediaLabel;
constexpr std::string_view kIdea = kIdeaLabel;
constexpr std::string_view kEntity = kEntityLabel;
constexpr std::string_view kMentions = kMentionsLabel;

// The (label, key) pairs every store indexes, in creation order.
constexpr std::pair<std::string_view, std::string_view> kPropertyIndexes[] = {
    {"media", "id"},   {"idea", "id"},       {"entity", "id"},           {"media_atom", "id"},
    {"danmaku", "id"}, {"idea", "media_id"}, {"media_atom", "media_id"}, {"danmaku", "media_id"}};

// A property without text reads as empty, so a caller cannot tell it from a stored empty text.
// Where that difference matters, string_or_none() keeps it.
std::string string_or_empty(const Props& props, std::string_view key) {
  const std::string* s = prop_text(props, key);
  return s ? *s : std::string();
}

std::optional<std::string> string_or_none(const Props& props, std::string_view key) {
  const std::string* s = prop_text(props, key);
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

}  // namespace

TessaryStore::TessaryStore(std::unique_ptr<ostrune::Ostrune> db,
                           std::optional<std::filesystem::path> dir, unsigned dim)
    : db_(std::move(db)), dir_(std::move(dir)), dim_(dim) {
  // The indexes are asked for before anything reads the graph: rebuild_index() reads the "id" ones
  // and stats() reads the idea's "media_id" one.
  db_->graph().create_property_indexes(kPropertyIndexes);
  // Only a store with a directory has vector spaces to load; spaces_ is set in both cases, because
  // spaces() dereferences it without a check.
  spaces_ = dir_ ? MultiSpaceManager::load_from_dir(*dir_) : std::make_unique<MultiSpaceManager>();
}

std::unique_ptr<TessaryStore> TessaryStore::memory(unsigned dim) {
  auto db =
      std::make_unique<ostrune::Ostrune>(ostrune::Ostrune::memory(dim, ostrune::Distance::Cosine));
  // The constructor is private, so make_unique cannot reach it. No rebuild follows, since a new
  // graph has nothing to index.
  return std::unique_ptr<TessaryStore>(new TessaryStore(std::move(db), std::nullopt, dim));
}

tessary::base::Result<std::unique_ptr<TessaryStore>> TessaryStore::open(
    const std::filesystem::path& dir, unsigned dim) {
  // A failed open is not handled here: the whole Result goes on to from_opened(), which returns
  // its error.
  return from_opened(ostrune::Ostrune::open_with_sync(dir, dim, 16, 200, ostrune::Distance::Cosine,
                                                      ostrune::SyncMode::every_n(100)),
                     dir, dim);
}

tessary::base::Result<std::unique_ptr<TessaryStore>> TessaryStore::open_read_only(
    const std::filesystem::path& dir, unsigned dim) {
  return from_opened(ostrune::Ostrune::open_read_only(dir, dim, 16, 200, ostrune::Distance::Cosine),
                     dir, dim);
}

tessary::base::Result<std::unique_ptr<TessaryStore>> TessaryStore::from_opened(
    tessary::base::Result<ostrune::Ostrune> opened, const std::filesystem::path& dir,
    unsigned dim) {
  // This check has to come before `opened` is dereferenced below; the database's error goes to the
  // caller unchanged.
  if (!opened) return std::unexpected(std::move(opened.error()));
  // The spaces' files are opened below their folder, which must not lead elsewhere either.
  TRY(with_context(tessary::base::fs::refuse_link(dir / "spaces"),
                   [&] { return "opening the vector spaces of " + dir.string(); }));
  auto db = std::make_unique<ostrune::Ostrune>(std::move(*opened));
  std::unique_ptr<TessaryStore> store(new TessaryStore(std::move(db), dir, dim));
  // Both rebuilds read the graph and neither uses the other's result, so their order is free. They
  // must be done before the store is handed out, or lookup() would miss keys that the directory
  // holds and a write would take a stored item for a new one.
  store->rebuild_index();
  store->rebuild_bib_index();
  // The indexes are built on the worker pool, whose buffers are gone again: hand the freed
  // pages back instead of leaving them in the pool threads' allocator arenas.
  tessary::base::platform::release_free_memory();
  return store;
}

// The context is added to the returned error while the kept one stays as the database gave it, so
// repeated refusals do not pile up the prefix.
tessary::base::Status TessaryStore::writable() const {
  if (!write_failure_) return {};
  return tessary::base::fail(write_failure_->context("durable write failed"));
}

// The early return also protects the first error: a later failure can never overwrite it. The
// default NodeId returned on failure names no inserted node, so callers must end with written() or
// writable() before they give the result out.
NodeId TessaryStore::insert_node(std::string_view label, Props props) {
  if (write_failure_) return NodeId();
  auto id = db_->insert_node(std::string(label), std::move(props));
  if (!id) {
    write_failure_ = std::move(id.error());
    return NodeId();
  }
  return *id;
}

void TessaryStore::insert_edge(NodeId from, NodeId to, std::string_view label) {
  if (write_failure_) return;
  auto id = db_->insert_weighted_edge(from, to, std::string(label), Props(), 1.0);
  if (!id) write_failure_ = std::move(id.error());
}

// False has two sources, a failed or refused write and the database's own answer; only
// write_failure_ tells them apart.
bool TessaryStore::update_props(NodeId id, Props props) {
  if (write_failure_) return false;
  auto updated = db_->update_props(id, std::move(props));
  if (!updated) {
    write_failure_ = std::move(updated.error());
    return false;
  }
  return *updated;
}

void TessaryStore::remove_edge(ostrune::EdgeId id) {
  if (write_failure_) return;
  auto removed = db_->remove_edge(id);
  if (!removed) write_failure_ = std::move(removed.error());
}

const KeyMap& TessaryStore::key_map(KeySpace space) const {
  switch (space) {
    case KeySpace::Media:
      return media_ids_;
    case KeySpace::Idea:
      return idea_ids_;
    case KeySpace::Entity:
      return entity_ids_;
  }
  // The cases above cover every enumerator, so this serves only a value from outside the enum and
  // keeps the function from ending without a return.
  return media_ids_;
}

std::optional<NodeId> TessaryStore::lookup(KeySpace space, std::string_view key) const {
  return key_map(space).get(key);
}

void TessaryStore::for_each_key(KeySpace space,
                                const std::function<void(std::string_view, NodeId)>& visit) const {
  key_map(space).read_locked([&](const KeyMap::Map& map) {
    for (const auto& [key, node] : map) visit(key, node);
  });
}

// Runs one pass per key map: collect key and node id from the graph into `found`, then merge that
// into the map. The merge adds and overwrites but removes nothing.
void TessaryStore::rebuild_index() {
  const std::pair<std::string_view, KeyMap*> passes[] = {
      {kMedia, &media_ids_}, {kIdea, &idea_ids_}, {kEntity, &entity_ids_}};
  for (const auto& [label, map] : passes) {
    // Read from the graph first, under its locks alone, and then taken into the key map under
    // its own: stats() and the writers take the two the other way round.
    KeyMap::Map found;
    // The (label, "id") index lists exactly the nodes whose "id" is a String, keyed by it,
    // which spares a copy of every node. Of several nodes with one key the newest wins.
    const bool indexed = db_->graph().read_property_index(label, "id", [&](const auto& index) {
      found.reserve(index.key_count());
      index.for_each_text([&](std::string_view key, const ostrune::IdSet& ids) {
        NodeId newest;
        ids.for_each([&](NodeId id) { newest = std::max(newest, id); });
        // With an empty id set `newest` would still be the default NodeId, which must not enter
        // the map as if it were a node. Example: ids 4 and 9 under one key store 9.
        if (!ids.empty()) found.insert_or_assign(std::string(key), newest);
      });
    });
    // Without an index for the label, every node is fetched instead. The assignment overwrites, so
    // the node visited last wins for a repeated key.
    if (!indexed) {
      for (NodeId id : nodes_in_order(*this, label)) {
        std::optional<ostrune::Node> node = db_->get_node(id);
        if (!node) continue;
        if (const std::string* key = prop_text(node->props, "id")) found.insert_or_assign(*key, id);
      }
    }
    map->with_lock([&](KeyMap::Map& m) {
      // On a first fill the whole map is moved in, which avoids inserting each key again under the
      // lock. Otherwise the graph's node id replaces the one the map had for the same key.
      if (m.empty()) {
        m = std::move(found);
        return;
      }
      for (auto& [key, id] : found) m.insert_or_assign(key, id);
    });
  }
}

void TessaryStore::link_named_work(const core::MediaRecord& record) {
  if (!record.work) return;
  // The reference may be an id, a cite key or a DOI; find_work() turns it into the stored work's
  // id, and it is this id that gets linked.
  if (std::optional<std::string> work = find_work(*record.work)) {
    (void)link_media_to_work(record.id, *work);  // a failure is kept in write_failure_
  }
}

tessary::base::Result<std::string> TessaryStore::add_media(const core::MediaRecord& record,
                                                           WriteOutcome* outcome) {
  TRY(writable());
  // The cleaned copy passes this check, so the call repeats itself at most once, and valid records
  // are never copied.
  if (!is_valid_utf8(record)) return add_media(clean_utf8(record), outcome);
  Target target(*this);
  TRY(write_media(target, record, outcome));
  // Runs after the item is written, because linking needs its node, and also for an item already
  // known, which can gain its work this way.
  link_named_work(record);
  // Asks for the kept failure once more, so an error while linking the work is returned although
  // the item itself was written.
  return written(record.id);
}

tessary::base::Result<std::string> TessaryStore::canonical_entity(
    std::string_view name, std::optional<std::string_view> type,
    std::optional<std::string_view> context) {
  TRY(writable());
  if (!is_valid_utf8(name) || (type && !is_valid_utf8(*type))) {
    // These strings own the cleaned text that the inner call only views, so they must live until
    // it returns.
    std::string n = clean_utf8(name);
    std::optional<std::string> t;
    if (type) t = clean_utf8(*type);
    return canonical_entity(n, t, context);
  }
  return written(valid_canonical_entity(name, type, context).first);
}

std::pair<std::string, NodeId> TessaryStore::valid_canonical_entity(
    std::string_view name, std::optional<std::string_view> type,
    std::optional<std::string_view> context) {
  Target target(*this);
  // Within this body the local name hides the member function written(). A failure becomes an
  // empty key and a default node; canonical_entity() then reports it from write_failure_.
  auto written = write_canonical_entity(target, grounder_.get(), name, type, context);
  if (!written) return {std::string(), NodeId()};
  return std::move(*written);
}

tessary::base::Result<NodeId> TessaryStore::upsert_entity(std::string_view key,
                                                          std::string_view label,
                                                          std::string_view type,
                                                          const std::vector<std::string>& aliases) {
  TRY(writable());
  // One invalid text sends all of them through cleaning, which keeps a single path below; when all
  // are valid, nothing is copied.
  if (!is_valid_utf8(key) || !is_valid_utf8(label) || !is_valid_utf8(type) ||
      !std::all_of(aliases.begin(), aliases.end(),
                   [](const std::string& a) { return is_valid_utf8(a); })) {
    std::vector<std::string> clean_aliases;
    for (const std::string& a : aliases) clean_aliases.push_back(clean_utf8(a));
    return written(
        upsert_valid_entity(clean_utf8(key), clean_utf8(label), clean_utf8(type), clean_aliases));
  }
  return written(upsert_valid_entity(key, label, type, aliases));
}

NodeId TessaryStore::upsert_valid_entity(std::string_view key, std::string_view label,
                                         std::string_view type,
                                         const std::vector<std::string>& aliases) {
  Target target(*this);
  return write_entity(target, key, label, type, aliases).value_or(NodeId());
}

tessary::base::Status TessaryStore::link(std::string_view idea_key, std::string_view entity_key) {
  TRY(writable());
  std::optional<NodeId> idea = idea_ids_.get(idea_key);
  std::optional<NodeId> entity = entity_ids_.get(entity_key);
  // An unknown key on either side writes nothing and still counts as success. The final writable()
  // reports a failure that link_nodes() could only keep.
  if (idea && entity) link_nodes(*idea, *entity);
  return writable();
}

tessary::base::Status TessaryStore::link(NodeId idea, NodeId entity) {
  TRY(writable());
  link_nodes(idea, entity);
  return writable();
}

// Keeps at most one "mentions" edge per pair by scanning the idea's own outgoing edges. The cost
// grows with the entities of this idea, not with the number of ideas that mention the entity.
void TessaryStore::link_nodes(NodeId idea, NodeId entity) {
  for (const auto& [neighbour, edge] :
       db_->neighbors(idea, ostrune::Direction::Outgoing, std::string(kMentions))) {
    if (neighbour == entity) return;
  }
  insert_edge(idea, entity, kMentions);
}

size_t TessaryStore::key_count(KeySpace space) const {
  return key_map(space).size();
}

std::vector<std::string> TessaryStore::media_keys() const {
  std::vector<std::string> keys;
  media_ids_.read_locked([&](const KeyMap::Map& map) {
    keys.reserve(map.size());
    for (const auto& entry : map) keys.push_back(entry.first);
  });
  // The sort works on the copied keys after the map's lock is released, so other users of the map
  // do not wait for it.
  std::sort(keys.begin(), keys.end());
  return keys;
}

core::MediaKind TessaryStore::media_kind(std::string_view media_key) const {
  std::optional<NodeId> id = media_ids_.get(media_key);
  // An unknown key and a node that can no longer be read both give Av, which citation() then
  // treats as a timed item.
  if (!id) return core::MediaKind::Av;
  std::optional<ostrune::Node> node = db_->get_node(*id);
  return node ? media_kind_of(node->props) : core::MediaKind::Av;
}

MediaFields TessaryStore::media_fields(std::string_view media_key) const {
  std::optional<NodeId> id = media_ids_.get(media_key);
  if (!id) return {};
  std::optional<ostrune::Node> node = db_->get_node(*id);
  if (!node) return {};
  // A missing address or platform reads as empty text, while a missing language stays unset so
  // that callers can tell it is unknown.
  return {string_or_empty(node->props, "url"), string_or_none(node->props, "native_language"),
          string_or_empty(node->props, "platform")};
}

namespace {

// The locator of moment `t` by the kind of the item.
core::Locator locator_for(core::MediaKind kind, double t) {
  // Only documents and the timed kinds use `t`; an image or a 3D structure gets the same locator
  // for every moment. There is no default case, so a compiler that checks enum switches can point
  // out a kind added later.
  switch (kind) {
    case core::MediaKind::Image:
      return core::Locator::Region{0, 0, 100, 100};  // the full frame
    case core::MediaKind::Document:
      // For a document the moment is a page number. Values below 1 are raised to 1 before the
      // conversion, so t = 0 cites page 1 and t = 7 cites page 7.
      return core::Locator::Page{core::truncate_saturating<uint32_t>(core::max_num(t, 1.0))};
    case core::MediaKind::Structure3d:
      return core::Locator::Pose{std::nullopt, 35.0f, 25.0f, 1.0f};
    case core::MediaKind::Av:
    case core::MediaKind::Video:
    case core::MediaKind::Audio:
      break;
  }
  return core::Locator::Time{t};
}

}  // namespace

std::string cite_moment(core::MediaKind kind, std::string_view url, double t) {
  return locator_for(kind, t).cite(url);
}

// An unknown key is not stopped here: it goes on as kind Av with an empty address.
std::string TessaryStore::citation(std::string_view media_key, double t) const {
  return cite_moment(media_kind(media_key), media_fields(media_key).url, t);
}

namespace {

// The idea nodes in written order, less the versions a correction replaced.
std::vector<NodeId> current_ideas(const TessaryStore& store) {
  std::vector<NodeId> ids = nodes_in_order(store, kIdea);
  const std::unordered_set<NodeId> superseded = store.superseded_ideas();
  if (!superseded.empty()) {
    // Erasing in place keeps the order of the remaining ids, which all_ideas() passes on to its
    // caller.
    std::erase_if(ids, [&](NodeId id) { return superseded.contains(id); });
  }
  return ids;
}

}  // namespace

std::vector<IdeaRow> TessaryStore::all_ideas() const {
  std::vector<IdeaRow> rows;
  read_ideas(current_ideas(*this), [&](NodeId, IdeaRow&& row) { rows.push_back(std::move(row)); });
  return rows;
}

void TessaryStore::for_each_idea_by_node(
    const std::function<void(NodeId, IdeaRow&&)>& visit) const {
  std::vector<NodeId> ids = current_ideas(*this);
  // The order of nodes_in_order() is not relied on here; the sort itself gives callers the
  // ascending ids they are promised.
  std::sort(ids.begin(), ids.end());
  read_ideas(ids, visit);
}

void TessaryStore::read_ideas(const std::vector<NodeId>& ids,
                              const std::function<void(NodeId, IdeaRow&&)>& visit) const {
  for (NodeId id : ids) {
    // A new reader for each idea starts with an empty row, so a property one idea lacks cannot
    // keep the value of the idea before it.
    IdeaRowReader reader;
    IdeaRow& row = reader.row;
    // Reads the packed properties in place: only the fields of the row are built.
    bool found = db_->graph().read_props(id, [&](const ostrune::PackedProps& props) {
      props.for_each(
          [&](std::string_view key, Value&& value) { reader.read(key, std::move(value)); });
    });
    // A node that has gone since the ids were listed is skipped, so `visit` may be called fewer
    // times than there are ids.
    if (!found) continue;
    // Needs the row's media_id, so it must follow the read above. When the item is not stored or
    // has no text for its language, the row is still delivered.
    if (std::optional<NodeId> media = media_ids_.get(row.media_id)) {
      db_->graph().read_props(*media, [&](const ostrune::PackedProps& props) {
        std::optional<Value> language = props.find("native_language");
        if (const std::string* text = language ? language->as_string() : nullptr) {
          row.native_language = *text;
        }
      });
    }
    // Called after both property reads have returned, so `visit` does not run inside either of
    // their callbacks. The row is moved out, and its reader ends with this iteration.
    visit(id, std::move(row));
  }
}

Stats TessaryStore::stats() const {
  Stats s;
  for (std::string_view label : {kMedia, kEntity}) {
    count_nodes(s, label, nodes_in_order(*this, label).size());
  }
  const std::vector<NodeId> works = nodes_in_order(*this, kWorkLabel);
  count_nodes(s, kWorkLabel, works.size());
  for (NodeId id : works) {
    // Work nodes are read one by one because a notice is part of a node's properties and cannot be
    // told from the number of nodes.
    if (std::optional<ostrune::Node> node = db_->get_node(id)) count_notice(s, node->props);
  }
  std::vector<NodeId> ideas = current_ideas(*this);
  count_nodes(s, kIdea, ideas.size());
  for (NodeId id : ideas) {
    count_edges(s, kMentions, true,
                db_->neighbors(id, ostrune::Direction::Outgoing, std::string(kMentions)).size());
  }

  // The media nodes of kind Document. Kinds written by this store are canonical names, which
  // a filter finds without copying nodes; any other text is parsed node by node.
  std::unordered_set<NodeId> documents;
  for (NodeId id : db_->find_nodes(std::string(kMedia),
                                   ostrune::Filter(ostrune::Eq{"kind", Value("document")}))) {
    // Both searches add to one set, so an item is held once however it was found, and the grouping
    // below needs just one membership test per media key.
    documents.insert(id);
  }
  std::vector<Value> canonical;
  for (core::MediaKind kind : core::kAllMediaKinds) {
    canonical.emplace_back(std::string(core::media_kind_name(kind)));
  }
  for (NodeId id : db_->find_nodes(std::string(kMedia),
                                   ostrune::negate(ostrune::In{"kind", std::move(canonical)}))) {
    std::optional<ostrune::Node> node = db_->get_node(id);
    if (node && media_kind_of(node->props) == core::MediaKind::Document) documents.insert(id);
  }

  // Every idea whose "media_id" is a String, grouped by that text through its index.
  db_->graph().read_property_index(kIdea, "media_id", [&](const ostrune::PropertyIndex& index) {
    index.for_each_text([&](std::string_view media_key, const ostrune::IdSet& idea_ids) {
      // An idea may name an item that the key map does not hold. It then counts as not grounded in
      // a document, and the subtraction below makes the same choice.
      std::optional<NodeId> media = media_ids_.get(media_key);
      const bool document = media && documents.contains(*media);
      count_grounded_ideas(s, document ? std::optional(core::MediaKind::Document) : std::nullopt,
                           idea_ids.size());
    });
  });
  // Versions a correction replaced are not counted: each was grouped above by its item.
  for (NodeId id : superseded_ideas()) {
    std::optional<ostrune::Node> node = db_->get_node(id);
    const std::string* media_key = node ? prop_text(node->props, "media_id") : nullptr;
    // Without a text "media_id" the idea was not in the index read above, so there is nothing to
    // take back.
    if (media_key == nullptr) continue;
    std::optional<NodeId> media = media_ids_.get(*media_key);
    // Uses the same document test as the grouping, so the idea leaves the counter it was added to.
    // Example: a document with 5 ideas, one of them replaced, gives written 5 and then 4.
    uint64_t& grouped = media && documents.contains(*media) ? s.written : s.spoken;
    // The counters are unsigned, so taking 1 from 0 would wrap to a huge number.
    if (grouped > 0) --grouped;
  }
  return s;
}

BibIndex TessaryStore::bib() const {
  std::lock_guard lock(bib_mutex_);
  return bib_;
}

void TessaryStore::rebuild_bib_index() {
  // Held for the whole rebuild, so bib() and with_bib() never show a half-filled index. The mutex
  // is not recursive: nothing called from here may take it again.
  std::lock_guard lock(bib_mutex_);
  // Starting from an empty index is what drops entries whose nodes or words are gone, as the
  // passes below only add.
  bib_ = BibIndex();

  for (NodeId id : nodes_in_order(*this, "work")) {
    std::optional<ostrune::Node> node = db_->get_node(id);
    if (!node) continue;
    const std::string* record = prop_text(node->props, "record");
    if (!record) continue;
    // A record that does not parse is passed over without an error, and its work is then missing
    // from the index while its node stays in the graph.
    if (auto work = parse_work(*record)) bib_.index_work(id, *work);
  }

  // These four kinds share the need for a text "id". Of several nodes with the same id, the one
  // visited last is kept in the node map.
  for (std::string_view label : {"author", "venue", "citation", "bib_merge"}) {
    for (NodeId id : nodes_in_order(*this, label)) {
      std::optional<ostrune::Node> node = db_->get_node(id);
      if (!node) continue;
      const std::string* key = prop_text(node->props, "id");
      if (!key) continue;
      if (label == "author") {
        bib_.author_nodes[*key] = id;
      } else if (label == "venue") {
        bib_.venue_nodes[*key] = id;
      } else if (label == "citation") {
        bib_.citation_nodes[*key] = id;
        const std::string* citing = prop_text(node->props, "citing");
        const std::string* cited = prop_text(node->props, "cited");
        // The node is registered by its key even when one end is missing, but the citation itself
        // is indexed only with both ends known.
        if (citing && cited) bib_.index_citation(id, *citing, *cited);
      } else {
        // Registered before the record is looked at, so a merge that was undone or cannot be
        // parsed still has its node listed under its key; only a merge in force is indexed as one.
        bib_.merge_nodes[*key] = id;
        const std::string* record = prop_text(node->props, "record");
        if (!record) continue;
        auto merge = parse_bib_merge(*record);
        if (merge && !merge->undone) bib_.index_merge(*merge);
      }
    }
  }

  // Only media items that present a work carry "work_id"; the filter skips the others
  // without copying them.
  for (NodeId id :
       db_->find_nodes(std::string(kMedia), ostrune::Filter(ostrune::Exists{"work_id"}))) {
    std::optional<ostrune::Node> node = db_->get_node(id);
    if (!node) continue;
    const std::string* media = prop_text(node->props, "id");
    const std::string* work = prop_text(node->props, "work_id");
    // Several items can present the same work, so they are collected in a list. An empty "work_id"
    // counts as no link.
    if (media && work && !work->empty()) bib_.media_by_work[*work].push_back(*media);
  }

  for (NodeId id : nodes_in_order(*this, "authority")) {
    std::optional<ostrune::Node> node = db_->get_node(id);
    if (!node) continue;
    const std::string* record = prop_text(node->props, "record");
    if (!record) continue;
    if (auto authority = parse_authority_record(*record)) {
      // Moves the parsed record into the index; `authority` is local to this step and not used
      // again.
      bib_.index_authority(id, std::move(*authority));
    }
  }
}

}  // namespace tessary::store
