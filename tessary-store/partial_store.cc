#include "tessary-store/partial_store.h"

#include <fcntl.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ostrune/packed_props.h"
#include "ostrune/wal.h"
#include "ostrune/wal_reader.h"
#include "tessary-base/crc32c.h"
#include "tessary-store/key_index.h"
#include "tessary-store/node_places.h"
#include "tessary-store/stored_items.h"
#include "tessary-store/user_records.h"

namespace tessary::store {
namespace {

namespace fsys = std::filesystem;
using ostrune::EdgeId;
using ostrune::PackedProps;
using ostrune::WalEntry;

// Property bytes as the graph keeps them: taken over when canonical, else decoded (a
// repeated key resolves as decoding resolves it); nothing when they do not decode.
std::optional<PackedProps> props_of(std::span<const uint8_t> bytes) {
  size_t used = 0;
  if (auto packed = PackedProps::adopt(bytes, used)) return packed;
  ostrune::Props props;
  ostrune::Decoder d(bytes);
  if (!ostrune::decode_from(d, props)) return std::nullopt;
  return PackedProps::pack(props);
}

const std::string* text_of(const ostrune::Props& props, std::string_view key) {
  return prop_text(props, key);
}

struct StoredNode {
  std::string label;
  PackedProps props;
  std::vector<EdgeId> edges;  // outgoing, then incoming
};

struct StoredEdge {
  std::string label;
  NodeId from, to;
  PackedProps props;
  double weight = 0;
};

// Reads runs of the snapshot, each checked against its CRC-32C before it is decoded.
class SnapshotReader {
 public:
  SnapshotReader(tessary::base::fs::File file, const NodePlaces& places)
      : file_(std::move(file)), places_(places) {}

  // Takes the records of the wanted nodes not read yet; false on damage.
  bool read_nodes(const std::set<NodeId>& wanted) {
    std::vector<uint64_t> ids;
    for (NodeId id : wanted) {
      if (read_node_ids_.insert(id).second) ids.push_back(id.value());
    }
    return read_runs(places_.node_runs, ids, [&](std::span<const uint8_t> run) {
      return ostrune::read_node_run(run, [&](const ostrune::SnapshotNode& n) {
        if (!std::binary_search(ids.begin(), ids.end(), n.id.value())) return;
        std::optional<PackedProps> props = props_of(n.props);
        if (!props) {
          bad_ = true;
          return;
        }
        StoredNode& out = nodes[n.id];
        out.label = std::string(n.label);
        out.props = std::move(*props);
        out.edges.assign(n.out.begin(), n.out.end());
        out.edges.insert(out.edges.end(), n.in.begin(), n.in.end());
      });
    });
  }

  bool read_edges(const std::set<EdgeId>& wanted) {
    std::vector<uint64_t> ids;
    for (EdgeId id : wanted) {
      if (read_edge_ids_.insert(id).second) ids.push_back(id.value());
    }
    return read_runs(places_.edge_runs, ids, [&](std::span<const uint8_t> run) {
      return ostrune::read_edge_run(run, [&](const ostrune::SnapshotEdge& e) {
        if (!std::binary_search(ids.begin(), ids.end(), e.id.value())) return;
        std::optional<PackedProps> props = props_of(e.props);
        if (!props) {
          bad_ = true;
          return;
        }
        edges[e.id] = StoredEdge{std::string(e.label), e.from, e.to, std::move(*props), e.weight};
      });
    });
  }

  std::map<NodeId, StoredNode> nodes;
  std::map<EdgeId, StoredEdge> edges;

 private:
  template <class Decode>
  bool read_runs(const std::vector<ostrune::SnapshotRun>& runs, const std::vector<uint64_t>& ids,
                 const Decode& decode) {
    std::vector<uint8_t> buffer;
    size_t last = SIZE_MAX;
    for (uint64_t id : ids) {
      auto after = std::upper_bound(runs.begin(), runs.end(), id,
                                    [](uint64_t v, const auto& r) { return v < r.first_id; });
      if (after == runs.begin()) continue;
      const size_t at = static_cast<size_t>(after - runs.begin()) - 1;
      if (at == last) continue;
      last = at;
      const ostrune::SnapshotRun& run = runs[at];
      buffer.resize(run.length);
      auto got = file_.read_at(buffer.data(), buffer.size(), run.offset);
      if (!got || *got != buffer.size() ||
          tessary::base::crc32c(buffer.data(), buffer.size()) != run.crc ||
          !decode(std::span<const uint8_t>(buffer)) || bad_) {
        return false;
      }
    }
    return true;
  }

