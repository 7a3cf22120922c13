#pragma once
// The kept search file, "tessary.search" beside a store: the idea index, the rows its hits
// show, the media fields their citations need and the store's counts, laid out for reading
// in place from a mapping. Derived data: it records the log position and the snapshot it
// was built from, and a reader that finds anything amiss (bad magic, version, checksum,
// position) drops it and rebuilds from the store; nothing else reads it and it is never the
// only copy of anything. The bytes are described in docs/formats.md.
//
// Checksums: the header and section table carry one CRC-32C; every section is covered by
// CRC-32C's of its 4 KiB chunks, checked the first time a reader touches a chunk, so a
// query verifies only what it reads. Thread-safe for concurrent readers after open.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessary-base/error.h"
#include "tessary-base/fs.h"
#include "tessary-core/media.h"
#include "tessary-query/bm25.h"
#include "tessary-search/search_file_format.h"
#include "tessary-store/log_position.h"
#include "tessary-store/tessary_store.h"

namespace tessary::search {

inline constexpr const char* kSearchFileName = "tessary.search";
inline constexpr uint32_t kSearchFileVersion = 3;

// Where the kept data ends in the store's log (tessary-store/log_position.h).
using store::LogPosition;

// One indexed idea as the file keeps it, by reference into the file.
struct KeptIdea {
  store::NodeId node;
  std::string_view id, media_id, statement, quote, source;
  std::optional<std::string_view> speaker;
  double t_start = 0.0;

  // The row with its own texts; its media's language is the media record's to give.
  store::IdeaRow row() const;
};

struct KeptMedia {
  std::string_view key;
  core::MediaKind kind = core::MediaKind::Av;
  std::string_view url;
  std::optional<std::string_view> native_language;
  std::string_view title, date, work;  // empty when the item has none
};

class SearchFile;

// Rows and media of an index being built, in the file's record layout.
class SearchRows {
 public:
  SearchRows() = default;
  // Rows to follow those of `file` (SearchFile::write_grown()): the new ideas' texts are
  // placed after the file's. No media: all of them are added again, the file's among them.
  static SearchRows after(const SearchFile& file);
  void add_idea(store::NodeId node, const store::IdeaRow& idea);
  // Media must be added in ascending key order, each key once.
  void add_media(const KeptMedia& media);
  size_t idea_count() const { return rows_.idea_nodes.size(); }
  size_t media_count() const { return rows_.media_records.size(); }

 private:
  friend class SearchFile;
  search_format::RowArrays<query::Vector> rows_;
  uint64_t text_base_ = 0;  // where the texts of these rows start among all rows' texts
};

// What one file holds besides the rows.
struct SearchFileHeader {
  LogPosition position;
  store::Stats stats;
  uint64_t orphan_ideas = 0;  // ideas whose media item was not in the store at build time
};

// A checked view of one kept file (mapped, or an image in memory).
class SearchFile {
 public:
  // The image of a file holding this index and these rows.
  static std::vector<uint8_t> encode(const SearchFileHeader& header, const query::Bm25Okapi& bm25,
                                     const SearchRows& rows);
  // Maps dir/tessary.search and checks its header, section table and the small sections;
  // an error for a missing, foreign, damaged or other-version file.
  static tessary::base::Result<std::shared_ptr<SearchFile>> open(const std::filesystem::path& dir);
  static tessary::base::Result<std::shared_ptr<SearchFile>> from_image(std::vector<uint8_t> image);
  // Writes the image crash-safely (temporary file, forced, renamed over).
  static tessary::base::Status write(const std::filesystem::path& dir,
                                     std::span<const uint8_t> image);
  // Writes the file holding this index and these rows the same way, laid out straight into
  // the temporary file: the same bytes as encode(), without an image of them in memory.
  static tessary::base::Status write(const std::filesystem::path& dir,
                                     const SearchFileHeader& header, const query::Bm25Okapi& bm25,
                                     const SearchRows& rows);
  // The file `old` grows into: its scorer grown by `growth` (Bm25Okapi::grown_by() of
  // old.scorer()) and its rows followed by `added` (made by SearchRows::after(old), with every
  // media item). The same bytes as encode() of the scorer and rows gathered whole, laid out
  // from runs of `old`'s own bytes and the new ones, so what stays is never copied in memory;
  // the pages of `old` read on the way are let go again. `old` must be checked whole.
  static std::vector<uint8_t> encode_grown(const SearchFileHeader& header, const SearchFile& old,
                                           const query::Bm25Okapi::Growth& growth,
                                           const SearchRows& added);
  static tessary::base::Status write_grown(const std::filesystem::path& dir,
                                           const SearchFileHeader& header, const SearchFile& old,
                                           const query::Bm25Okapi::Growth& growth,
                                           const SearchRows& added);

