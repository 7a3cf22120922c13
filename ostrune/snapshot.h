#pragma once
// Snapshot files of a store directory and the records in them. "ostrune.bin" holds one
// DbSnapshot (the graph's nodes and edges, the HNSW index and the LSN of the last log record
// it contains); "ostrune.hyperedges" holds the hyperedge map. Each file is one record in the
// binary record encoding from byte 0, no header; bytes after the record are ignored.
// Storage knows the directory and its file names, reads the files and writes them
// crash-safely. Plain value; no state beyond the directory path.
//
// Side files, which other readers of a store may ignore: "ostrune.sums" holds the length and
// CRC-32C of each snapshot file, with what names the file it was written for (its checkpoint
// LSN and the CRC-32C of its first bytes), and how far the log reached when a writer last
// forced it; a checkpoint keeps the generation it replaces as "ostrune.bin.prev",
// "ostrune.hyperedges.prev" and "ostrune.wal.prev" (the log that followed that snapshot) until
// the next checkpoint, or until a writer has verified the new generation and drops it. A snapshot
// file that its sums describe must match them (otherwise it is damaged); one they do not describe
// (no sums, or sums of another file that a writer keeping no sums put in its place) is read as the
// format says, and reported as not verified.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ostrune/base_names.h"
#include "ostrune/graph.h"
#include "ostrune/hnsw_snapshot.h"
#include "ostrune/record_codec.h"

namespace ostrune {

// The only snapshot version there is.
inline constexpr uint32_t kSnapshotVersion = 1;

struct DbSnapshot {
  uint32_t version = kSnapshotVersion;
  GraphSnapshot graph;
  HnswSnapshot hnsw;
  uint64_t checkpoint_lsn = 0;  // last log record whose effect is included (0: none)

  static constexpr auto record_fields() {
    return std::tuple(&DbSnapshot::version, &DbSnapshot::graph, &DbSnapshot::hnsw,
                      &DbSnapshot::checkpoint_lsn);
  }
};

// What opening takes from "ostrune.bin": the graph built straight from the file (the same
// bytes as a DbSnapshot, read without its node maps), the index snapshot, the checkpoint LSN.
struct LoadedDb {
  std::unique_ptr<Graph> graph;
  HnswSnapshot hnsw;
  uint64_t checkpoint_lsn = 0;
  // Why the file could not be checked against its sums; nothing when it was.
  std::optional<std::string> unverified;
};

// Bytes at the start of a snapshot file whose CRC-32C a sums line keeps, to tell the file it
// describes from another one of the same length.
inline constexpr size_t kSumHeadBytes = 8;

// One line of "ostrune.sums": a file name, its length and CRC-32C, for a db file the
// checkpoint LSN it was written with, and the CRC-32C of its first kSumHeadBytes bytes.
// The log's line ("ostrune.wal") says how far the log reached instead: its length, the
// checksum of its last frame and that frame's LSN.
struct FileSum {
  std::string name;
  uint64_t length = 0;
  uint32_t crc = 0;
  std::optional<uint64_t> checkpoint_lsn;
  std::optional<uint32_t> head_crc;
  bool operator==(const FileSum&) const = default;
};

// The sums file's text and its reading back. The text ends with a line "end <crc>" holding
// the CRC-32C of everything before it; a text whose end line is missing or wrong reads as
// nothing.
std::string format_sums(const std::vector<FileSum>& sums);
std::optional<std::vector<FileSum>> parse_sums(std::span<const uint8_t> text);

// What the sums say of one file's bytes. Differs only when a line describes this very file
// (same length, same first bytes, and for a db file the same checkpoint LSN when both are
// known) and its CRC disagrees: damage. Lines for the name that describe another file are
// Stale. `checkpoint_lsn` is the file's own, when it decodes that far.
enum class SumCheck { Unlisted, Matches, Differs, Stale };
SumCheck check_sum(const std::vector<FileSum>& sums, std::string_view name,
                   std::span<const uint8_t> bytes,
                   std::optional<uint64_t> checkpoint_lsn = std::nullopt);
uint32_t head_crc_of(std::span<const uint8_t> bytes);

// The sums file as a reader finds it.
struct SumsFile {
  enum class State { Missing, Unreadable, Read };
  State state = State::Missing;
  std::vector<FileSum> lines;