  tessary::base::fs::File file_;
  const NodePlaces& places_;
  std::set<NodeId> read_node_ids_;
  std::set<EdgeId> read_edge_ids_;
  bool bad_ = false;
};

// What the log after the snapshot holds, indexed by what a description asks.
struct Tail {
  std::vector<ostrune::LoggedEntry> records;
  std::map<std::pair<KeySpace, std::string>, std::vector<NodeId>> key_nodes;
  std::map<std::string, std::vector<NodeId>> by_media_key;  // nodes given that "media_id"
  std::map<NodeId, std::vector<std::pair<std::string, NodeId>>> linked;  // (label, other end)
  std::map<NodeId, std::vector<std::string>> media_keys_of;  // "media_id"s a node was given
  std::set<NodeId> always;
  std::set<NodeId> inserted;
  std::set<NodeId> removed;
};

// The whole log, when it reads to its end (but for a frame still being appended), runs on
// from the snapshot one LSN at a time, reaches as far as the sums say it once did, and holds
// only records this reading follows.
std::optional<Tail> read_tail(const fsys::path& dir, const NodePlaces& places) {
  const ostrune::Storage storage = ostrune::Storage::at(dir);
  const fsys::path path = storage.wal_path();
  Tail tail;
  uint64_t expect = places.checkpoint_lsn + 1;
  bool follows = true;
  auto scan = ostrune::scan_frames(path, [&](uint64_t lsn, std::span<const uint8_t> payload) {
    WalEntry entry;
    if (!ostrune::try_decode_wal_entry(payload, entry)) return false;
    if (lsn != expect) follows = false;
    ++expect;
    tail.records.emplace_back(lsn, std::move(entry));
    return true;
  });
  if (!scan || !follows) return std::nullopt;
  // An unreadable end, or a frame a writer may still be appending: the full opening tells
  // the two apart.
  if (scan->valid_len != scan->file_len) return std::nullopt;
  if (std::optional<ostrune::FileSum> reach = storage.read_sums().log_reach()) {
    if (reach->checkpoint_lsn.value_or(0) > expect - 1) return std::nullopt;
  }
  auto note_props = [&](NodeId id, const ostrune::Props& props) {
    if (const std::string* media = text_of(props, "media_id")) {
      tail.by_media_key[*media].push_back(id);
      tail.media_keys_of[id].push_back(*media);
    }
    if (text_of(props, "work_id")) tail.always.insert(id);
  };
  for (const auto& [lsn, entry] : tail.records) {
    bool followed = true;
    std::visit(
        [&](const auto& r) {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, WalEntry::InsertNode>) {
            tail.inserted.insert(r.id);
            const std::optional<KeySpace> space = key_space_of(r.label);
            if (!space) {
              tail.always.insert(r.id);
            } else if (const std::string* key = text_of(r.props, "id")) {
              tail.key_nodes[{*space, *key}].push_back(r.id);
            }
            note_props(r.id, r.props);
          } else if constexpr (std::is_same_v<R, WalEntry::UpdateProps>) {
            // A node given a key (a correction writes an idea's fields whole) is a candidate
            // for it in every space; the store built of the part tells which it is. Its old
            // key could fall back to another node of the same key only where keys repeat.
            if (const std::string* key = text_of(r.props, "id")) {
              if (!places.unique_keys) followed = false;
              for (KeySpace space : {KeySpace::Media, KeySpace::Idea, KeySpace::Entity}) {
                tail.key_nodes[{space, *key}].push_back(r.id);
              }
            } else if (r.props.get("id") != nullptr) {
              followed = false;
            }
            note_props(r.id, r.props);
          } else if constexpr (std::is_same_v<R, WalEntry::RemoveNode>) {
            tail.removed.insert(r.id);
          } else if constexpr (std::is_same_v<R, WalEntry::InsertEdge>) {
            tail.linked[r.from].emplace_back(r.label, r.to);
            tail.linked[r.to].emplace_back(r.label, r.from);
          } else if constexpr (std::is_same_v<R, WalEntry::InsertHyperEdge> ||
                               std::is_same_v<R, WalEntry::RemoveHyperEdge>) {
            followed = false;
          }
        },
        entry.record);
    if (!followed) return std::nullopt;
  }
  return tail;
}

// Gathers the nodes of one description and builds the store of them.
class Gathering {
 public:
  Gathering(const fsys::path& dir, const NodePlaces& places, const KeyIndex& keys, const Tail& tail,
            SnapshotReader& snapshot)
      : dir_(dir), places_(places), keys_(keys), tail_(tail), snapshot_(snapshot) {}

