/*
 * Sorts a list of keys by what they name in the store, then deletes those items in an order that
 * lets a stopped run be repeated. plan_removal only reads and fills the lists of a RemovalPlan;
 * apply_removal works through them, from notes, tags and works to ideas and media items, and
 * clears unmentioned entities and bare tags last. It looks at neither refused nor not_found, so
 * the caller has to check both between the two calls.
 */
#include "tessary-store/removal.h"

#include <algorithm>
#include <unordered_set>

namespace tessary::store {
namespace {

// The keys of the ideas grounded in `media_key`, in written order.
std::vector<std::string> idea_keys_of(const TessaryStore& store, std::string_view media_key) {
  std::vector<NodeId> ids = store.db().find_nodes(
      std::string("idea"), ostrune::Filter(ostrune::Eq{"media_id", ostrune::Value(media_key)}));
  // Sorting by node id gives the written order, whatever order the query returns.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> keys;
  for (NodeId id : ids) {
    std::optional<ostrune::Node> node = store.db().get_node(id);
    const ostrune::Value* key = node ? node->props.get("id") : nullptr;
    // A node without a text id is passed over, so it is neither counted nor removed through its
    // media item.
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
    // Ideas and media items are tested independently, so a key found in both spaces lands in both
    // lists. The later kinds are tried only while the key is still unknown.
    if (store.lookup(KeySpace::Idea, key)) {
      plan.ideas.push_back(key);
      known = true;
    }
    if (store.lookup(KeySpace::Media, key)) {
      known = true;
      // The count makes no difference between current and superseded versions, so old versions
      // alone are enough to refuse the item.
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
    if (!known && store.note(key)) {
      plan.notes.push_back(key);
      known = true;
    }
    if (!known) {
      if (std::optional<std::string> work = store.find_work(key)) {
        // Different keys can name one work, such as its cite key and its DOI. seen catches only
        // equal spellings, so the resolved id is compared here, as it is for tags below.
        if (std::find(plan.works.begin(), plan.works.end(), *work) == plan.works.end()) {
          plan.works.push_back(*work);
        }
        known = true;
      }
    }
    if (!known) {
      if (std::optional<TagRow> tag = store.tag(key)) {
        if (std::find(plan.tags.begin(), plan.tags.end(), tag->id) == plan.tags.end()) {
          plan.tags.push_back(tag->id);
        }
        known = true;
      }
    }
    if (!known) plan.not_found.push_back(key);
  }
  return plan;
}

tessary::base::Result<RemovalCounts> apply_removal(TessaryStore& store, const RemovalPlan& plan) {
  RemovalCounts counts;
  // Entities disappear as a side effect of other removals, so they are counted by difference: 10
  // before and 7 after make 3.
  const uint64_t entities_before =
      store.db().find_nodes(std::string("entity"), std::nullopt).size();
  for (const std::string& key : plan.notes) counts.notes += TRY(store.remove_note(key));
  for (const std::string& tag : plan.tags) counts.tags += TRY(store.remove_tag(tag));
  for (const std::string& work : plan.works) {
    // The notes on the work go first, while its node can still be found through its id.
    if (std::optional<UserTarget> item = store.user_target(work)) {
      counts.notes += TRY(store.remove_user_records_of(item->node));
    }
    counts.works += TRY(store.remove_work(work));
  }
  // One idea version with its records.
  auto remove_one = [&](std::string_view key, bool current) -> tessary::base::Status {
    const std::optional<NodeId> node = store.lookup(KeySpace::Idea, key);
    // A key that is already gone is no error. When two versions of one idea are both named, the
    // first pass removes both and the second finds nothing.
    if (!node) return {};
    counts.notes += TRY(store.remove_user_records_of(*node));
    const bool removed = TRY(store.remove_idea(key));
    // Only the current version counts, so an idea with three versions adds 1.
    if (current) counts.ideas += removed;
    return {};
  };
  // Every version of a named idea, the named one last: a removal stopped midway leaves that
  // key in the store, so the same removal run again finishes it.
  for (const std::string& key : plan.ideas) {
    const std::vector<IdeaVersion> history = store.history_of(key);
    for (size_t i = history.size(); i-- > 0;) {
      // Index 0 is the current version. For a history of v2, v1 and the key v1, the loop removes
      // v2 and counts it, then v1 goes below uncounted.
      if (history[i].id != key) TRY(remove_one(history[i].id, i == 0));
    }
    TRY(remove_one(key, !history.empty() && history[0].id == key));
  }
  for (const std::string& media : plan.media) {
    // Read afresh for each item, because earlier removals change it, and before this item's first
    // removal, so that the flags in the list stay fixed while its ideas go.
    const std::unordered_set<NodeId> superseded = store.superseded_ideas();
    std::vector<std::pair<std::string, bool>> ideas;  // (key, current): history first
    for (const std::string& key : idea_keys_of(store, media)) {
      const std::optional<NodeId> node = store.lookup(KeySpace::Idea, key);
      ideas.emplace_back(key, !(node && superseded.contains(*node)));
    }
    std::stable_partition(ideas.begin(), ideas.end(), [](const auto& i) { return !i.second; });
    for (const auto& [key, current] : ideas) TRY(remove_one(key, current));
    // The item goes after its ideas, so a run stopped among them leaves its key in place for the
    // next one.
    if (const std::optional<NodeId> node = store.lookup(KeySpace::Media, media)) {
      counts.notes += TRY(store.remove_user_records_of(*node));
    }
    counts.media += TRY(store.remove_media(media));
  }
  // A removal stopped between an idea and the entities it alone mentioned left them behind;
  // the next removal (the same one run again, say) takes them out.
  TRY(store.remove_unmentioned_entities());
  // Comes after all items, since a tag may lose its last carrier only then. These tags are not
  // added to counts.tags.
  TRY(store.remove_bare_tags());
  counts.entities =
      entities_before - store.db().find_nodes(std::string("entity"), std::nullopt).size();
  return counts;
}

}  // namespace tessary::store