  SearchFile(const SearchFile&) = delete;
  SearchFile& operator=(const SearchFile&) = delete;
  ~SearchFile();

  const SearchFileHeader& header() const { return header_; }
  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  bool is_mapped() const { return mapping_ != nullptr; }
  // The scorer over the mapped arrays; it keeps this file alive.
  query::Bm25Okapi scorer(std::shared_ptr<const SearchFile> self) const;

  size_t idea_count() const { return v_.idea_nodes.size(); }
  size_t media_count() const { return v_.media_records.size(); }
  // The id of a term (its bytes checked on the way), kNotFound when the file has no such
  // term; `damaged` is set when a checked byte was wrong.
  uint32_t find_term(std::string_view term, bool& damaged) const;
  // Checks (once per chunk) what a query on these term ids reads; false when damaged.
  bool verify_terms(std::span<const uint32_t> term_ids) const;
  // Whole file, for callers that read all of it (catching up); the pages of a mapped file
  // read for it are let go again after each section.
  bool verify_all() const;
  // Row `i`, checked first; nullopt when its bytes are damaged.
  std::optional<KeptIdea> idea(size_t i) const;
  store::NodeId idea_node(size_t i) const;  // unchecked: callers verify_all() first
  // The media item of `key`, checked; nullopt when absent or damaged (then `damaged` is set).
  std::optional<KeptMedia> media(std::string_view key, bool& damaged) const;
  KeptMedia media_at(size_t i) const;  // unchecked: callers verify_all() first
  // Media record `i`, checked; nullopt when damaged or out of range.
  std::optional<KeptMedia> media_record(size_t i) const { return checked_media(i); }

  // The scorer's columns as the file holds them (read only what verify_terms() and
  // verify_positions() checked).
  const query::Bm25Columns& columns() const { return v_; }
  // Checks the term frequencies and positions of these terms (phrases read them).
  bool verify_positions(std::span<const uint32_t> term_ids) const;
  // By document: its media record and speaker number (search_format::kNone for neither),
  // checked whole on first use; nullopt when damaged.
  std::optional<std::span<const uint32_t>> doc_media() const;
  std::optional<std::span<const uint32_t>> doc_speaker() const;
  enum class WordList { kSpeakerWords, kTitleWords, kStems };
  // The owners of `text` in a word list, ascending; `damaged` is set when a checked byte was
  // wrong.
  std::vector<uint32_t> owners_of(WordList list, std::string_view text, bool& damaged) const;
  // The stemmers the file's word forms were made with.
  std::vector<std::string> stemmers(bool& damaged) const;

 private:
  friend class SearchRows;
  // The sections by reference: the scorer's columns and the rows.
  struct Views : query::Bm25Columns, search_format::RowArrays<query::ConstSpan> {};
  struct Section {
    uint64_t offset = 0, length = 0, first_chunk = 0;
  };

  SearchFile() = default;
  using Runs = std::vector<std::span<const uint8_t>>;
  template <typename Sink>
  static void emit(const SearchFileHeader& header, const query::Bm25Okapi& bm25,
                   const SearchRows& rows, Sink& out);
  template <typename Sink>
  static void emit_grown(const SearchFileHeader& header, const SearchFile& old,
                         const query::Bm25Okapi::Growth& growth, const SearchRows& added,
                         Sink& out);
  // Every section as runs of bytes, laid out after the header; `release` (when given) lets
  // go of the pages of its runs once they are written.
  template <typename Sink>
  static void lay_out(const SearchFileHeader& header, const query::Bm25Columns& params,
                      const Runs (&sections)[search_format::kSectionCount], Sink& out,
                      const SearchFile* release);
  // Lets the pages of a mapped file under `bytes` go (they are read again from the file
  // when touched); nothing for bytes elsewhere.
  void release_pages(std::span<const uint8_t> bytes) const;
  static tessary::base::Result<std::shared_ptr<SearchFile>> parse(std::shared_ptr<SearchFile> file);
  bool verify_range(size_t section, uint64_t begin, uint64_t end) const;
  // verify_range() over elements [begin, end) of the section holding `member`.
  template <typename Member>
  bool verify_elements(Member member, uint64_t begin, uint64_t end) const;
  std::optional<std::string_view> checked_term(uint32_t id) const;
  std::optional<KeptMedia> checked_media(size_t i) const;

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  void* mapping_ = nullptr;     // munmap'd when dropped
  std::vector<uint8_t> image_;  // or the bytes themselves
  SearchFileHeader header_;
  Views v_;
  std::vector<Section> sections_;
  std::span<const uint32_t> chunk_crcs_;
  std::unique_ptr<std::atomic<uint8_t>[]> checked_;  // by chunk
};

}  // namespace tessary::search
