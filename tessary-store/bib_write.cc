// The bibliographic writes of TessaryStore: works, authors and merges as nodes whose full
// content is a JSON record.

#include <mutex>

#include "tessary-core/ascii_text.h"
#include "tessary-core/bib_normalize.h"
#include "tessary-core/unicode.h"
#include "tessary-store/bib_records.h"
#include "tessary-store/tessary_store.h"
#include "tessary-store/valid_text.h"

namespace tessary::store {
namespace {

// What a work node holds: its key, and the whole record as JSON.
ostrune::Props work_props(const Work& work) {
  // The record alone could rebuild the work. The id is kept beside it as a property of its own,
  // with invalid UTF-8 replaced.
  ostrune::Props props;
  props.set("id", ostrune::Value(clean_utf8(work.id)));
  props.set("record", ostrune::Value(work_json(work)));
  return props;
}

}  // namespace

// Writes the node first and indexes it second. The second writable() check stands between the two
// because insert_node returns a plain node id: if the store has stopped being writable by then,
// the error is returned and the index gains no entry for the work.
tessary::base::Result<NodeId> TessaryStore::insert_work(const Work& work) {
  TRY(writable());
  const NodeId node = insert_node("work", work_props(work));
  TRY(writable());
  // The lock covers the index change alone; the node was written before it is taken.
  std::lock_guard lock(bib_mutex_);
  bib_.index_work(node, work);
  return node;
}

tessary::base::Result<bool> TessaryStore::replace_work(NodeId node, const Work& work) {
  TRY(writable());
  const bool updated = update_props(node, work_props(work));
  // Checked before `updated` is looked at, so a store that can no longer be written gives an error
  // and not a false that would read as "no such node".
  TRY(writable());
  if (!updated) return false;
  std::lock_guard lock(bib_mutex_);
  bib_.index_work(node, work);
  return true;
}

tessary::base::Result<NodeId> TessaryStore::insert_author(std::string_view id,
                                                          std::string_view name) {
  TRY(writable());
  ostrune::Props props;
  props.set("id", ostrune::Value(clean_utf8(id)));
  props.set("name", ostrune::Value(clean_utf8(name)));
  const NodeId node = insert_node("author", std::move(props));
  TRY(writable());
  std::lock_guard lock(bib_mutex_);
  // Assignment, not insertion: when an id is written a second time, the index points to the newer
  // node.
  bib_.author_nodes[std::string(id)] = node;
  return node;
}

tessary::base::Result<NodeId> TessaryStore::insert_bib_merge(const BibMerge& merge) {
  TRY(writable());
  ostrune::Props props;
  props.set("id", ostrune::Value(clean_utf8(merge.id)));
  props.set("record", ostrune::Value(bib_merge_json(merge)));
  const NodeId node = insert_node("bib_merge", std::move(props));
  TRY(writable());
  std::lock_guard lock(bib_mutex_);
  bib_.merge_nodes[merge.id] = node;
  // An undone merge still gets its node and its place in merge_nodes, so it can be found by id,
  // but it must not take effect in the index as a live merge does.
  if (!merge.undone) bib_.index_merge(merge);
  return node;
}

// Reads the node and parses its JSON afresh on each call. A missing node, a missing or non-string
// "record" and a text that does not parse all give nullopt, so callers can't tell these cases
// apart.
std::optional<Work> TessaryStore::work_record(NodeId node) const {
  std::optional<ostrune::Node> n = db_->get_node(node);
  if (!n) return std::nullopt;
  const ostrune::Value* v = n->props.get("record");
  // The pointer comes from the properties of `n`, so `n` has to outlive the parse below.
  const std::string* record = v ? v->as_string() : nullptr;
  if (!record) return std::nullopt;
  auto work = parse_work(*record);
  if (!work) return std::nullopt;
  return std::move(*work);
}

// Goes from DOI to work id to node under the index, then reads the record once with_bib has
// returned, which keeps JSON parsing out of the callback. An empty result may mean a text that is
// no DOI, an unknown work, an unreadable record or a work without a notice. Unlike find_work, it
// doesn't consult merged_into.
std::optional<Retraction> TessaryStore::retraction_for_doi(std::string_view doi) const {
  const std::optional<std::string> normalized = core::normalize_doi(doi);
  if (!normalized) return std::nullopt;
  const std::optional<NodeId> node = with_bib([&](const BibIndex& bib) -> std::optional<NodeId> {
    auto by_doi = bib.work_by_doi.find(*normalized);
    if (by_doi == bib.work_by_doi.end()) return std::nullopt;
    auto it = bib.work_nodes.find(by_doi->second);
    if (it == bib.work_nodes.end()) return std::nullopt;
    return it->second;
  });
  if (!node) return std::nullopt;
  std::optional<Work> work = work_record(*node);
  if (!work) return std::nullopt;
  return work->retraction;
}

std::optional<std::string> TessaryStore::find_work(std::string_view ref) const {
  const std::string_view trimmed = core::trim_white_space(ref);
  if (trimmed.empty()) return std::nullopt;
  const std::optional<std::string> doi = core::normalize_doi(trimmed);
  return with_bib([&](const BibIndex& bib) -> std::optional<std::string> {
    // Turns an indexed id into one that has a node. If "b" was merged into "a" and "a" has a node,
    // "b" gives "a"; if "a" has none, "b" itself is given as long as it is still stored. One step
    // is followed, not a chain.
    auto stored = [&](const std::string& id) -> std::optional<std::string> {
      if (auto m = bib.merged_into.find(id); m != bib.merged_into.end()) {
        if (bib.work_nodes.contains(m->second)) return m->second;
      }
      if (bib.work_nodes.contains(id)) return id;
      return std::nullopt;
    };
    // The order decides when a reference fits several ways: exact id first, then cite key, then
    // DOI. Ids are compared as written, while cite keys are looked up in ASCII lowercase. A hit
    // whose work is not stored doesn't end the search; the next way is tried.
    if (auto id = stored(std::string(trimmed))) return id;
    if (auto it = bib.work_by_cite_key.find(core::ascii_lower(trimmed));
        it != bib.work_by_cite_key.end())
      if (auto id = stored(it->second)) return id;
    if (doi) {
      if (auto it = bib.work_by_doi.find(*doi); it != bib.work_by_doi.end())
        if (auto id = stored(it->second)) return id;
    }
    return std::nullopt;
  });
}

// Takes an exact id: no trimming, no cite key or DOI, no step to the surviving work of a merge. A
// loose reference has to pass through find_work first.
std::optional<Work> TessaryStore::work(std::string_view id) const {
  const std::optional<NodeId> node = with_bib([&](const BibIndex& bib) -> std::optional<NodeId> {
    auto it = bib.work_nodes.find(std::string(id));
    if (it == bib.work_nodes.end()) return std::nullopt;
    return it->second;
  });
  if (!node) return std::nullopt;
  return work_record(*node);
}

tessary::base::Result<bool> TessaryStore::link_media_to_work(std::string_view media_key,
                                                             std::string_view work_id) {
  TRY(writable());
  const std::optional<NodeId> node = lookup(KeySpace::Media, media_key);
  if (!node) return false;
  std::optional<ostrune::Node> n = db_->get_node(*node);
  if (!n) return false;
  const ostrune::Value* current = n->props.get("work_id");
  const std::string* current_id = current ? current->as_string() : nullptr;
  // Nothing is written for a link that already exists; going on would only erase the key from the
  // work's list and append it again.
  if (current_id && *current_id == work_id) return true;
  ostrune::Props props;
  props.set("work_id", ostrune::Value(clean_utf8(work_id)));
  update_props(*node, std::move(props));
  TRY(writable());
  std::lock_guard lock(bib_mutex_);
  // `current_id` was read before the update, so it still names the old work. Moving media "m" from
  // work "a" to "b" erases "m" from the list of "a", which may stay behind empty, and appends it
  // to that of "b".
  if (current_id) {
    auto it = bib_.media_by_work.find(*current_id);
    if (it != bib_.media_by_work.end()) std::erase(it->second, std::string(media_key));
  }
  bib_.media_by_work[std::string(work_id)].push_back(std::string(media_key));
  return true;
}

// Copies the node ids out first, then reads and parses records until one has a notice, so the cost
// grows with the number of works when there is none. A notice of whatever kind counts, and records
// that can't be read are passed over.
bool TessaryStore::has_retraction_notices() const {
  std::vector<NodeId> nodes = with_bib([](const BibIndex& bib) {
    std::vector<NodeId> out;
    out.reserve(bib.work_nodes.size());
    for (const auto& [id, node] : bib.work_nodes) out.push_back(node);
    return out;
  });
  for (NodeId node : nodes) {
    std::optional<Work> work = work_record(node);
    if (work && work->retraction) return true;
  }
  return false;
}

}  // namespace tessary::store
