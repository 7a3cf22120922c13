#pragma once
// The idempotent writes of media items, ideas and entities, once, for both places they land:
// the open store (its graph and key maps) and the log appender (its kept key index). A write
// looks its content key up, writes only what the key does not name yet, and completes what a
// write cut short left out (an idea's "in_media" edge, its "mentions" edges), so writing the
// same item again changes nothing. Texts must be valid UTF-8 (the callers clean them first).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrune/ids.h"
#include "ostrune/value.h"
#include "tessary-base/error.h"
#include "tessary-core/media.h"
#include "tessary-store/idea_write.h"
#include "tessary-store/key_index.h"
#include "tessary-store/tessary_store.h"

namespace tessary::store {

// Where the writes land. Errors are those of the storage (a failed append, a damaged key
// index); a write that meets one stops there, and writing the same item again completes it.
class WriteTarget {
 public:
  virtual ~WriteTarget() = default;
  virtual tessary::base::Result<std::optional<NodeId>> find(KeySpace space,
                                                            std::string_view key) = 0;
  // Appends to `out` the nodes that `from`, the node of `key` in `space`, reaches over edges
  // of `kind`.
  virtual tessary::base::Status targets(KeySpace space, std::string_view key, NodeId from,
                                        KeyEdge kind, std::vector<NodeId>& out) = 0;
  // A new node of the space's label ("media", "idea", "entity") with `props`, named by `key`.
  virtual tessary::base::Result<NodeId> insert(KeySpace space, std::string_view key,
                                               ostrune::Props props) = 0;
  virtual tessary::base::Status insert_edge(NodeId from, KeyEdge kind, NodeId to) = 0;
};

// The properties of a media node, and of an idea node (see idea_write.h), entered today.
ostrune::Props media_props(const core::MediaRecord& record, std::string tx_in);
ostrune::Props idea_props(std::string_view key, std::string_view media_key, const IdeaWrite& write,
                          std::string tx_in);

// The media item's node, added unless its key is known (`outcome` Added or Unchanged).
tessary::base::Result<NodeId> write_media(WriteTarget& target, const core::MediaRecord& record,
                                          WriteOutcome* outcome);
// The entity's node, added unless its key is known (its aliases are then left as they are).
tessary::base::Result<NodeId> write_entity(WriteTarget& target, std::string_view key,
                                           std::string_view label, std::string_view type,
                                           const std::vector<std::string>& aliases);
// The key and node of the entity `name` stands for (grounded when a grounder and a context
// are given), created on first use with the name as its only alias.
tessary::base::Result<std::pair<std::string, NodeId>> write_canonical_entity(
    WriteTarget& target, Grounder* grounder, std::string_view name,
    std::optional<std::string_view> type, std::optional<std::string_view> context);
// The idea's node under `key`, added unless the key is known; a known idea gets the
// "in_media" edge it lacks when the media item is stored. `created` tells which.
tessary::base::Result<NodeId> write_idea_node(WriteTarget& target, std::string_view key,
                                              std::string_view media_key, const IdeaWrite& write,
                                              bool* created);
// The whole idea write of add_idea: its node, then a "mentions" edge to each of its
// entities that it lacks. Returns the idea key.
tessary::base::Result<std::string> write_idea(WriteTarget& target, Grounder* grounder,
                                              std::string_view media_key, const IdeaWrite& write,
                                              WriteOutcome* outcome);

}  // namespace tessary::store
