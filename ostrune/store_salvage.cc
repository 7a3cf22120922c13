/*
 * Builds a new store from whatever a damaged one still holds and reports what was lost.
 * salvage_database reads both generations of snapshot and log, then picks a starting point: the
 * current snapshot if sound, the older generation if its logs run on without a gap, or else a
 * merge of all that decodes. It fills one Graph from that, replays the chosen logs over it, adds
 * the hyperedges, and has write_log store the result as a single fresh log. Nodes go in before the
 * edges and hyperedges that refer to them, and losses are counted once the graph is complete.
 */
#include "ostrune/store_salvage.h"

#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include "ostrune/base_names.h"
#include "ostrune/damaged_files.h"
#include "ostrune/db.h"
#include "ostrune/snapshot.h"
#include "ostrune/wal_entry.h"
#include "ostrune/wal_format.h"
#include "tessary-base/crc32c.h"
#include "tessary-base/fs.h"

namespace ostrune {
namespace {

std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Accepts a destination that does not exist yet or is an empty directory, and refuses the rest, so
// that salvage cannot mix its output with existing files.
Status prepare_out(const std::filesystem::path& out) {
  auto context = [&] { return "salvaging into " + out.string(); };
  std::error_code ec;
  if (std::filesystem::exists(out, ec)) {
    if (!std::filesystem::is_directory(out, ec)) {
      return fail(Error("it exists and is not a directory").context(context()));
    }
    // is_empty also returns false on an error, so a directory that cannot be listed is refused
    // too.
    if (!std::filesystem::is_empty(out, ec)) {
      return fail(Error("it is not empty; salvage writes a new store").context(context()));
    }
  }
  return with_context(fs::create_dirs(out), context);
}

// The log records that follow one another without a gap from `after` + 1 to the last one.
bool continues_without_gap(const std::vector<const SalvagedLog*>& logs, uint64_t after) {
  // `logs` must be given oldest first, since one counter runs through them all. With `after` 0, a
  // log of 1 to 5 followed by one of 6 to 11 passes; if the second began at 7, it would fail
  // against an expected 6. A repeated number above `after` fails as well.
  uint64_t expect = after + 1;
  for (const SalvagedLog* log : logs) {
    // Damage rules a log out even if the numbers around it run on: a frame lost at the very end
    // leaves no gap to notice.
    if (!log->bad.empty()) return false;
    for (const auto& [lsn, entry] : log->records) {
      // Records up to `after` are already in the snapshot the replay starts from, so older ones at
      // the front of a log do no harm.
      if (lsn <= after) continue;
      if (lsn != expect) return false;
      ++expect;
    }
  }
  return true;
}

void describe_log_damage(const std::string& name, const SalvagedLog& log,
                         std::vector<std::string>& lost) {
  for (const auto& [begin, end] : log.bad) {
    lost.push_back(name + ": bytes " + std::to_string(begin) + " to " + std::to_string(end) + " (" +
                   plural(end - begin, "byte", "bytes") + ") hold no intact frame");
  }
}

void describe_snapshot_damage(const std::string& name, const SalvagedSnapshot& snap,
                              std::vector<std::string>& lost) {
  // Tested apart from decoding, because a changed value can leave the file decodable. A file with
  // both faults gets two lines.
  if (snap.sum == SumCheck::Differs) {
    lost.push_back(name + " does not match its checksum: some value in it changed");
  }
  if (!snap.problem.empty()) {
    std::string line = name + " stops decoding";
    if (snap.damaged_at) line += " at byte " + std::to_string(*snap.damaged_at);
    line += " (" + snap.problem + ")";
    // The comparison comes before the subtraction because the counts are unsigned and would wrap
    // if more entries were found than declared. With 10 declared and 9 found the line says "1 of
    // its 10 nodes".
    if (snap.declared_nodes && *snap.declared_nodes > snap.nodes.size()) {
      line += "; " + std::to_string(*snap.declared_nodes - snap.nodes.size()) + " of its " +
              std::to_string(*snap.declared_nodes) + " nodes were not found in it";
    }
    if (snap.declared_edges && *snap.declared_edges > snap.edges.size()) {
      line += "; " + std::to_string(*snap.declared_edges - snap.edges.size()) + " of its " +
              std::to_string(*snap.declared_edges) + " edges were not found in it";
    }
    lost.push_back(std::move(line));
  }
}

// The graph as a log of plain records, written and forced under a temporary name and then
// renamed into place.
Status write_log(const std::filesystem::path& path, const GraphSnapshot& graph,
                 const HyperEdgeMap& hyperedges) {
  // The whole log is built in memory first, so an entry that fails to encode returns its error
  // before anything is written.
  std::vector<uint8_t> bytes;
  uint64_t lsn = 0;
  auto append = [&](const WalEntry& entry) -> Status {
    std::vector<uint8_t> payload;
    TRY(with_context(encode_wal_entry(entry, payload),
                     [] { return std::string("serializing WAL entry"); }));
    uint8_t header[kFrameHeaderSize];
    // Each frame is a header with payload length, CRC32C of the payload and LSN, followed by the
    // payload. `lsn` is raised before use, so the first frame gets 1 and the rest follow without a
    // gap.
    encode_frame_header(
        {static_cast<uint32_t>(payload.size()), tessary::base::crc32c(payload), ++lsn}, header);
    bytes.insert(bytes.end(), header, header + kFrameHeaderSize);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return {};
  };
  std::vector<NodeId> node_ids;
  for (const auto& [id, node] : graph.nodes) node_ids.push_back(id);
  // Sorting by id gives the records a fixed order that does not depend on how the map iterates.
  std::sort(node_ids.begin(), node_ids.end());
  for (NodeId id : node_ids) {
    const Node& node = graph.nodes.at(id);
    TRY(append(WalEntry::InsertNode{id, node.label, node.props}));
    // An InsertNode record has no place for the embedding, so it follows in a record of its own,
    // after the node it belongs to exists.
    if (node.embedding) TRY(append(WalEntry::SetEmbedding{id, *node.embedding}));
  }
  std::vector<EdgeId> edge_ids;
  for (const auto& [id, edge] : graph.edges) edge_ids.push_back(id);
  std::sort(edge_ids.begin(), edge_ids.end());
  // Edges come after all nodes, and hyperedges after both, so that a replay from the top finds
  // each end or member node already there.
  for (EdgeId id : edge_ids) {
    const Edge& e = graph.edges.at(id);
    TRY(append(WalEntry::InsertEdge{id, e.from, e.to, e.label, e.props, e.weight}));
  }
  std::vector<HyperEdgeId> hyper_ids;
  for (const auto& [id, h] : hyperedges) hyper_ids.push_back(id);
  std::sort(hyper_ids.begin(), hyper_ids.end());
  for (HyperEdgeId id : hyper_ids) {
    const HyperEdge& h = hyperedges.at(id);
    TRY(append(WalEntry::InsertHyperEdge{id, h.label, h.members, h.props, h.weight, h.valid_from,
                                         h.valid_to, h.aux}));
  }
  return with_context(fs::write_file_atomic(path, bytes),
                      [&] { return "writing WAL: " + path.string(); });
}

}  // namespace

Result<SalvageReport> salvage_database(const std::filesystem::path& dir,
                                       const std::filesystem::path& out) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    return fail(Error::from_errno(ec ? ec.value() : ENOTDIR).context("salvaging " + dir.string()));
  }
  // Compares the directories themselves, so a different spelling or a symbolic link to the source
  // is recognised. It comes before prepare_out, which would let an empty source pass as a
  // destination. If `out` does not exist yet, the call returns false and salvage goes on.
  if (std::filesystem::equivalent(dir, out, ec)) {
    return fail(Error("it is the store being salvaged").context("salvaging into " + out.string()));
  }
  TRY(prepare_out(out));
  const Storage storage = Storage::at(dir);
  const std::vector<FileSum> sums = storage.load_sums();
  SalvageReport report;

  // A file that is absent comes back with `present` false and is handled below; an error from any
  // of these four readings ends the salvage.
  SalvagedSnapshot current = TRY(salvage_snapshot(storage.snapshot_path(), sums));
  SalvagedSnapshot previous = TRY(salvage_snapshot(previous_of(storage.snapshot_path()), sums));
  SalvagedLog log = TRY(salvage_log(storage.wal_path()));
  SalvagedLog previous_log = TRY(salvage_log(previous_of(storage.wal_path())));
  describe_log_damage(storage.wal_path().filename().string(), log, report.lost);

  Graph graph;
  // apply_wal_entry asks for an index, but the result is taken from `graph` alone, so this one is
  // a placeholder with the smallest dimension.
  HnswIndex unused_index(1, kDefaultM, kDefaultEfConstruction, Distance::Cosine);
  auto add_nodes = [&](const SalvagedSnapshot& snap) {
    for (const auto& [id, node] : snap.nodes) graph.insert_node_with_id(id, node.label, node.props);
    // A second pass, so that each node exists before its embedding is looked at. An embedding
    // already in the graph is kept: in the merging case the current snapshot is added before the
    // previous one, and the newer value must win.
    for (const auto& [id, node] : snap.nodes) {
      if (node.embedding && !graph.get_node(id)->embedding)
        graph.set_embedding(id, *node.embedding);
    }
  };
  std::set<EdgeId> edges_wanted;  // every edge a source holds, kept or not
  auto add_edges = [&](const SalvagedSnapshot& snap) {
    for (const auto& [id, e] : snap.edges) {
      // The id is noted whether or not the graph takes the edge. One whose end node is missing
      // therefore stays in the set and is counted as lost at the end.
      edges_wanted.insert(id);
      graph.insert_edge_with_id(id, e.from, e.to, e.label, e.props, e.weight);
    }
  };
  // The live log alone is replayed unless a case below puts the previous one in front of it. That
  // order has to hold, because the records are applied in the order of this list.
  std::vector<const SalvagedLog*> logs = {&log};
  uint64_t replay_after = 0;
  const std::string current_name = storage.snapshot_path().filename().string();
  const std::string previous_name = previous_of(storage.snapshot_path()).filename().string();

  if (current.present && current.sound()) {
    add_nodes(current);
    add_edges(current);
    // A sound snapshot holds everything up to its checkpoint. With checkpoint 5 and a log of LSN 6
    // to 11, six records are replayed.
    replay_after = *current.checkpoint_lsn;
    report.sources.push_back(current_name);
  } else if (!current.present && !previous.present && !previous_log.present) {
    // A store that was never compacted: its log is all there is.
  } else if ((previous.sound() || !previous.present) && previous_log.present &&
             continues_without_gap({&previous_log, &log}, previous.checkpoint_lsn.value_or(0))) {
    // The older generation (after the first compaction: the whole first log) carries
    // everything: the damaged snapshot is not needed.
    add_nodes(previous);
    add_edges(previous);
    logs = {&previous_log, &log};
    replay_after = previous.checkpoint_lsn.value_or(0);
    const std::string why = current.present ? " is damaged)" : " is missing)";
    if (previous.present) report.sources.push_back(previous_name + " (" + current_name + why);
    report.sources.push_back(previous_of(storage.wal_path()).filename().string() +
                             (previous.present ? "" : " (" + current_name + why));
  } else {
    // Whatever the damaged snapshot still holds, completed from the older generation and
    // from both logs; records the snapshot already held are refused again when replayed.
    add_nodes(current);
    if (previous.present) add_nodes(previous);
    add_edges(current);
    if (previous.present) add_edges(previous);
    describe_snapshot_damage(current_name, current, report.lost);
    report.sources.push_back(current_name + " (damaged: every entry that still decodes)");
    if (previous.present) report.sources.push_back(previous_name);
    if (previous_log.present) {
      logs = {&previous_log, &log};
      describe_log_damage(previous_of(storage.wal_path()).filename().string(), previous_log,
                          report.lost);
      report.sources.push_back(previous_of(storage.wal_path()).filename().string());
    }
    if (current.checkpoint_lsn) {
      replay_after = *current.checkpoint_lsn;
    } else {
      // Without the snapshot's own number every record is replayed; the store only ever
      // adds, so records the snapshot held change nothing.
      replay_after = 0;
    }
  }
  if (log.present) report.sources.push_back(storage.wal_path().filename().string());

  for (const SalvagedLog* l : logs) {
    for (const auto& [lsn, entry] : l->records) {
      if (lsn <= replay_after) continue;
      // Applying a record consumes it, while the salvaged logs are const and are walked again
      // below for the gap check.
      WalEntry copy = entry;
      if (auto* edge = std::get_if<WalEntry::InsertEdge>(&copy.record)) {
        edges_wanted.insert(edge->id);
      } else if (auto* gone = std::get_if<WalEntry::RemoveEdge>(&copy.record)) {
        edges_wanted.erase(gone->id);  // removed by the store's own writes, not lost
      } else if (auto* gone_node = std::get_if<WalEntry::RemoveNode>(&copy.record)) {
        // Removing a node removes its edges with it.
        if (std::optional<Node> node = graph.get_node(gone_node->id)) {
          for (EdgeId id : node->out_edges) edges_wanted.erase(id);
          for (EdgeId id : node->in_edges) edges_wanted.erase(id);
        }
      }
      Ostrune::apply_wal_entry(graph, unused_index, std::move(copy));
      ++report.log_records;
    }
  }

  // Records the snapshot should hold but does not, nor any log.
  {
    bool covered = false;
    std::optional<uint64_t> first_after;
    for (const SalvagedLog* l : logs) {
      for (const auto& [lsn, entry] : l->records) {
        if (lsn <= replay_after) {
          covered = true;
        } else if (!first_after) {
          first_after = lsn;
        }
      }
    }
    // With `replay_after` 5 and 9 as the first later record, LSN 6 to 8 are named as lost. Nothing
    // is named if the first later record is 6, or if a replayed log also holds records up to 5.
    if (first_after && *first_after > replay_after + 1 && !covered) {
      report.lost.push_back("the records of LSN " + std::to_string(replay_after + 1) + " to " +
                            std::to_string(*first_after - 1) + " are in no file");
    }
  }

  // Hyperedges: the sidecar when it reads, else the previous one.
  HyperEdgeMap hyperedges;
  // Without any snapshot there is no sidecar to consult, and the hyperedges come from the replayed
  // log records.
  if (current.present || previous.present) {
    SalvagedHyperedges side = TRY(salvage_hyperedges(storage.hyperedges_path(), sums));
    if (side.present && side.sound()) {
      hyperedges = std::move(side.hyperedges);
    } else {
      if (side.present) {
        report.lost.push_back(
            storage.hyperedges_path().filename().string() + " is damaged (" +
            (side.problem.empty() ? "does not match its checksum" : side.problem) + ")");
      }
      SalvagedHyperedges older =
          TRY(salvage_hyperedges(previous_of(storage.hyperedges_path()), sums));
      // The older sidecar has to decode but may differ from its checksum, a lower bar than for the
      // current one. If it fails that too, whatever the damaged current sidecar yielded is used.
      if (older.present && older.problem.empty()) {
        hyperedges = std::move(older.hyperedges);
        report.sources.push_back(previous_of(storage.hyperedges_path()).filename().string());
      } else if (!side.hyperedges.empty()) {
        hyperedges = std::move(side.hyperedges);
      }
    }
  }
  // Added after the replay, so that member nodes which exist only in the logs are already in the
  // graph.
  for (auto& [id, h] : hyperedges) {
    graph.insert_hyperedge_with_id(id, h.label, h.members, h.props, h.weight, h.valid_from,
                                   h.valid_to, h.aux);
  }

  // Bytes earlier openings cut off a damaged log were kept beside it as they were; they are
  // not replayed here (later writes may have reused their numbers), so they are named.
  {
    const std::string prefix = storage.wal_path().filename().string() + ".dropped-after-lsn-";
    std::vector<std::string> kept_cuts;
    std::error_code dir_ec;
    for (auto it = std::filesystem::directory_iterator(dir, dir_ec);
         !dir_ec && it != std::filesystem::directory_iterator(); it.increment(dir_ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(prefix)) kept_cuts.push_back(name);
    }
    std::sort(kept_cuts.begin(), kept_cuts.end());
    for (const std::string& name : kept_cuts) {
      report.lost.push_back(name +
                            ": bytes an earlier opening cut off the damaged log, not "
                            "replayed (what they hold is not in the new store)");
    }
  }

  // Taken once nothing more is added, since the losses, the totals and the new log must all
  // describe the same final graph.
  GraphSnapshot kept = graph.snapshot();
  HyperEdgeMap kept_hyperedges = graph.hyperedges();
  uint64_t edges_lost = 0;
  // Adds one for each wanted edge the graph does not hold. In a chain of 8 nodes where node 4 is
  // lost, the edges 4 to 3 and 5 to 4 go with it, so 2 of 7 are counted.
  for (EdgeId id : edges_wanted) edges_lost += kept.edges.count(id) == 0;
  if (edges_lost > 0) {
    report.lost.push_back(plural(edges_lost, "edge", "edges") + " whose end nodes were lost");
  }
  if (kept_hyperedges.size() < hyperedges.size()) {
    report.lost.push_back(
        plural(hyperedges.size() - kept_hyperedges.size(), "hyperedge", "hyperedges") +
        " whose member nodes were lost");
  }
  // The new store consists of this log and no snapshot, so opening it replays the records from LSN
  // 1. The totals below are filled in after the write succeeded; a failed write returns its error
  // in place of the report.
  TRY(write_log(Storage::at(out).wal_path(), kept, kept_hyperedges));
  report.nodes = kept.nodes.size();
  report.edges = kept.edges.size();
  report.hyperedges = kept_hyperedges.size();
  return report;
}

}  // namespace ostrune
