#pragma once
// The open store's graph and key maps as the target of the shared idempotent writes
// (item_writes.h). Private to the store's own sources. A failed graph write returns the
// error the store keeps from then on (TessaryStore::write_failure), as every store write does.

#include <string>
#include <string_view>
#include <vector>

#include "tessary-store/item_writes.h"
#include "tessary-store/tessary_store.h"

namespace tessary::store {

class TessaryStore::Target final : public WriteTarget {
 public:
  explicit Target(TessaryStore& store) : store_(store) {}

  tessary::base::Result<std::optional<NodeId>> find(KeySpace space, std::string_view key) override {
    return store_.key_map(space).get(key);
  }
  tessary::base::Status targets(KeySpace, std::string_view, NodeId from, KeyEdge kind,
                                std::vector<NodeId>& out) override {
    for (const auto& [target, edge] : store_.db_->neighbors(from, ostrune::Direction::Outgoing,
                                                            std::string(key_edge_label(kind)))) {
      out.push_back(target);
    }
    return {};
  }
  tessary::base::Result<NodeId> insert(KeySpace space, std::string_view key,
                                       ostrune::Props props) override {
    const NodeId id = store_.insert_node(key_space_label(space), std::move(props));
    TRY(store_.writable());
    map_of(space).set(std::string(key), id);
    return id;
  }
  tessary::base::Status insert_edge(NodeId from, KeyEdge kind, NodeId to) override {
    store_.insert_edge(from, to, key_edge_label(kind));
    return store_.writable();
  }

 private:
  KeyMap& map_of(KeySpace space) {
    switch (space) {
      case KeySpace::Media:
        return store_.media_ids_;
      case KeySpace::Idea:
        return store_.idea_ids_;
      case KeySpace::Entity:
        return store_.entity_ids_;
    }
    return store_.media_ids_;
  }
  TessaryStore& store_;
};

}  // namespace tessary::store
