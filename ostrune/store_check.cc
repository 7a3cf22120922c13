/*
 * Reads the files of a store directory and turns what decodes, what is damaged and what is missing
 * into a list of FileReport entries. check_database_files wraps check_once: it stamps the files
 * before and after a reading and reads again when the stamps differ. Within a reading the sums
 * file comes first, since snapshots and sidecars are compared with its lines and the live log with
 * the LSN it records. Snapshots come before logs because their checkpoint LSNs decide what a log
 * must cover, and the live log comes before the previous one, whose required end depends on it.
 */
#include "ostrune/store_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "ostrune/base_names.h"
#include "ostrune/damaged_files.h"
#include "ostrune/lsn_order.h"
#include "ostrune/snapshot.h"
#include "ostrune/wal_reader.h"
#include "tessary-base/fs.h"

namespace ostrune {
namespace {

std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string sum_problem(SumCheck sum, const Storage& storage) {
  // Only a mismatch gives text here. check_once puts the sum of a file that decodes to
  // SumsFile::unverified as well, which words the cases where a checksum could not vouch for it.
  if (sum != SumCheck::Differs) return {};
  return "does not match its checksum in " + storage.sums_path().filename().string();
}

// Collects several problems of one file in one line, with "; " between them. An empty `more`
// changes nothing, so callers pass the result of a check without testing it first.
void join(std::string& into, const std::string& more) {
  if (more.empty()) return;
  if (!into.empty()) into += "; ";
  into += more;
}

FileReport check_log(const std::filesystem::path& path, const SalvagedLog& log) {
  FileReport r{path.filename().string(), log.file_len};
  r.counts = plural(log.records.size(), "intact frame", "intact frames");
  if (!log.records.empty()) {
    r.counts += ", LSN " + std::to_string(log.records.front().first) + " to " +
                std::to_string(log.records.back().first);
  }
  if (!log.bad.empty()) {
    uint64_t bad_bytes = 0;
    // A stretch runs from `begin` up to but not including `end`, so 100 to 140 counts 40 bytes.
    for (const auto& [begin, end] : log.bad) bad_bytes += end - begin;
    r.damaged_at = log.valid_len;
    r.problem = plural(bad_bytes, "byte", "bytes") + " in " +
                plural(log.bad.size(), "damaged stretch", "damaged stretches") +
                " hold no intact frame; an opening reads " +
                plural(log.records_in_prefix, "frame", "frames") + " and stops at byte " +
                std::to_string(log.valid_len);
    // `records` holds the intact frames of the entire file, `records_in_prefix` counts those
    // before the first damage. With 15 frames and the sixth one damaged these are 14 and 5, so 9
    // are reported behind the damage.
    if (log.records.size() > log.records_in_prefix) {
      r.problem += " (" +
                   plural(log.records.size() - log.records_in_prefix, "intact frame lies",
                          "intact frames lie") +
                   " behind the damage)";
    }
  }
  return r;
}

FileReport check_snapshot(const std::filesystem::path& path, const SalvagedSnapshot& snap,
                          const Storage& storage) {
  FileReport r{path.filename().string(), snap.file_len};
  r.counts = plural(snap.nodes.size(), "node", "nodes") + ", " +
             plural(snap.edges.size(), "edge", "edges");
  if (snap.checkpoint_lsn) r.counts += ", checkpoint LSN " + std::to_string(*snap.checkpoint_lsn);
  // The declared totals are added when the snapshot did not read whole, so that the shortfall
  // shows: "9 nodes, 8 edges (of 10 nodes and 9 edges declared)".
  if (!snap.whole && snap.declared_nodes) {
    r.counts += " (of " + std::to_string(*snap.declared_nodes) + " nodes";
    if (snap.declared_edges) r.counts += " and " + std::to_string(*snap.declared_edges) + " edges";
    r.counts += " declared)";
  }
  r.damaged_at = snap.damaged_at;
  // A snapshot can fail to decode and differ from its checksum as well; both findings end up in
  // the same line.
  join(r.problem, snap.problem.empty() ? "" : "does not decode: " + snap.problem);
  join(r.problem, sum_problem(snap.sum, storage));
  return r;
}

FileReport check_sidecar(const std::filesystem::path& path, const SalvagedHyperedges& side,
                         const Storage& storage) {
  FileReport r{path.filename().string(), side.file_len};
  r.counts = plural(side.hyperedges.size(), "hyperedge", "hyperedges");
  r.damaged_at = side.damaged_at;
  join(r.problem, side.problem.empty() ? "" : "does not decode: " + side.problem);
  join(r.problem, sum_problem(side.sum, storage));
  return r;
}

// Whether the log's LSNs run as our writer writes them from the snapshot's checkpoint on,
// and whether it still holds every record it held when a writer last forced it.
// `reach`: the LSN the log must reach, and what says so. The previous generation's log must
// reach the checkpoint of the snapshot that replaced it.
std::string order_problem(const SalvagedLog& log, const SalvagedSnapshot& snap,
                          std::optional<std::pair<uint64_t, std::string>> reach) {
  if (snap.present && !snap.checkpoint_lsn) return {};  // unknown: the snapshot's report says why
  // Without a snapshot the checkpoint is taken as 0, the state before the first record.
  LsnOrder order(snap.checkpoint_lsn.value_or(0));
  for (const auto& [lsn, entry] : log.records) order.see(lsn);
  std::string problem = order.problem(snap.present).value_or("");
  if (reach) {
    // A log that a checkpoint emptied has no highest record of its own, yet nothing up to the
    // checkpoint is lost, so the larger of the two counts. With checkpoint 5, highest 11 and a
    // reach of 13, `held` is 11 and records 12 to 13 are named as missing.
    const uint64_t held = std::max(order.checkpoint(), order.highest());
    if (held < reach->first) {
      join(problem, "holds records up to LSN " + std::to_string(held) + ", but it reached LSN " +
                        std::to_string(reach->first) + " " + reach->second + ": records " +
                        std::to_string(held + 1) + " to " + std::to_string(reach->first) +
                        " are missing");
    }
  }
  return problem;
}

std::optional<std::pair<uint64_t, std::string>> forced_reach(const SumsFile& sums) {
  std::optional<FileSum> reach = sums.log_reach();
  if (!reach) return std::nullopt;
  // The reach travels in the sum's `checkpoint_lsn`, so log_reach has to hand back an entry that
  // has one.
  return std::pair(*reach->checkpoint_lsn, std::string("when a writer last forced it"));
}

// What identifies the generation of snapshot files in place: the sums file's bytes and which
// file each name is. A checkpoint beside the check changes it.
std::string generation_stamp(const Storage& storage) {
  std::string stamp;
  if (auto bytes = fs::read_file(storage.sums_path())) stamp.assign(bytes->begin(), bytes->end());
  for (const auto& path : {storage.snapshot_path(), previous_of(storage.snapshot_path()),
                           storage.hyperedges_path(), previous_of(storage.hyperedges_path()),
                           storage.wal_path(), previous_of(storage.wal_path())}) {
    struct stat st {};
    // A path that cannot be looked up still leaves a mark, so a file that appears or vanishes
    // between two stamps makes them differ.
    if (::stat(path.c_str(), &st) != 0) {
      stamp += "|-";
      continue;
    }
    stamp += "|" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec);
    // The log grows beside the check; only the other files' lengths are part of it.
    if (path != storage.wal_path()) stamp += ":" + std::to_string(st.st_size);
  }
  return stamp;
}

// Declared ahead because check_database_files calls it and its body follows further down. Both
// unnamed namespace blocks are the same namespace within this source file, so this is that
// function.
Result<std::vector<FileReport>> check_once(const std::filesystem::path& dir);

}  // namespace