  std::unique_ptr<TessaryStore> run(std::string_view key) {
    std::set<NodeId> named;
    for (KeySpace space : {KeySpace::Media, KeySpace::Idea, KeySpace::Entity}) {
      if (!add_key_nodes(space, key, named)) return nullptr;
    }
    want_.insert(places_.always.begin(), places_.always.end());
    want_.insert(tail_.always.begin(), tail_.always.end());
    // Every version of a corrected idea, each with its notes and tags.
    if (!versions_of(named) || !linked_to(named)) return nullptr;

    // The media item an idea names, the ideas grounded in an item.
    std::set<NodeId> grounds;
    for (NodeId id : named) {
      for (const std::string& media : media_keys_of(id)) {
        if (!add_key_nodes(KeySpace::Media, media, grounds)) return nullptr;
      }
    }
    add_ideas_of(key);
    if (!linked_to(grounds)) return nullptr;

    // A work or a tag the key names: the work's media items and the ideas grounded in them,
    // the items the tag is on (ideas with their versions).
    std::unique_ptr<TessaryStore> first = build();
    if (!first) return nullptr;
    std::set<NodeId> around;
    if (std::optional<std::string> work = first->find_work(key)) {
      const std::vector<std::string> media = first->with_bib([&](const BibIndex& index) {
        if (auto node = index.work_nodes.find(*work); node != index.work_nodes.end()) {
          around.insert(node->second);
        }
        auto it = index.media_by_work.find(*work);
        return it == index.media_by_work.end() ? std::vector<std::string>() : it->second;
      });
      for (const std::string& item : media) {
        if (!add_key_nodes(KeySpace::Media, item, around)) return nullptr;
        add_ideas_of(item);
      }
    }
    if (!linked_to(around)) return nullptr;
    if (std::optional<TagRow> tag = first->tag(key)) {
      const std::vector<NodeId> found = first->db().find_nodes(
          std::string(kTagLabel), ostrune::Filter(ostrune::Eq{"id", ostrune::Value(tag->id)}));
      std::set<NodeId> tags(found.begin(), found.end());
      std::optional<std::set<NodeId>> items = follow(tags, "");
      if (!items || !versions_of(*items)) return nullptr;
    }
    // Whether each idea read is the current version of itself.
    if (!corrections_of(want_)) return nullptr;
    return build();
  }

 private:
  // Adds the ideas the log grounds in the item `media` (the snapshot's are tied to it by
  // their "in_media" edges, or always read).
  void add_ideas_of(std::string_view media) {
    if (auto ideas = tail_.by_media_key.find(std::string(media));
        ideas != tail_.by_media_key.end()) {
      want_.insert(ideas->second.begin(), ideas->second.end());
    }
  }

  // Reads the nodes' edges of `label` (every edge when empty) and adds their other ends to
  // the wanted nodes; the nodes found that way.
  std::optional<std::set<NodeId>> follow(const std::set<NodeId>& from, std::string_view label) {
    if (!snapshot_.read_nodes(from)) return std::nullopt;
    std::set<EdgeId> edges;
    std::set<NodeId> found;
    for (NodeId id : from) {
      if (auto it = snapshot_.nodes.find(id); it != snapshot_.nodes.end()) {
        edges.insert(it->second.edges.begin(), it->second.edges.end());
      }
      if (auto it = tail_.linked.find(id); it != tail_.linked.end()) {
        for (const auto& [edge_label, other] : it->second) {
          if (label.empty() || edge_label == label) found.insert(other);
        }
      }
    }
    if (!snapshot_.read_edges(edges)) return std::nullopt;
    for (EdgeId id : edges) {
      auto it = snapshot_.edges.find(id);
      if (it == snapshot_.edges.end() || (!label.empty() && it->second.label != label)) continue;
      found.insert(it->second.from);
      found.insert(it->second.to);
      edges_.insert(id);
    }
    want_.insert(found.begin(), found.end());
    if (!snapshot_.read_nodes(want_)) return std::nullopt;
    return found;
  }

  bool linked_to(const std::set<NodeId>& from) {
    want_.insert(from.begin(), from.end());
    return follow(from, "").has_value();
  }

  // Adds to `nodes` every version of the ideas among them, older and newer, as far as the
  // "supersedes" edges lead.
  bool versions_of(std::set<NodeId>& nodes) {
    std::set<NodeId> frontier = nodes;
    while (!frontier.empty()) {
      std::optional<std::set<NodeId>> found = follow(frontier, "supersedes");
      if (!found) return false;
      frontier.clear();
      for (NodeId id : *found) {
        if (nodes.insert(id).second) frontier.insert(id);
      }
    }
    return true;
  }

