#pragma once
// The knowledge store: media items, the ideas grounded in them and the entities they
// mention, as typed nodes and weighted edges of one Ostrune database, plus the store's
// bibliographic index and its per-space vector stores. Content keys are turned into node
// ids through in-memory key maps, so every write is idempotent: writing the same media
// item, idea or entity again changes nothing.
//
// Schema. "media" nodes: id, platform, url, title, uploader, upload_date, duration_s,
// native_language, license (each String or Null), kind, tx_in (UTC date), source_blake3.
// "idea" nodes: see add_idea. "entity" nodes: id, label, type, aliases (a compact JSON array
// of texts). Edges "in_media" (idea -> media) and "mentions" (idea -> entity), weight 1.0.
//
// Failures: open() returns the database's error. A write whose graph write fails returns
// the database's error under "durable write failed", and the store keeps that error
// (write_failure()) and refuses every later write with it: a change that did not reach the
// log may still show in memory, and nothing written after it should depend on it. Reads
// never fail; what is missing reads as empty or default.
//
// Thread safety: each key map, the bibliographic index and each vector store has its own
// mutex. A write checks its key, writes, then records the key, so writers of the same new
// key must be serialised by the caller (the application writes from one thread).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ostrune/db.h"
#include "tessary-base/error.h"
#include "tessary-core/media.h"
#include "tessary-store/bib_index.h"
#include "tessary-store/idea_write.h"
#include "tessary-store/key_map.h"
#include "tessary-store/spaces.h"

namespace tessary::store {

using ostrune::NodeId;

// One idea as read back.
struct IdeaRow {
  std::string id;
  std::string media_id;
  std::string statement;
  std::string quote;
  std::string source;
  std::optional<std::string> speaker;
  std::optional<std::string> native_language;  // of the idea's media item
  double t_start = 0.0;

  bool operator==(const IdeaRow&) const = default;
};

struct Stats {
  uint64_t media = 0;
  uint64_t ideas = 0;
  uint64_t spoken = 0;   // ideas grounded in an item of any kind but document
  uint64_t written = 0;  // ideas grounded in a document
  uint64_t entities = 0;
  uint64_t mentions = 0;
  uint64_t works = 0;    // works of the bibliography
  uint64_t notices = 0;  // works with a retraction notice

  bool operator==(const Stats&) const = default;
};

// The researcher's own records (user_records.cc). A note is a node of its own ("note") with
// an "annotates" edge to the idea, media item or work it is about, grounded at that item's
// moment. A tag is a "tag" node (its "id" the folded name, "name" as first typed) that items
// reach over "tagged" edges. A correction is a new idea node with a "supersedes" edge to the
// version it replaces; the older version stays in the graph (and the log) as history.
struct NoteRow {
  std::string id;           // "n:" + the hash of the target's key and the text
  std::string target;       // the key of what it annotates (a work's id)
  std::string target_item;  // "idea", "media" or "work"
  std::string media_id;     // the item it is grounded in; empty for a work's note
  std::string text;
  double t_start = 0.0;  // the moment of what it annotates
  std::string tx_in;

  bool operator==(const NoteRow&) const = default;
};

struct TagRow {
  std::string id;    // the folded name
  std::string name;  // as first typed
  uint64_t items = 0;

  bool operator==(const TagRow&) const = default;
};

// One wording of an idea: the current one first in history_of(), then each it replaced.
struct IdeaVersion {
  std::string id;
  std::string statement;
  std::string quote;
  std::optional<std::string> speaker;
  double t_start = 0.0;
  std::string tx_in;

  bool operator==(const IdeaVersion&) const = default;
};

// What a correction changes; the fields left unset keep the idea's own.
struct IdeaEdit {
  std::optional<std::string> statement, quote, speaker;
  std::optional<double> t_start;
};

// Which version of an idea a note attaches to: the current one (what a user means), or the
// one the key names (what an export wrote).
enum class NoteTarget { Current, AsNamed };

// An item that notes and tags attach to, found by its key.
struct UserTarget {
  std::string item;  // "idea", "media" or "work"
  std::string key;   // the idea's current version, the media key, the work's id
  NodeId node;
};

struct MediaFields {
  std::string url;
  std::optional<std::string> native_language;
  std::string platform;

