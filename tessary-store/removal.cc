#include "tessary-store/removal.h"

#include <algorithm>
#include <unordered_set>

namespace tessary::store {
namespace {

// The keys of the ideas grounded in `media_key`, in written order.
std::vector<std::string> idea_keys_of(const TessaryStore& store, std::string_view media_key) {
  std::vector<NodeId> ids = store.db().find_nodes(
      std::string("idea"), ostrune::Filter(ostrune::Eq{"media_id", ostrune::Value(media_key)}));
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> keys;
  for (NodeId id : ids) {
    std::optional<ostrune::Node> node = store.db().get_node(id);
    const ostrune::Value* key = node ? node->props.get("id") : nullptr;
    if (const std::string* text = key ? key->as_string() : nullptr) keys.push_back(*text);
  }
  return keys;
}

}  // namespace

RemovalPlan plan_removal(const TessaryStore& store, const std::vector<std::string>& keys,
                         WithIdeas with_ideas) {
  RemovalPlan plan;
  std::unordered_set<std::string> seen;
  for (const std::string& key : keys) {
    if (!seen.insert(key).second) continue;
    bool known = false;
    if (store.lookup(KeySpace::Idea, key)) {
      plan.ideas.push_back(key);
      known = true;
    }
    if (store.lookup(KeySpace::Media, key)) {
      known = true;
      const size_t ideas = idea_keys_of(store, key).size();
      if (ideas > 0 && with_ideas == WithIdeas::No) {
        plan.refused.emplace_back(key, "media item with " + std::to_string(ideas) +
                                           (ideas == 1 ? " idea" : " ideas") +
                                           " (--with-ideas removes them too)");
      } else {
        plan.media.push_back(key);
      }
    }
    if (!known && store.lookup(KeySpace::Entity, key)) {
      plan.refused.emplace_back(key, "an entity, which goes by itself once no idea mentions it");
      known = true;
    }
    if (!known && store.with_bib([&](const BibIndex& bib) {
          return bib.work_nodes.find(key) != bib.work_nodes.end();
        })) {
      plan.refused.emplace_back(key, "a work of the bibliography, which remove does not take out");
      known = true;
    }
    if (!known) plan.not_found.push_back(key);
  }
  return plan;
}

tessary::base::Result<RemovalCounts> apply_removal(TessaryStore& store, const RemovalPlan& plan) {
  RemovalCounts counts;
  const uint64_t entities_before =
      store.db().find_nodes(std::string("entity"), std::nullopt).size();
  for (const std::string& key : plan.ideas) counts.ideas += TRY(store.remove_idea(key));
  for (const std::string& media : plan.media) {
    for (const std::string& key : idea_keys_of(store, media))
      counts.ideas += TRY(store.remove_idea(key));
    counts.media += TRY(store.remove_media(media));
  }
  // A removal stopped between an idea and the entities it alone mentioned left them behind;
  // the next removal (the same one run again, say) takes them out.
  TRY(store.remove_unmentioned_entities());
  counts.entities =
      entities_before - store.db().find_nodes(std::string("entity"), std::nullopt).size();
  return counts;
}

}  // namespace tessary::store