  // The "supersedes" edges of every wanted node, so that the store of the part tells the
  // versions a later one replaced as the whole store does.
  // Only ideas have versions: the edges of an entity mentioned by half the store are not read.
  bool corrections_of(const std::set<NodeId>& nodes) {
    std::set<NodeId> ideas;
    for (NodeId id : nodes) {
      auto it = snapshot_.nodes.find(id);
      if (it == snapshot_.nodes.end() || it->second.label == "idea") ideas.insert(id);
    }
    return follow(ideas, "supersedes").has_value();
  }

  // The nodes the key index and the log name for (space, key).
  bool add_key_nodes(KeySpace space, std::string_view key, std::set<NodeId>& out) {
    auto found = keys_.find(space, key);
    if (!found) return false;
    if (*found) {
      // Another node of the same key would take its place once it is removed; only a store
      // whose keys are all distinct can tell there is none.
      if (!places_.unique_keys && tail_.removed.count(**found)) return false;
      out.insert(**found);
    }
    if (auto it = tail_.key_nodes.find({space, std::string(key)}); it != tail_.key_nodes.end()) {
      out.insert(it->second.begin(), it->second.end());
    }
    return true;
  }

  std::vector<std::string> media_keys_of(NodeId id) const {
    std::vector<std::string> out;
    if (auto it = snapshot_.nodes.find(id); it != snapshot_.nodes.end()) {
      if (std::optional<ostrune::Value> media = it->second.props.find("media_id")) {
        if (const std::string* text = media->as_string()) out.push_back(*text);
      }
    }
    if (auto it = tail_.media_keys_of.find(id); it != tail_.media_keys_of.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
  }

  // The store of the wanted nodes read so far: the snapshot's records, then the log's.
  std::unique_ptr<TessaryStore> build() const {
    std::unique_ptr<TessaryStore> store = TessaryStore::memory();
    ostrune::Graph& graph = store->db().graph();
    for (NodeId id : want_) {
      auto it = snapshot_.nodes.find(id);
      if (it == snapshot_.nodes.end()) continue;
      graph.insert_node_with_id_packed(id, it->second.label, it->second.props);
    }
    for (EdgeId id : edges_) {
      const StoredEdge& e = snapshot_.edges.at(id);
      graph.insert_edge_with_id_packed(id, e.from, e.to, e.label, e.props, e.weight);
    }
    for (const auto& [lsn, entry] : tail_.records) {
      if (const auto* insert = std::get_if<WalEntry::InsertNode>(&entry.record)) {
        if (!want_.count(insert->id)) continue;
      }
      if (std::holds_alternative<WalEntry::SetEmbedding>(entry.record)) continue;
      WalEntry copy = entry;
      ostrune::Ostrune::apply_wal_entry(graph, store->db().hnsw(), std::move(copy));
    }
    store->rebuild_index();
    store->rebuild_bib_index();
    return store;
  }

  const fsys::path& dir_;
  const NodePlaces& places_;
  const KeyIndex& keys_;
  const Tail& tail_;
  SnapshotReader& snapshot_;
  std::set<NodeId> want_;
  std::set<EdgeId> edges_;
};

}  // namespace

std::unique_ptr<TessaryStore> open_around_key(const fsys::path& dir, std::string_view key) {
  if (ostrune::Storage::at(dir).quick_check()) return nullptr;
  tessary::base::Result<NodePlaces> places = read_current_places(dir);
  if (!places) return nullptr;
  tessary::base::Result<KeyIndex> keys = KeyIndex::open(dir);
  if (!keys || !check_log_follow(dir, keys->header().position, "key index")) return nullptr;
  auto file = tessary::base::fs::File::open(ostrune::Storage::at(dir).snapshot_path(), O_RDONLY);
  if (!file) return nullptr;
  std::optional<Tail> tail = read_tail(dir, *places);
  if (!tail) return nullptr;
  // The places file was made for this very snapshot; the key index may be younger.
  SnapshotReader snapshot(std::move(*file), *places);
  return Gathering(dir, *places, *keys, *tail, snapshot).run(key);
}

tessary::base::Result<bool> keep_places(const TessaryStore& store) {
  if (!store.dir()) return false;
  const fsys::path& dir = *store.dir();
  std::error_code ec;
  std::filesystem::remove(dir / kPlacesFileName, ec);
  if (store.db().damaged()) return false;
  if (!tessary::base::fs::identity_of(ostrune::Storage::at(dir).snapshot_path()).present) {
    return false;
  }
  uint64_t distinct = 0;
  for (KeySpace space : {KeySpace::Media, KeySpace::Idea, KeySpace::Entity}) {
    distinct += store.key_count(space);
  }
  const NodePlaces places = TRY(describe_snapshot(dir, distinct));
  TRY(write_places(dir, places));
  return true;
}

}  // namespace tessary::store