  bool operator==(const MediaFields&) const = default;
};

// The citation address of moment `t` (seconds) of an item of this kind at this address.
std::string cite_moment(core::MediaKind kind, std::string_view url, double t);

// Resolves an entity name in its context to an outside identifier and label. No store made
// by memory() or open() has one; a caller may install one with set_grounder().
class Grounder {
 public:
  virtual ~Grounder() = default;
  // (identifier, label), or nothing when the name is not recognised.
  virtual std::optional<std::pair<std::string, std::string>> ground(std::string_view name,
                                                                    std::string_view context) = 0;
};

// Which key map lookup() reads.
enum class KeySpace { Media, Idea, Entity };

// What a write does when its key is already stored: leave the stored node as it is (the
// default, which makes every write idempotent), or replace its fields with the new ones.
enum class OnKnownKey { Keep, Replace };

// What a correcting write did.
enum class WriteOutcome { Added, Replaced, Unchanged };

class TessaryStore {
 public:
  // The vector dimension the application uses.
  static constexpr unsigned kDefaultDim = 384;

  // An empty store in memory; nothing survives the process.
  static std::unique_ptr<TessaryStore> memory(unsigned dim = kDefaultDim);
  // The durable store in `dir` (created when missing), with its key maps and bibliographic
  // index rebuilt from what the directory holds.
  static tessary::base::Result<std::unique_ptr<TessaryStore>> open(const std::filesystem::path& dir,
                                                                   unsigned dim = kDefaultDim);
  // The store in the existing `dir` as it is on disk, beside a writer that may hold its lock:
  // no file is created or changed. Meant for reading; a write through it fails like any
  // failed write.
  static tessary::base::Result<std::unique_ptr<TessaryStore>> open_read_only(
      const std::filesystem::path& dir, unsigned dim = kDefaultDim);

  TessaryStore(const TessaryStore&) = delete;
  TessaryStore& operator=(const TessaryStore&) = delete;

  // Adds a media item once; returns its key (record.id). A known key writes nothing, except
  // that an item naming a stored work (record.work) is linked to it (link_media_to_work);
  // a work the store does not hold is not linked. `outcome`, when given, is set to Added for
  // a new item and to Unchanged for a known one.
  [[nodiscard]] tessary::base::Result<std::string> add_media(const core::MediaRecord& record,
                                                             WriteOutcome* outcome = nullptr);

  // The idea writes, add_idea and upsert_idea, are defined in idea_write.cc beside the
  // rest of the idea-writing code.
  //
  // Writes one idea grounded in `media_key` (see idea_write.h) and links its entities;
  // returns the idea key. An idea already stored is left as it is, but entities are linked
  // (and a missing "in_media" edge is added), so rewriting the same idea completes one whose
  // write was cut short. Time linear in the number of entities. `outcome`, when given, is set
  // to Added when the idea was new and to Unchanged when it was already stored.
  [[nodiscard]] tessary::base::Result<std::string> add_idea(std::string_view media_key,
                                                            const IdeaWrite& write,
                                                            WriteOutcome* outcome = nullptr);
  // Stores the idea under `key` unless the key is known; returns its node id. A known idea is
  // left as it is, except that it gets its "in_media" edge when it lacks one and the media
  // item is in the store (so rewriting an idea whose write was cut short completes it). With
  // OnKnownKey::Replace a known idea takes the fields of `write` instead (see update_idea).
  [[nodiscard]] tessary::base::Result<NodeId> upsert_idea(std::string_view key,
                                                          std::string_view media_key,
                                                          const IdeaWrite& write,
                                                          OnKnownKey known = OnKnownKey::Keep);

  // Corrections (store_corrections.cc). update_media and update_idea add what is new and
  // replace the fields of what is known, keeping its key, its "tx_in" and its node where
  // they can; the entities of an idea become exactly those of `write`. Entities that no idea
  // mentions any more are removed. Every change goes through the log like any write.
  [[nodiscard]] tessary::base::Result<WriteOutcome> update_media(const core::MediaRecord& record);
  [[nodiscard]] tessary::base::Result<WriteOutcome> update_idea(std::string_view media_key,
                                                                const IdeaWrite& write);
  // Remove one idea, or one media item (which must have no ideas left), with its edges; false
  // when the key is not stored. Entities left without any mention go too.
  [[nodiscard]] tessary::base::Result<bool> remove_idea(std::string_view key);
  [[nodiscard]] tessary::base::Result<bool> remove_media(std::string_view key);
  // Removes every entity that no idea mentions: what a removal stopped between an idea and
  // its entities left behind. The number removed.
  [[nodiscard]] tessary::base::Result<uint64_t> remove_unmentioned_entities();