Result<std::vector<FileReport>> check_database_files(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    // When the path exists but is something other than a directory, `ec` stays clear and ENOTDIR
    // supplies the reason.
    return fail(
        Error::from_errno(ec ? ec.value() : ENOTDIR).context("checking store: " + dir.string()));
  }
  // The files are read one after another; a checkpoint meanwhile would pair the sums of one
  // generation with the files of the next. Such a reading is done again.
  const Storage storage = Storage::at(dir);
  std::vector<FileReport> reports;
  // Five readings at most, so that frequent checkpoints cannot hold the check forever. If the
  // stamp still changes around the fifth, that reading is the one returned.
  for (int attempt = 1; attempt <= 5; ++attempt) {
    const std::string before = generation_stamp(storage);
    reports = TRY(check_once(dir));
    if (generation_stamp(storage) == before) break;
  }
  return reports;
}

namespace {

Result<std::vector<FileReport>> check_once(const std::filesystem::path& dir) {
  std::error_code ec;
  const Storage storage = Storage::at(dir);
  std::vector<FileReport> reports;

  SumsFile sums_file;
  if (fs::exists(storage.sums_path())) {
    auto bytes = fs::read_file(storage.sums_path());
    FileReport r{storage.sums_path().filename().string()};
    // Set before the outcome is known, so a failed read and a failed parse both leave it in place;
    // a successful parse replaces it with Read. In either failure `lines` stays empty and no file
    // is compared with a doubtful sum.
    sums_file.state = SumsFile::State::Unreadable;
    if (!bytes) {
      r.problem = "cannot be read: " + bytes.error().message();
    } else {
      r.length = bytes->size();
      auto parsed = parse_sums(*bytes);
      if (parsed) {
        sums_file.lines = std::move(*parsed);
        sums_file.state = SumsFile::State::Read;
        r.counts = plural(sums_file.lines.size(), "checksum", "checksums");
      } else {
        r.problem = "does not pass its own check (its checksums are not used)";
      }
    }
    reports.push_back(std::move(r));
  }
  const std::vector<FileSum>& sums = sums_file.lines;

  SalvagedSnapshot current;
  SalvagedSnapshot previous;
  for (const auto& path : {storage.snapshot_path(), previous_of(storage.snapshot_path())}) {
    auto snap = salvage_snapshot(path, sums);
    if (!snap) {
      // A file that cannot be read at all is reported with length 0 and damage from byte 0, and
      // the check goes on with the next file.
      reports.push_back(
          FileReport{path.filename().string(), 0, "", 0, snap.error().debug_string()});
      continue;
    }
    if (!snap->present) continue;
    reports.push_back(check_snapshot(path, *snap, storage));
    // Asked only of a snapshot that decodes: for one that does not, the decoding problem already
    // says enough.
    if (auto why = snap->problem.empty() ? sums_file.unverified(snap->sum) : std::nullopt) {
      join(reports.back().problem, "is not verified: " + *why);
    }
    // Kept for the log checks further down. The move has to come after check_snapshot and
    // `unverified`, which still read `snap`.
    if (path == storage.snapshot_path()) {
      current = std::move(*snap);
    } else {
      previous = std::move(*snap);
    }
  }
  for (const auto& path : {storage.hyperedges_path(), previous_of(storage.hyperedges_path())}) {
    auto side = salvage_hyperedges(path, sums);
    if (!side) {
      reports.push_back(
          FileReport{path.filename().string(), 0, "", 0, side.error().debug_string()});
      continue;
    }
    if (!side->present) continue;
    reports.push_back(check_sidecar(path, *side, storage));
    if (auto why = side->problem.empty() ? sums_file.unverified(side->sum) : std::nullopt) {
      join(reports.back().problem, "is not verified: " + *why);
    }
  }
  std::optional<uint64_t> live_first;  // the first LSN of the live log
  // The live log must come first: its round sets `live_first`, which the round of the previous log
  // reads.
  for (const auto& path : {storage.wal_path(), previous_of(storage.wal_path())}) {
    auto log = salvage_log(path);
    // A frame that a writer beside the check is still appending is no damage: read again.
    for (int attempt = 1;
         attempt < 3 && log && log->bad.size() == 1 && log->bad[0].second == log->file_len &&
         frame_runs_past_end(path, log->valid_len, log->file_len) &&
         file_grows_beyond(path, log->file_len);
         ++attempt) {
      log = salvage_log(path);
    }
    if (!log) {
      reports.push_back(FileReport{path.filename().string(), 0, "", 0, log.error().debug_string()});
      continue;
    }
    const bool live = path == storage.wal_path();
    if (!log->present) {
      // A log that is gone after a writer forced records to it lost them.
      const auto reach = forced_reach(sums_file);
      // A missing log matters only if it held more than the snapshot does. With a reach of 11 and
      // checkpoint 5 the later records are gone; with both at 5 the snapshot covers them. An
      // unknown checkpoint counts as 0, and no damaged byte is given as there is no file to point
      // into.
      if (live && reach && reach->first > current.checkpoint_lsn.value_or(0)) {
        reports.push_back(FileReport{path.filename().string(), 0, "", std::nullopt,
                                     "is missing, but it reached LSN " +
                                         std::to_string(reach->first) + " " + reach->second});
      }
      continue;
    }
    FileReport r = check_log(path, *log);
    if (live) {
      join(r.problem, order_problem(*log, current, forced_reach(sums_file)));
    } else if (current.checkpoint_lsn) {
      // It must reach the records the live log begins with, or, once a checkpoint emptied
      // that, the checkpoint of the snapshot that followed it.
      uint64_t target = *current.checkpoint_lsn;
      // With checkpoint 5 and a live log that begins at 6, the previous log must reach 5. If the
      // live log begins at 4, it carries 4 and 5 itself and the previous one need only reach 3.
      if (live_first && *live_first <= target) target = *live_first - 1;
      join(r.problem,
           order_problem(*log, previous,
                         std::pair(target, std::string("as the files that followed it hold "
                                                       "them"))));
    }
    if (live && !log->records.empty()) live_first = log->records.front().first;
    reports.push_back(std::move(r));
  }

  // Bytes earlier openings cut off the log, kept beside it.
  std::vector<std::filesystem::path> kept;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with("ostrune.wal.dropped-after-lsn-")) {
      kept.push_back(it->path());
    }
  }
  // Directory iteration has no defined order, so sorting is what makes the order of the reports
  // repeatable.
  std::sort(kept.begin(), kept.end());
  for (const auto& path : kept) {
    FileReport r{path.filename().string()};
    std::error_code size_ec;
    r.length = std::filesystem::file_size(path, size_ec);
    r.counts = "bytes an opening cut off the log, kept as they were";
    // `problem` stays empty, so these entries count as sound and do not make the store look
    // damaged.
    r.informational = true;
    reports.push_back(std::move(r));
  }
  return reports;
}

}  // namespace

}  // namespace ostrune
