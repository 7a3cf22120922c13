// Corrections of a store: replacing the fields of known media items and ideas, and removing
// ideas and media items. Everything goes through the database handle, so each change is
// logged like any other write and survives a reopen and a compaction.

#include <algorithm>
#include <string>
#include <vector>

#include "tessary-core/content_key.h"
#include "tessary-core/unicode.h"
#include "tessary-store/item_writes.h"
#include "tessary-store/tessary_store.h"
#include "tessary-store/utc_date.h"
#include "tessary-store/valid_text.h"

namespace tessary::store {
namespace {

using ostrune::Props;
using ostrune::Value;

constexpr const char* kMentions = "mentions";

// The stored "tx_in" of a node, or today when it has none: a correction keeps the date on
// which the item first entered the store.
std::string stored_tx_in(const ostrune::Node& node) {
  const Value* v = node.props.get("tx_in");
  const std::string* text = v ? v->as_string() : nullptr;
  return text ? *text : today_utc();
}

// Whether merging `next` over `stored` would change any property.
bool differs(const Props& stored, const Props& next) {
  return std::any_of(next.begin(), next.end(), [&](const auto& entry) {
    const Value* old = stored.get(entry.first);
    return !old || !(*old == entry.second);
  });
}

}  // namespace

void TessaryStore::remove_node(NodeId id) {
  if (write_failure_) return;
  auto removed = db_->remove_node(id);
  if (!removed) write_failure_ = std::move(removed.error());
}

tessary::base::Result<WriteOutcome> TessaryStore::update_media(const core::MediaRecord& record) {
  TRY(writable());
  if (!is_valid_utf8(record)) return update_media(clean_utf8(record));
  const std::optional<NodeId> id = media_ids_.get(record.id);
  if (!id) {
    TRY(add_media(record));
    return WriteOutcome::Added;
  }
  const std::optional<ostrune::Node> node = db_->get_node(*id);
  if (!node) return WriteOutcome::Unchanged;
  // Every field of a media node is always present (Null when empty), so merging the new map
  // over the old one replaces them all; properties that other writers added stay.
  Props next = media_props(record, stored_tx_in(*node));
  link_named_work(record);
  if (!differs(node->props, next)) return WriteOutcome::Unchanged;
  update_props(*id, std::move(next));
  return written(WriteOutcome::Replaced);
}

tessary::base::Result<WriteOutcome> TessaryStore::update_idea(std::string_view media_key,
                                                              const IdeaWrite& write) {
  TRY(writable());
  if (!is_valid_utf8(media_key) || !is_valid_utf8(write)) {
    return update_idea(clean_utf8(media_key), clean_utf8(write));
  }
  const std::string key = idea_key(media_key, write, quote_keyed_mode());
  const std::optional<NodeId> id = idea_ids_.get(key);
  if (!id) {
    TRY(add_idea(media_key, write));
    return WriteOutcome::Added;
  }
  const bool fields = replace_idea(*id, key, media_key, write);
  const bool entities = relink_entities(key, write);
  // As a plain write does, an update completes an idea whose writer stopped before its
  // "in_media" edge (replacing may also have given the idea a new node).
  const bool tied = tie_to_media(*idea_ids_.get(key), media_key);
  return written(fields || entities || tied ? WriteOutcome::Replaced : WriteOutcome::Unchanged);
}

bool TessaryStore::replace_idea(NodeId id, std::string_view key, std::string_view media_key,
                                const IdeaWrite& write) {
  const std::optional<ostrune::Node> node = db_->get_node(id);
  if (!node) return false;
  Props next = idea_props(key, media_key, write, stored_tx_in(*node));
  const bool changed = differs(node->props, next);
  // "quote_blake3" is present only while the quote is not blank, and a merge cannot take a
  // property away: an idea whose quote became blank is written anew, with its edges.
  const bool loses_digest = node->props.contains("quote_blake3") && !next.contains("quote_blake3");
  if (!changed && !loses_digest) return false;
  if (!loses_digest) {
    update_props(id, std::move(next));
    return true;
  }
  std::vector<NodeId> mentioned;
  for (const auto& [entity, edge] : db_->neighbors(id, ostrune::Direction::Outgoing, kMentions)) {
    mentioned.push_back(entity);
  }
  const UserEdges user_edges = user_edges_of(id);
  remove_node(id);
  const NodeId fresh = insert_node("idea", std::move(next));
  if (write_failure_) return true;
  idea_ids_.set(std::string(key), fresh);
  if (auto media = media_ids_.get(media_key)) insert_edge(fresh, *media, "in_media");
  for (NodeId entity : mentioned) insert_edge(fresh, entity, kMentions);
  restore_user_edges(fresh, user_edges);
  return true;
}

bool TessaryStore::relink_entities(std::string_view key, const IdeaWrite& write) {
  // update_idea() hands over valid text only.
  std::vector<NodeId> wanted_nodes;
  for (const std::string& name : write.entities) {
    std::string_view trimmed = core::trim_white_space(name);
    if (trimmed.empty()) continue;
    wanted_nodes.push_back(
        valid_canonical_entity(trimmed, write.entity_type, write.entity_context).second);
  }
  const std::optional<NodeId> idea = idea_ids_.get(key);
  if (!idea) return false;
  bool changed = false;
  std::vector<NodeId> dropped;
  for (const auto& [entity, edge] :
       db_->neighbors(*idea, ostrune::Direction::Outgoing, kMentions)) {
    if (std::find(wanted_nodes.begin(), wanted_nodes.end(), entity) != wanted_nodes.end()) continue;
    remove_edge(edge);
    dropped.push_back(entity);
    changed = true;
  }
  const size_t before = db_->neighbors(*idea, ostrune::Direction::Outgoing, kMentions).size();
  for (NodeId entity : wanted_nodes) link_nodes(*idea, entity);
  changed |= db_->neighbors(*idea, ostrune::Direction::Outgoing, kMentions).size() != before;
  drop_unmentioned(dropped);
  return changed;
}

void TessaryStore::drop_unmentioned(const std::vector<NodeId>& entities) {
  for (NodeId entity : entities) {
    if (!db_->neighbors(entity, ostrune::Direction::Incoming, kMentions).empty()) continue;
    std::optional<ostrune::Node> node = db_->get_node(entity);
    if (!node) continue;
    remove_node(entity);
    if (write_failure_) return;
    const Value* key = node->props.get("id");
    if (const std::string* text = key ? key->as_string() : nullptr) entity_ids_.erase(*text);
  }
}

tessary::base::Result<bool> TessaryStore::remove_idea(std::string_view key) {
  TRY(writable());
  const std::optional<NodeId> id = idea_ids_.get(key);
  if (!id) return false;
  std::vector<NodeId> mentioned;
  for (const auto& [entity, edge] : db_->neighbors(*id, ostrune::Direction::Outgoing, kMentions)) {
    mentioned.push_back(entity);
  }
  remove_node(*id);
  TRY(writable());
  idea_ids_.erase(key);
  drop_unmentioned(mentioned);
  return written(true);
}

bool TessaryStore::tie_to_media(NodeId idea, std::string_view media_key) {
  const std::optional<NodeId> media = media_ids_.get(media_key);
  if (!media) return false;
  for (const auto& [target, edge] :
       db_->neighbors(idea, ostrune::Direction::Outgoing, std::string("in_media"))) {
    if (target == *media) return false;
  }
  insert_edge(idea, *media, "in_media");
  return true;
}

tessary::base::Result<uint64_t> TessaryStore::remove_unmentioned_entities() {
  TRY(writable());
  const size_t before = db_->find_nodes(std::string("entity"), std::nullopt).size();
  drop_unmentioned(db_->find_nodes(std::string("entity"), std::nullopt));
  return written<uint64_t>(before - db_->find_nodes(std::string("entity"), std::nullopt).size());
}

tessary::base::Result<bool> TessaryStore::remove_media(std::string_view key) {
  TRY(writable());
  const std::optional<NodeId> id = media_ids_.get(key);
  if (!id) return false;
  remove_node(*id);
  TRY(writable());
  media_ids_.erase(key);
  // A media item may present a work; the bibliographic index forgets it.
  rebuild_bib_index();
  return true;
}

}  // namespace tessary::store