  // The researcher's own records (user_records.cc). Each write checks its input first (an
  // error naming what is wrong, nothing written) and is idempotent: the same note, the same
  // tag, the same correction written again changes nothing.
  //
  // A note of `text` on the idea (its current version), media item or work `target` names;
  // its key.
  [[nodiscard]] tessary::base::Result<std::string> add_note(
      std::string_view target, std::string_view text, WriteOutcome* outcome = nullptr,
      NoteTarget version = NoteTarget::Current);
  // The idea `key` (its current version) corrected; the key of the version that is current
  // afterwards: a new idea superseding the old one when the content key changes, the same
  // idea with its fields replaced when it does not (speaker, quote), or a stored idea that
  // already has the new wording, which then becomes current again.
  [[nodiscard]] tessary::base::Result<std::string> edit_idea(std::string_view key,
                                                             const IdeaEdit& edit,
                                                             WriteOutcome* outcome = nullptr);
  // The link of a correction: the idea `newer` supersedes the idea `older` (both stored).
  // Unchanged when the link is there.
  [[nodiscard]] tessary::base::Result<WriteOutcome> link_versions(std::string_view newer,
                                                                  std::string_view older);
  // Tags the item `key` names with each tag (created on first use); the number of tags it
  // did not carry before.
  [[nodiscard]] tessary::base::Result<uint64_t> add_tags(std::string_view key,
                                                         const std::vector<std::string>& tags);
  // Takes the tags off the item (off every version of an idea); a tag no item carries any
  // more goes too. The number taken off.
  [[nodiscard]] tessary::base::Result<uint64_t> drop_tags(std::string_view key,
                                                          const std::vector<std::string>& tags);
  // Remove a note, a tag (from every item), or a work with its notes; false when the key
  // names none.
  [[nodiscard]] tessary::base::Result<bool> remove_note(std::string_view key);
  [[nodiscard]] tessary::base::Result<bool> remove_tag(std::string_view name);
  [[nodiscard]] tessary::base::Result<bool> remove_work(std::string_view id);
  // Removes every tag that no item carries (what a stopped write may leave); the number.
  [[nodiscard]] tessary::base::Result<uint64_t> remove_bare_tags();
  // Removes the notes on the node and the tags it alone carried; what removing an item leaves
  // behind. The number of notes removed.
  [[nodiscard]] tessary::base::Result<uint64_t> remove_user_records_of(NodeId node);

  // The item notes and tags attach to under `key`: an idea (its current version), a media
  // item or a work (by id, cite key or DOI). Nothing when none has the key.
  std::optional<UserTarget> user_target(std::string_view key) const;
  // The notes on the item `key` names (on any version of an idea), in written order.
  std::vector<NoteRow> notes_of(std::string_view key) const;
  // Every note, in written order.
  std::vector<NoteRow> all_notes() const;
  // Every note with its node id, ascending by node id.
  void for_each_note_by_node(const std::function<void(NodeId, NoteRow&&)>& visit) const;
  std::optional<NoteRow> note(std::string_view key) const;
  // The tags of the item `key` names (of any version of an idea), by name.
  std::vector<TagRow> tags_of(std::string_view key) const;
  // Every tag with the number of items carrying it, by name.
  std::vector<TagRow> all_tags() const;
  std::optional<TagRow> tag(std::string_view name) const;
  // The keys of the items carrying the tag (ideas as their current versions), each once.
  std::vector<std::string> tagged_keys(std::string_view name) const;
  // The wordings of the idea `key`: its current version first, then those it replaced.
  // Empty when no idea has the key.
  std::vector<IdeaVersion> history_of(std::string_view key) const;
  // The key of the current version of the idea `key` (itself when it was never corrected);
  // nothing when no idea has the key.
  std::optional<std::string> current_of(std::string_view key) const;
  // The idea nodes a later version replaced; every read of ideas leaves them out.
  std::unordered_set<NodeId> superseded_ideas() const;