  // Why a snapshot file that these sums give `check` for is not verified; nothing when it is
  // (Matches) or is damaged (Differs, an error elsewhere).
  std::optional<std::string> unverified(SumCheck check) const;
  // How far the log reached when a writer last recorded it; nothing when no line says.
  std::optional<FileSum> log_reach() const;
};

// A file's name with ".prev" added: the kept previous generation.
std::filesystem::path previous_of(const std::filesystem::path& path);

class Storage {
 public:
  // Creates the directory with any missing parents: "creating db dir: <dir>" on failure.
  static Result<Storage> open(const std::filesystem::path& dir);
  // The same directory without creating anything.
  static Storage at(std::filesystem::path dir) { return Storage(std::move(dir)); }

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path snapshot_path() const { return dir_ / "ostrune.bin"; }
  std::filesystem::path hyperedges_path() const { return dir_ / "ostrune.hyperedges"; }
  std::filesystem::path wal_path() const { return dir_ / "ostrune.wal"; }
  std::filesystem::path lock_path() const { return dir_ / "LOCK"; }
  std::filesystem::path sums_path() const { return dir_ / "ostrune.sums"; }

  // The lines of the sums file; empty when it is missing, unreadable or fails its own check.
  std::vector<FileSum> load_sums() const;
  SumsFile read_sums() const;
  // What a reader that does not open the store can tell cheaply from the sums file (no file's
  // CRC is read): a snapshot in place that no sums line lists with its length, or a log
  // shorter than a writer last recorded. Nothing when neither; the caller then opens the
  // store, whose opening says exactly what is wrong.
  std::optional<std::string> quick_check() const;
  // Records in the sums file how far the log reaches now: `length` bytes, its last frame's
  // checksum and LSN. Other lines are kept. Errors: "writing sums file: <path>".
  Status record_log_reach(uint64_t length, uint32_t last_checksum, uint64_t last_lsn) const;

  // Nothing when there is no snapshot file. Errors: "reading db file: <path>",
  // "deserializing db snapshot", "db version mismatch: expected 1, got <v>", and
  // "db file is damaged: <path> does not match its checksum in <sums path>".
  Result<std::optional<DbSnapshot>> load() const;
  // The same file and errors, the graph read straight into its tables.
  Result<std::optional<LoadedDb>> load_db() const;
  // Empty when there is no sidecar. Errors: "reading hyperedges file: <path>",
  // "deserializing hyperedges sidecar", "hyperedges file is damaged: <path> does not match
  // its checksum in <sums path>". `unverified`, when given, learns why a sidecar that reads
  // could not be checked against its sums.
  Result<HyperEdgeMap> load_hyperedges(std::optional<std::string>* unverified = nullptr) const;

  // A checkpoint's files: the db file of `graph` and, when `hyperedges` is given, the
  // sidecar. The files being replaced become the ".prev" generation and the sums file lists
  // both generations. Every step leaves files that open to the old or the new state: the
  // new files are written and forced under temporary names, the sums file learns their sums
  // (keeping the old ones), the old files are linked to their ".prev" names, the new ones are
  // renamed into place, and the sums file drops the replaced lines. On failure the temporary
  // files are removed. Errors: "writing db file: <path>", "writing hyperedges file: <path>",
  // "writing sums file: <path>", "keeping the previous snapshot: <path>".
  Status save_generation(const Graph& graph, const HnswSnapshot& hnsw,
                         const HyperEdgeMap* hyperedges, uint64_t checkpoint_lsn) const;
  // Removes the kept previous generation ("ostrune.bin.prev", "ostrune.hyperedges.prev",
  // "ostrune.wal.prev") and then its lines in the sums file. Only for a writer holding the
  // lock that has verified the current generation: without it nothing older is left to fall
  // back on. Errors: "removing the previous generation: <path>", "writing sums file: <path>".
  Status drop_previous_generation() const;

 private:
  explicit Storage(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

}  // namespace ostrune
