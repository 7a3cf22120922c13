// The researcher's own records: notes, tags and corrections of ideas (tessary_store.h).
//
// Which version of an idea is current: the "supersedes" edges between versions are read by
// their edge ids, which only grow. A version is superseded when its newest incoming
// "supersedes" edge is newer than its newest outgoing one, so a correction back to an older
// wording (which adds an edge the other way) makes that wording current again.

#include "tessary-store/user_records.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "tessary-core/content_key.h"
#include "tessary-core/unicode.h"
#include "tessary-store/store_counts.h"
#include "tessary-store/stored_items.h"
#include "tessary-store/tessary_store.h"
#include "tessary-store/utc_date.h"
#include "tessary-store/valid_text.h"

namespace tessary::store {

using ostrune::Direction;
using ostrune::EdgeId;
using ostrune::Props;
using ostrune::Value;

// Both the target key and the text go into the hash, so the same words on two targets give two
// notes. add_note passes the key of the item the note is attached to and the text after
// clean_utf8; a lookup must build the key from the same two values.
std::string note_key(std::string_view target_key, std::string_view text) {
  return "n:" + core::id({target_key, text});
}

// The same folding gives a tag its stored "id" and the key tag_node searches by, so "UNITS" finds
// the tag stored as "units". Changing it would leave stored tags under keys that lookups no longer
// produce.
std::string tag_key(std::string_view name) {
  return core::norm(core::trim_white_space(name));
}

tessary::base::Result<std::string> checked_tag_name(std::string_view name) {
  const std::string_view trimmed = core::trim_white_space(name);
  // The folded key is tested as well as the trimmed name, because tags are found by that key and
  // tag_node takes an empty one to mean no tag.
  if (trimmed.empty() || tag_key(trimmed).empty()) {
    return tessary::base::fail(std::string("a tag name cannot be blank"));
  }
  // The bytes are read as unsigned: where char is signed, the bytes of a multi-byte UTF-8 letter
  // (0x80 and up) would be negative and fall below 0x20. A space (0x20) passes, a tab (0x09) does
  // not.
  for (unsigned char c : trimmed) {
    if (c < 0x20 || c == 0x7f) {
      return tessary::base::fail("the tag name \"" + clean_utf8(trimmed) +
                                 "\" holds a control character (a tab or a line break)");
    }
  }
  return clean_utf8(trimmed);
}

tessary::base::Status check_note_text(std::string_view text) {
  // Blankness is the one thing refused, so a note, unlike a tag name, may hold tabs and line
  // breaks.
  if (core::is_blank(text)) return tessary::base::fail(std::string("a note cannot be blank"));
  return {};
}

namespace {

// A missing property and an empty one read the same here. Where the difference matters, as for an
// idea's speaker, the callers ask prop_text themselves.
std::string text_or_empty(const Props& props, std::string_view key) {
  const std::string* s = prop_text(props, key);
  return s ? *s : std::string();
}

// The newest edge id of the idea's "supersedes" edges in one direction, 0 when none.
uint64_t newest_supersedes(const ostrune::Ostrune& db, NodeId idea, Direction direction,
                           NodeId* other = nullptr) {
  // 0 doubles as "no such edge". In that case the node behind "other" is left as it was, so
  // callers use it only after a result above 0.
  uint64_t newest = 0;
  for (const auto& [node, edge] : db.neighbors(idea, direction, std::string(kSupersedesLabel))) {
    // The whole list is scanned for the highest id, so the order in which neighbors() gives the
    // edges does not matter.
    if (edge.value() >= newest) {
      newest = edge.value();
      if (other) *other = node;
    }
  }
  return newest;
}

}  // namespace

// Absent properties become empty strings and a start time of 0 rather than an error, so a node
// with some of them missing still gives a row.
NoteRow note_row_of(const Props& p) {
  NoteRow row;
  row.id = text_or_empty(p, "id");
  row.target = text_or_empty(p, "target");
  row.target_item = text_or_empty(p, "target_item");
  row.media_id = text_or_empty(p, "media_id");
  row.text = text_or_empty(p, "text");
  row.t_start = prop_number(p, "t_start").value_or(0.0);
  row.tx_in = text_or_empty(p, "tx_in");
  return row;
}

IdeaRow note_search_row(const NoteRow& note) {
  IdeaRow row;
  // The row keeps the note's own key, so a search hit can be read back in full with note().
  row.id = note.id;
  row.media_id = note.media_id;
  row.statement = note.text;
  row.source = std::string(kNoteSource);
  row.t_start = note.t_start;
  return row;
}

namespace {

IdeaVersion version_row(const Props& p) {
  IdeaVersion v;
  v.id = text_or_empty(p, "id");
  v.statement = text_or_empty(p, "statement");
  v.quote = text_or_empty(p, "quote");
  // The speaker stays unset when the node has none, which keeps "no speaker" apart from an empty
  // name.
  if (const std::string* s = prop_text(p, "speaker")) v.speaker = *s;
  v.t_start = prop_number(p, "t_start").value_or(0.0);
  v.tx_in = text_or_empty(p, "tx_in");
  return v;
}

// The idea write that stores the fields of an idea node again (its entities apart).
IdeaWrite write_of(const Props& p) {
  IdeaWrite w;
  w.statement = text_or_empty(p, "statement");
  if (const std::string* s = prop_text(p, "kind")) w.kind = *s;
  w.quote = text_or_empty(p, "quote");
  if (const std::string* s = prop_text(p, "channel")) w.channel = *s;
  if (const std::string* s = prop_text(p, "source")) w.source = *s;
  if (const std::string* s = prop_text(p, "speaker")) w.speaker = *s;
  if (const std::string* s = prop_text(p, "visual")) w.visual = *s;
  w.t_start = prop_number(p, "t_start").value_or(0.0);
  w.t_end = prop_number(p, "t_end").value_or(0.0);
  w.confidence = prop_number(p, "confidence").value_or(w.confidence);
  return w;
}

}  // namespace

// Steps from a version to the one that replaced it while the incoming edge is the newer. Say B
// corrects A by edge 5, and a later edit goes back to A by edge 9. B has 9 in and 5 out, so the
// walk goes on to A; A has 5 in and 9 out, so it ends there, whichever of the two it began from.
NodeId TessaryStore::current_node(NodeId idea) const {
  std::unordered_set<NodeId> seen;
  NodeId at = idea;
  // The edge followed grows with each step, since it is an outgoing edge of the node stepped to
  // and the next incoming one must be newer still. The set also ends the walk at a node with an
  // edge to itself, where both numbers are equal.
  while (seen.insert(at).second) {
    NodeId newer;
    const uint64_t in = newest_supersedes(*db_, at, Direction::Incoming, &newer);
    if (in == 0 || in < newest_supersedes(*db_, at, Direction::Outgoing)) break;
    at = newer;
  }
  return at;
}

// Finds the superseded versions in one pass over the edges instead of a walk per idea, by the same
// comparison as current_node; the two must stay in step. With edges 5 (B to A) and 9 (A to B), B
// holds (9, 5) and is in the set, A holds (5, 9) and is not.
std::unordered_set<NodeId> TessaryStore::superseded_ideas() const {
  std::unordered_map<NodeId, std::pair<uint64_t, uint64_t>> newest;  // (incoming, outgoing)
  for (EdgeId id : db_->graph().edges_with_label(kSupersedesLabel)) {
    std::optional<ostrune::Edge> edge = db_->graph().get_edge(id);
    if (!edge) continue;
    // A node seen for the first time starts at (0, 0), so one that was replaced and replaced
    // nothing, say (5, 0), counts as superseded.
    auto& to = newest[edge->to].first;
    to = std::max(to, id.value());
    auto& from = newest[edge->from].second;
    from = std::max(from, id.value());
  }
  std::unordered_set<NodeId> out;
  for (const auto& [node, edges] : newest) {
    if (edges.first > edges.second) out.insert(node);
  }
  return out;
}

// The item's own node comes first, then the other versions its history leads to. A correction
// leaves notes and tags on the version they were written to, so whoever reads or drops them has to
// go through this list. Media items and works have one node.
std::vector<NodeId> TessaryStore::version_nodes(const UserTarget& item) const {
  std::vector<NodeId> nodes{item.node};
  if (item.item != "idea") return nodes;
  for (const IdeaVersion& v : history_of(item.key)) {
    // history_of lists the item's own version too; it is already in the list, so it is passed
    // over.
    if (std::optional<NodeId> id = idea_ids_.get(v.id); id && *id != item.node) {
      nodes.push_back(*id);
    }
  }
  return nodes;
}

// Tries the key as an idea, then as a media item, then as a work, and the first match wins. The
// key of any version of an idea leads to the current one, so the key in the result can differ from
// the key passed in.
std::optional<UserTarget> TessaryStore::user_target(std::string_view key) const {
  if (std::optional<NodeId> idea = idea_ids_.get(key)) {
    const NodeId current = current_node(*idea);
    std::optional<ostrune::Node> node = db_->get_node(current);
    if (!node) return std::nullopt;
    return UserTarget{"idea", text_or_empty(node->props, "id"), current};
  }
  if (std::optional<NodeId> media = media_ids_.get(key)) {
    return UserTarget{"media", std::string(key), *media};
  }
  // find_work runs before bib_mutex_ is taken; the lock covers the reading of work_nodes, and the
  // node id is copied out under it. The target holds the id that find_work gave, not the key as
  // the caller wrote it.
  if (std::optional<std::string> work = find_work(key)) {
    std::lock_guard lock(bib_mutex_);
    if (auto it = bib_.work_nodes.find(*work); it != bib_.work_nodes.end()) {
      return UserTarget{"work", *work, it->second};
    }
  }
  return std::nullopt;
}

// An empty NodeId means there is no such tag; a name that folds to nothing gives it without a
// search.
NodeId TessaryStore::tag_node(std::string_view name) const {
  const std::string key = tag_key(name);
  if (key.empty()) return NodeId();
  const std::vector<NodeId> found =
      db_->find_nodes(std::string(kTagLabel), ostrune::Filter(ostrune::Eq{"id", Value(key)}));
  // Should several nodes carry the same key, the lowest node id is taken, so that repeated lookups
  // settle on the same node.
  return found.empty() ? NodeId() : *std::min_element(found.begin(), found.end());
}

NodeId TessaryStore::note_node(std::string_view key) const {
  // note_key puts "n:" before every note key, so a key without it needs no search.
  if (!key.starts_with("n:")) return NodeId();
  const std::vector<NodeId> found = db_->find_nodes(
      std::string(kNoteLabel), ostrune::Filter(ostrune::Eq{"id", Value(std::string(key))}));
  return found.empty() ? NodeId() : *std::min_element(found.begin(), found.end());
}

// Writes the note's node first and its edge to the target second. The key depends on target and
// text alone, so a repeated call finds the first note and adds no other.
tessary::base::Result<std::string> TessaryStore::add_note(std::string_view target,
                                                          std::string_view text,
                                                          WriteOutcome* outcome,
                                                          NoteTarget version) {
  TRY(writable());
  TRY(check_note_text(text));
  std::optional<UserTarget> item = user_target(target);
  // AsNamed keeps the note on the very version named, where user_target would have moved it to the
  // current one. The key is known to be in idea_ids_ here, since user_target has just found an
  // idea by it.
  if (item && item->item == "idea" && version == NoteTarget::AsNamed) {
    item = UserTarget{"idea", std::string(target), *idea_ids_.get(target)};
  }
  if (!item) {
    return tessary::base::fail("no idea, media item or work has the key \"" + clean_utf8(target) +
                               "\"");
  }
  // The text is cleaned before it is hashed, so the key belongs to the text as stored.
  const std::string clean = clean_utf8(text);
  const std::string key = note_key(item->key, clean);
  if (const NodeId known = note_node(key); known != NodeId()) {
    // A writer stopped between the note and its edge left it unattached: attach it.
    bool attached = false;
    for (const auto& [to, edge] :
         db_->neighbors(known, Direction::Outgoing, std::string(kAnnotatesLabel))) {
      attached |= to == item->node;
    }
    if (!attached) insert_edge(known, item->node, kAnnotatesLabel);
    // A note attached just now counts as added for the caller, since notes_of finds notes by their
    // edges and could not reach it before.
    if (outcome) *outcome = attached ? WriteOutcome::Unchanged : WriteOutcome::Added;
    return written(key);
  }
  // The media item and the moment are copied into the note, so its row can be read without its
  // target. A note on an idea 12 seconds into a talk gets that talk and 12; one on a media item
  // gets the item and 0; one on a work gets an empty id and 0.
  std::string media_id;
  double t_start = 0.0;
  if (item->item == "idea") {
    if (std::optional<ostrune::Node> idea = db_->get_node(item->node)) {
      media_id = text_or_empty(idea->props, "media_id");
      t_start = prop_number(idea->props, "t_start").value_or(0.0);
    }
  } else if (item->item == "media") {
    media_id = item->key;
  }
  const NodeId note = insert_node(kNoteLabel, Props()
                                                  .insert("id", key)
                                                  .insert("target", item->key)
                                                  .insert("target_item", item->item)
                                                  .insert("media_id", media_id)
                                                  .insert("text", clean)
                                                  .insert("t_start", t_start)
                                                  .insert("tx_in", today_utc()));
  // Asked again between the two writes: when the store no longer takes writes, the edge is not
  // tried, and success is not reported for a note that hangs on nothing.
  TRY(writable());
  insert_edge(note, item->node, kAnnotatesLabel);
  if (outcome) *outcome = WriteOutcome::Added;
  return written(key);
}

// Returns how many tags are new on the item. On an untagged item, {"Units", "units"} adds one, and
// if the tag is new to the store its name is kept as "Units".
tessary::base::Result<uint64_t> TessaryStore::add_tags(std::string_view key,
                                                       const std::vector<std::string>& tags) {
  TRY(writable());
  std::vector<std::string> names;
  // The whole list is checked before the first write, so one bad name refuses them all: {"ok", "
  // "} does not add "ok".
  for (const std::string& tag : tags) names.push_back(TRY(checked_tag_name(tag)));
  const std::optional<UserTarget> item = user_target(key);
  if (!item) {
    return tessary::base::fail("no idea, media item or work has the key \"" + clean_utf8(key) +
                               "\"");
  }
  // Tags of any version of an idea count as its own.
  std::unordered_set<std::string> carried;
  for (const TagRow& row : tags_of(item->key)) carried.insert(row.id);
  uint64_t added = 0;
  for (const std::string& name : names) {
    // The set grows as the loop runs, so it catches a name given twice in the list as well as one
    // the item already had.
    if (!carried.insert(tag_key(name)).second) continue;
    NodeId tag = tag_node(name);
    if (tag == NodeId()) {
      // One tag node is shared by the items that carry it. A later spelling of the same key finds
      // this node and leaves its name alone.
      tag = insert_node(kTagLabel, Props().insert("id", tag_key(name)).insert("name", name));
      TRY(writable());
    }
    insert_edge(item->node, tag, kTaggedLabel);
    TRY(writable());
    ++added;
  }
  return added;
}

// Takes the tags off all versions in the item's history, not just the current one. The names are
// folded but not checked: an unknown or blank one finds no tag and is passed over.
tessary::base::Result<uint64_t> TessaryStore::drop_tags(std::string_view key,
                                                        const std::vector<std::string>& tags) {
  TRY(writable());
  const std::optional<UserTarget> item = user_target(key);
  if (!item) {
    return tessary::base::fail("no idea, media item or work has the key \"" + clean_utf8(key) +
                               "\"");
  }
  const std::vector<NodeId> versions = version_nodes(*item);
  uint64_t dropped = 0;
  for (const std::string& name : tags) {
    const NodeId tag = tag_node(name);
    if (tag == NodeId()) continue;
    const std::vector<ostrune::Neighbor> carriers =
        db_->neighbors(tag, Direction::Incoming, std::string(kTaggedLabel));
    std::vector<ostrune::EdgeId> edges;
    for (const auto& [from, edge] : carriers) {
      if (std::find(versions.begin(), versions.end(), from) != versions.end()) {
        edges.push_back(edge);
      }
    }
    // Adds 1 for a name however many versions carried it, and 0 for a tag that only other items,
    // or none, carry.
    dropped += !edges.empty();
    // With a tag on two versions of this idea and nowhere else, 2 equals 2 and the node goes. If a
    // talk carries it as well, 2 is not 3, and just the two edges are removed. A tag on nothing
    // compares 0 with 0.
    if (edges.size() == carriers.size()) {
      // The tag is on this item alone (or, left by a stop, on nothing): it goes with its
      // edges in one write.
      remove_node(tag);
      TRY(writable());
      continue;
    }
    for (ostrune::EdgeId edge : edges) {
      remove_edge(edge);
      TRY(writable());
    }
  }
  return dropped;
}

// An unknown key is no error: the result is false and nothing is written.
tessary::base::Result<bool> TessaryStore::remove_note(std::string_view key) {
  TRY(writable());
  const NodeId note = note_node(key);
  if (note == NodeId()) return false;
  remove_node(note);
  return written(true);
}

// Clears the tag nodes that no item points to, such as one left when add_tags stops between making
// the tag and linking it. Returns how many were removed.
tessary::base::Result<uint64_t> TessaryStore::remove_bare_tags() {
  TRY(writable());
  uint64_t removed = 0;
  for (NodeId tag : nodes_in_order(*this, kTagLabel)) {
    if (!db_->neighbors(tag, Direction::Incoming, std::string(kTaggedLabel)).empty()) continue;
    remove_node(tag);
    TRY(writable());
    ++removed;
  }
  return removed;
}

// Takes the tag off every item at once by removing its node, where drop_tags works on one item.
tessary::base::Result<bool> TessaryStore::remove_tag(std::string_view name) {
  TRY(writable());
  const NodeId tag = tag_node(name);
  if (tag == NodeId()) return false;
  remove_node(tag);
  return written(true);
}

// Clears what the researcher hung on this one node; other versions of an idea are not touched. It
// has to run before the node itself is removed, because it finds the notes and tags through the
// node's edges. The count returned is of notes; tags are not in it.
tessary::base::Result<uint64_t> TessaryStore::remove_user_records_of(NodeId node) {
  TRY(writable());
  uint64_t notes = 0;
  for (const auto& [note, edge] :
       db_->neighbors(node, Direction::Incoming, std::string(kAnnotatesLabel))) {
    remove_node(note);
    TRY(writable());
    ++notes;
  }
  for (const auto& [tag, edge] :
       db_->neighbors(node, Direction::Outgoing, std::string(kTaggedLabel))) {
    // A tag the node alone carries goes with its edge in one write, so that no stop leaves
    // it on nothing.
    const std::vector<ostrune::Neighbor> carriers =
        db_->neighbors(tag, Direction::Incoming, std::string(kTaggedLabel));
    // The carriers are compared by node, not counted, so two edges from this same node still mean
    // that it alone carries the tag.
    const bool alone = std::all_of(carriers.begin(), carriers.end(),
                                   [&](const ostrune::Neighbor& c) { return c.first == node; });
    if (alone) {
      remove_node(tag);
    } else {
      remove_edge(edge);
    }
    TRY(writable());
  }
  return notes;
}

// Needs the work's exact id, unlike user_target, which resolves a key through find_work. The index
// is rebuilt after the node is gone, so that work_nodes does not go on naming it.
tessary::base::Result<bool> TessaryStore::remove_work(std::string_view id) {
  TRY(writable());
  std::optional<NodeId> node;
  {
    // The lock is held just to copy the node id out; the removals and the rebuild run after it is
    // released.
    std::lock_guard lock(bib_mutex_);
    if (auto it = bib_.work_nodes.find(std::string(id)); it != bib_.work_nodes.end()) {
      node = it->second;
    }
  }
  if (!node) return false;
  TRY(remove_user_records_of(*node));
  remove_node(*node);
  TRY(writable());
  rebuild_bib_index();
  return true;
}

// Notes down the nodes at the far end of the idea's notes, tags and version edges, in the form
// restore_user_edges takes. For "supersedes" the direction tells the two apart: outgoing leads to
// the older version, incoming comes from the newer.
TessaryStore::UserEdges TessaryStore::user_edges_of(NodeId idea) const {
  UserEdges out;
  auto take = [&](Direction direction, std::string_view label, std::vector<NodeId>& into) {
    for (const auto& [other, edge] : db_->neighbors(idea, direction, std::string(label))) {
      into.push_back(other);
    }
  };
  take(Direction::Incoming, kAnnotatesLabel, out.notes);
  take(Direction::Outgoing, kTaggedLabel, out.tags);
  take(Direction::Outgoing, kSupersedesLabel, out.older);
  take(Direction::Incoming, kSupersedesLabel, out.newer);
  return out;
}

// Each list goes back in the direction it was read: notes and newer versions point at the idea,
// while the idea points at its tags and older versions.
void TessaryStore::restore_user_edges(NodeId idea, const UserEdges& edges) {
  for (NodeId note : edges.notes) insert_edge(note, idea, kAnnotatesLabel);
  for (NodeId tag : edges.tags) insert_edge(idea, tag, kTaggedLabel);
  for (NodeId older : edges.older) insert_edge(idea, older, kSupersedesLabel);
  for (NodeId newer : edges.newer) insert_edge(newer, idea, kSupersedesLabel);
}

// Lays the edit over the fields of the current version and computes the key of the result. If the
// key stays, the node is changed in place. If it differs, the new wording becomes a version of its
// own with an edge to the old node, which remains as history. The key returned is the one to use
// from then on.
tessary::base::Result<std::string> TessaryStore::edit_idea(std::string_view key,
                                                           const IdeaEdit& edit,
                                                           WriteOutcome* outcome) {
  TRY(writable());
  if (edit.statement && core::is_blank(*edit.statement)) {
    return tessary::base::fail(std::string("the corrected statement cannot be blank"));
  }
  // The finite check is needed for infinity, which would pass the comparison with 0. A time of
  // exactly 0 is allowed.
  if (edit.t_start && !(std::isfinite(*edit.t_start) && *edit.t_start >= 0)) {
    return tessary::base::fail(std::string("the corrected start time must be 0 or more seconds"));
  }
  const std::optional<NodeId> named = idea_ids_.get(key);
  if (!named) return tessary::base::fail("no idea has the key \"" + clean_utf8(key) + "\"");
  // The edit applies to the current version even when the key of an older one is given, so a
  // correction builds on the latest wording.
  const NodeId old = current_node(*named);
  const std::optional<ostrune::Node> node = db_->get_node(old);
  if (!node) return tessary::base::fail("no idea has the key \"" + clean_utf8(key) + "\"");
  const std::string old_key = text_or_empty(node->props, "id");
  const std::string media_key = text_or_empty(node->props, "media_id");
  IdeaWrite write = write_of(node->props);
  if (edit.statement) write.statement = clean_utf8(*edit.statement);
  if (edit.quote) write.quote = clean_utf8(*edit.quote);
  if (edit.speaker) {
    if (core::is_blank(*edit.speaker)) {
      write.speaker.reset();  // a blank speaker takes the name away
    } else {
      write.speaker = clean_utf8(*edit.speaker);
    }
  }
  if (edit.t_start) write.t_start = *edit.t_start;
  // Computed once all changes are laid over the write, since this key decides between a change in
  // place and a new version.
  const std::string new_key = idea_key(media_key, write, quote_keyed_mode());
  if (std::optional<NodeId> known = idea_ids_.get(new_key); known && new_key != old_key) {
    // A stored idea with the new wording: an older version of this one becomes current
    // again; any other idea's version would leave two current versions.
    const NodeId current = current_node(*known);
    // Three cases: the stored idea is current itself and is taken as the new version; it leads to
    // the version being edited, so it is an earlier wording of it; or it leads to a third idea,
    // and the edit is refused.
    if (current != *known && current != old) {
      return tessary::base::fail("the idea \"" + new_key +
                                 "\" with that wording was itself corrected; edit that one");
    }
  }
  if (new_key == old_key) {
    // The content key stays: the fields change in place.
    const bool changed = replace_idea(old, old_key, media_key, write);
    TRY(writable());
    if (outcome) *outcome = changed ? WriteOutcome::Replaced : WriteOutcome::Unchanged;
    return old_key;
  }
  // Entities are edges, which write_of does not read. They are collected from the old version and
  // linked to the new one, so a correction keeps what the idea mentions.
  std::vector<NodeId> mentioned;
  for (const auto& [entity, edge] :
       db_->neighbors(old, Direction::Outgoing, std::string("mentions"))) {
    mentioned.push_back(entity);
  }
  bool created = false;
  const NodeId fresh = upsert_valid_idea(new_key, media_key, write, OnKnownKey::Keep, &created);
  TRY(writable());
  for (NodeId entity : mentioned) link_nodes(fresh, entity);
  TRY(writable());
  // This edge makes the new version current: its id is higher than those of the edges already on
  // both nodes, also when an older wording returns. It comes after the entity links, so
  // current_node does not lead from the old version to the new one before those are written.
  insert_edge(fresh, old, kSupersedesLabel);
  if (outcome) *outcome = created ? WriteOutcome::Added : WriteOutcome::Replaced;
  return written(new_key);
}

// Records that one stored idea replaces another and changes neither. The keys are taken as named,
// without a step to the current version, and a link already there gives Unchanged and no second
// edge.
tessary::base::Result<WriteOutcome> TessaryStore::link_versions(std::string_view newer,
                                                                std::string_view older) {
  TRY(writable());
  const std::optional<NodeId> from = idea_ids_.get(newer);
  const std::optional<NodeId> to = idea_ids_.get(older);
  // Both keys are checked before either node is used below; when both are unknown, the newer one
  // is reported.
  for (const auto& [key, node] : {std::pair{newer, from}, std::pair{older, to}}) {
    if (!node) return tessary::base::fail("no idea has the key \"" + clean_utf8(key) + "\"");
  }
  if (*from == *to) {
    return tessary::base::fail("the idea \"" + clean_utf8(newer) + "\" cannot supersede itself");
  }
  for (const auto& [node, edge] :
       db_->neighbors(*from, Direction::Outgoing, std::string(kSupersedesLabel))) {
    if (node == *to) return WriteOutcome::Unchanged;
  }
  insert_edge(*from, *to, kSupersedesLabel);
  return written(WriteOutcome::Added);
}

// Lists the current version first, whichever version is named. With edges 5 (B to A) and 9 (A to
// B) it starts at A, follows 9 to B and 5 back to A, and ends there because A was seen: A, B. An
// unknown key gives an empty list.
std::vector<IdeaVersion> TessaryStore::history_of(std::string_view key) const {
  std::vector<IdeaVersion> out;
  const std::optional<NodeId> named = idea_ids_.get(key);
  if (!named) return out;
  std::unordered_set<NodeId> seen;
  NodeId at = current_node(*named);
  while (seen.insert(at).second) {
    std::optional<ostrune::Node> node = db_->get_node(at);
    if (!node) break;
    out.push_back(version_row(node->props));
    // The version this one replaced: its newest outgoing edge.
    NodeId older;
    if (newest_supersedes(*db_, at, Direction::Outgoing, &older) == 0) break;
    at = older;
  }
  return out;
}

// No value means the key is not an idea's; an idea that was not superseded gives its own key back.
std::optional<std::string> TessaryStore::current_of(std::string_view key) const {
  const std::optional<NodeId> named = idea_ids_.get(key);
  if (!named) return std::nullopt;
  const NodeId current = current_node(*named);
  if (current == *named) return std::string(key);
  std::optional<ostrune::Node> node = db_->get_node(current);
  if (!node) return std::string(key);
  return text_or_empty(node->props, "id");
}

std::vector<NoteRow> TessaryStore::notes_of(std::string_view key) const {
  std::vector<NoteRow> out;
  const std::optional<UserTarget> item = user_target(key);
  if (!item) return out;
  const std::vector<NodeId> nodes = version_nodes(*item);
  std::vector<NodeId> notes;
  for (NodeId node : nodes) {
    for (const auto& [note, edge] :
         db_->neighbors(node, Direction::Incoming, std::string(kAnnotatesLabel))) {
      notes.push_back(note);
    }
  }
  // Ordered by node id, which also brings together a note reached through two versions so that
  // unique drops the repeat.
  std::sort(notes.begin(), notes.end());
  notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
  for (NodeId id : notes) {
    if (std::optional<ostrune::Node> node = db_->get_node(id))
      out.push_back(note_row_of(node->props));
  }
  return out;
}

void TessaryStore::for_each_note_by_node(
    const std::function<void(NodeId, NoteRow&&)>& visit) const {
  for (NodeId id : nodes_in_order(*this, kNoteLabel)) {
    // The row is built for this one call, so the visitor may move from it, as all_notes does.
    if (std::optional<ostrune::Node> node = db_->get_node(id)) visit(id, note_row_of(node->props));
  }
}

std::vector<NoteRow> TessaryStore::all_notes() const {
  std::vector<NoteRow> out;
  for_each_note_by_node([&](NodeId, NoteRow&& note) { out.push_back(std::move(note)); });
  return out;
}

std::optional<NoteRow> TessaryStore::note(std::string_view key) const {
  const NodeId id = note_node(key);
  if (id == NodeId()) return std::nullopt;
  std::optional<ostrune::Node> node = db_->get_node(id);
  if (!node) return std::nullopt;
  return note_row_of(node->props);
}

namespace {

TagRow tag_row(const ostrune::Ostrune& db, NodeId id, const Props& p) {
  TagRow row;
  row.id = text_or_empty(p, "id");
  row.name = text_or_empty(p, "name");
  // Counts the edges that come in from items, so a tag on nothing shows 0.
  row.items = db.neighbors(id, Direction::Incoming, std::string(kTaggedLabel)).size();
  return row;
}

void by_name(std::vector<TagRow>& rows) {
  // Sorts by the folded key, so capitals in the stored name do not affect the order.
  std::sort(rows.begin(), rows.end(), [](const TagRow& a, const TagRow& b) { return a.id < b.id; });
}

}  // namespace

std::vector<TagRow> TessaryStore::tags_of(std::string_view key) const {
  std::vector<TagRow> out;
  const std::optional<UserTarget> item = user_target(key);
  if (!item) return out;
  const std::vector<NodeId> nodes = version_nodes(*item);
  std::unordered_set<NodeId> seen;
  for (NodeId node : nodes) {
    for (const auto& [tag, edge] :
         db_->neighbors(node, Direction::Outgoing, std::string(kTaggedLabel))) {
      // A tag on several versions of the idea is listed once.
      if (!seen.insert(tag).second) continue;
      if (std::optional<ostrune::Node> t = db_->get_node(tag)) {
        out.push_back(tag_row(*db_, tag, t->props));
      }
    }
  }
  by_name(out);
  return out;
}

// Tags that no item carries are listed too, with a count of 0.
std::vector<TagRow> TessaryStore::all_tags() const {
  std::vector<TagRow> out;
  for (NodeId id : nodes_in_order(*this, kTagLabel)) {
    if (std::optional<ostrune::Node> node = db_->get_node(id)) {
      out.push_back(tag_row(*db_, id, node->props));
    }
  }
  by_name(out);
  return out;
}

std::optional<TagRow> TessaryStore::tag(std::string_view name) const {
  const NodeId id = tag_node(name);
  if (id == NodeId()) return std::nullopt;
  std::optional<ostrune::Node> node = db_->get_node(id);
  if (!node) return std::nullopt;
  return tag_row(*db_, id, node->props);
}

// Ideas tagged in an older version are given under the key of their current one, so the result may
// hold keys whose own node has no edge to the tag.
std::vector<std::string> TessaryStore::tagged_keys(std::string_view name) const {
  std::vector<std::string> out;
  const NodeId tag = tag_node(name);
  if (tag == NodeId()) return out;
  std::vector<ostrune::Neighbor> items =
      db_->neighbors(tag, Direction::Incoming, std::string(kTaggedLabel));
  // Neighbors compare by node id first, which fixes the order of the keys returned.
  std::sort(items.begin(), items.end());
  std::unordered_set<std::string> seen;
  for (const auto& [item, edge] : items) {
    std::optional<ostrune::Node> node = db_->get_node(item);
    if (!node) continue;
    NodeId at = item;
    if (node->label == kIdeaLabel) {
      at = current_node(item);
      if (at != item) node = db_->get_node(at);
      if (!node) continue;
    }
    std::string key = text_or_empty(node->props, "id");
    // Two tagged versions of one idea lead to the same current key; it is kept once, at the place
    // of the first.
    if (!key.empty() && seen.insert(key).second) out.push_back(std::move(key));
  }
  return out;
}

}  // namespace tessary::store