  // The entity key of `name` (grounded when a context and a grounder are given); the entity
  // node is created on first use with the name as its only alias.
  [[nodiscard]] tessary::base::Result<std::string> canonical_entity(
      std::string_view name, std::optional<std::string_view> type = std::nullopt,
      std::optional<std::string_view> context = std::nullopt);
  [[nodiscard]] tessary::base::Result<NodeId> upsert_entity(
      std::string_view key, std::string_view label, std::string_view type,
      const std::vector<std::string>& aliases);
  // One "mentions" edge from the idea to the entity; nothing when either is unknown or the
  // edge exists.
  [[nodiscard]] tessary::base::Status link(std::string_view idea_key, std::string_view entity_key);
  // The same for nodes already looked up (an idea's and an entity's node).
  [[nodiscard]] tessary::base::Status link(NodeId idea, NodeId entity);

  std::optional<NodeId> lookup(KeySpace space, std::string_view key) const;
  // Calls `visit(key, node)` for every key of the map, under its lock; `visit` must not call
  // back into the store.
  void for_each_key(KeySpace space,
                    const std::function<void(std::string_view, NodeId)>& visit) const;
  // How many keys the map holds.
  size_t key_count(KeySpace space) const;

  // Every media key the store holds, ascending byte-wise.
  std::vector<std::string> media_keys() const;
  core::MediaKind media_kind(std::string_view media_key) const;
  MediaFields media_fields(std::string_view media_key) const;
  // The citation address of moment `t` (seconds) of the item; empty for an unknown item.
  std::string citation(std::string_view media_key, double t) const;

  // Every current idea, in the database's order (a version a correction replaced is left out
  // of these two and of stats()).
  std::vector<IdeaRow> all_ideas() const;
  // Every current idea with its node id, ascending by node id (the order ideas were written in).
  void for_each_idea_by_node(const std::function<void(NodeId, IdeaRow&&)>& visit) const;
  // Counted afresh on every call.
  Stats stats() const;

  // Bibliographic writes. Each writes one node (or one record) and brings the index up to
  // date for it; a replaced record's old title words stay listed until the next
  // rebuild_bib_index(), which an importer calls once at its end.
  // A new "work" node holding the record (and the work's id as "id").
  [[nodiscard]] tessary::base::Result<NodeId> insert_work(const Work& work);
  // The record of an existing work node, replaced; false when the node does not exist.
  [[nodiscard]] tessary::base::Result<bool> replace_work(NodeId node, const Work& work);
  // A new "author" node with "id" and "name".
  [[nodiscard]] tessary::base::Result<NodeId> insert_author(std::string_view id,
                                                            std::string_view name);
  // A new "bib_merge" node with "id" and "record".
  [[nodiscard]] tessary::base::Result<NodeId> insert_bib_merge(const BibMerge& merge);

  // The work record a "work" node holds, or nothing.
  std::optional<Work> work_record(NodeId node) const;
  // The retraction notice on the work that has this DOI (normalised before the lookup), or
  // nothing.
  std::optional<Retraction> retraction_for_doi(std::string_view doi) const;
  // Whether any stored work carries a retraction notice.
  bool has_retraction_notices() const;
  // The id of the work `ref` names: a work's id, its cite key (letter case ignored) or its
  // DOI (in any spelling normalize_doi reads); a work merged into another leads to that one.
  // Nothing when no stored work has it.
  std::optional<std::string> find_work(std::string_view ref) const;
  // The record of the work with this id, or nothing.
  std::optional<Work> work(std::string_view id) const;
  // Ties the media item to the work it presents ("work_id" on its node, read back into the
  // index's media_by_work); false when the item is not stored. Linking it again to the same
  // work writes nothing.
  [[nodiscard]] tessary::base::Result<bool> link_media_to_work(std::string_view media_key,
                                                               std::string_view work_id);
  // Calls `f` with the bibliographic index under its lock and returns what `f` returns;
  // `f` must not call back into the store.
  template <typename F>
  auto with_bib(F&& f) const {
    std::lock_guard lock(bib_mutex_);
    return f(static_cast<const BibIndex&>(bib_));
  }

  // Fills the key maps from the graph's media, idea and entity nodes.
  void rebuild_index();
  // Replaces the bibliographic index with one built from the graph.
  void rebuild_bib_index();

  void set_grounder(std::unique_ptr<Grounder> grounder) { grounder_ = std::move(grounder); }

  // The database's error of the first graph write that failed, after which every write is
  // refused; nothing while all writes have succeeded.
  const std::optional<tessary::base::Error>& write_failure() const { return write_failure_; }

  // Read access for callers and tests. The index is a copy taken under its lock.
  ostrune::Ostrune& db() { return *db_; }
  const ostrune::Ostrune& db() const { return *db_; }
  const std::optional<std::filesystem::path>& dir() const { return dir_; }
  unsigned dim() const { return dim_; }
  BibIndex bib() const;
  const MultiSpaceManager& spaces() const { return *spaces_; }

 private:
  TessaryStore(std::unique_ptr<ostrune::Ostrune> db, std::optional<std::filesystem::path> dir,
               unsigned dim);
  // Wraps an opened directory's handle and rebuilds the key maps and the bibliographic index.
  static tessary::base::Result<std::unique_ptr<TessaryStore>> from_opened(
      tessary::base::Result<ostrune::Ostrune> opened, const std::filesystem::path& dir,
      unsigned dim);

  // The graph and the key maps as the target of the shared idempotent writes (item_writes.h).
  class Target;

  const KeyMap& key_map(KeySpace space) const;
  // Links the item to the stored work its record names, if any.
  void link_named_work(const core::MediaRecord& record);
  // Gives a stored idea the fields of `write`; true when anything changed.
  bool replace_idea(NodeId id, std::string_view key, std::string_view media_key,
                    const IdeaWrite& write);
  // Makes the idea's "mentions" edges exactly those to the entities of `write`.
  bool relink_entities(std::string_view key, const IdeaWrite& write);
  void remove_node(NodeId id);
  void drop_unmentioned(const std::vector<NodeId>& entities);
  // Writes the idea's "in_media" edge when the item is stored and the edge is missing (a
  // writer stopped between the two writes); whether it wrote one.
  bool tie_to_media(NodeId idea, std::string_view media_key);
  // upsert_idea() of texts already known to be valid UTF-8; `created` tells whether it
  // inserted a new node.
  NodeId upsert_valid_idea(std::string_view key, std::string_view media_key, const IdeaWrite& write,
                           OnKnownKey known_key, bool* created = nullptr);
  // canonical_entity() of a valid name and type, returning the entity's node too.
  std::pair<std::string, NodeId> valid_canonical_entity(std::string_view name,
                                                        std::optional<std::string_view> type,
                                                        std::optional<std::string_view> context);
  // upsert_entity() of valid texts.
  NodeId upsert_valid_entity(std::string_view key, std::string_view label, std::string_view type,
                             const std::vector<std::string>& aliases);
  void read_ideas(const std::vector<NodeId>& ids,
                  const std::function<void(NodeId, IdeaRow&&)>& visit) const;
  // The graph writes of every public write. Each does nothing once a write has failed, and
  // a failure is kept in write_failure_; what they return is then a default (no node, false).
  NodeId insert_node(std::string_view label, ostrune::Props props);
  void insert_edge(NodeId from, NodeId to, std::string_view label);
  bool update_props(NodeId id, ostrune::Props props);
  void remove_edge(ostrune::EdgeId id);
  // The error a public write returns once write_failure_ is set.
  tessary::base::Status writable() const;
  // `value` when no graph write has failed, else the kept failure.
  template <typename T>
  tessary::base::Result<T> written(T value) const {
    TRY(writable());
    return value;
  }
  void link_nodes(NodeId idea, NodeId entity);
  // The current version of the idea node (itself when never corrected).
  NodeId current_node(NodeId idea) const;
  // The item's node, and for an idea the nodes of all its other versions.
  std::vector<NodeId> version_nodes(const UserTarget& item) const;
  NodeId tag_node(std::string_view name) const;
  NodeId note_node(std::string_view key) const;
  // The edges of the researcher's records at an idea node, read before the node is written
  // anew and given to its new node.
  struct UserEdges {
    std::vector<NodeId> notes, tags, older, newer;
  };
  UserEdges user_edges_of(NodeId idea) const;
  void restore_user_edges(NodeId idea, const UserEdges& edges);

  std::unique_ptr<ostrune::Ostrune> db_;
  std::optional<std::filesystem::path> dir_;
  unsigned dim_;
  std::unique_ptr<Grounder> grounder_;
  KeyMap media_ids_;
  KeyMap idea_ids_;
  KeyMap entity_ids_;
  mutable std::mutex bib_mutex_;
  BibIndex bib_;
  std::unique_ptr<MultiSpaceManager> spaces_;
  std::optional<tessary::base::Error> write_failure_;
};

}  // namespace tessary::store
