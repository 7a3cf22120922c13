#pragma once
// The bytes of the kept search file (docs/formats.md): the fixed header, the record layouts
// of ideas and media, and the one table of sections, the scorer's columns followed by the
// rows, that writing, reading and checking all loop over. All integers and floats are
// little-endian; the structs are the bytes themselves.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "tessary-query/bm25_columns.h"

namespace tessary::search::search_format {

inline constexpr char kMagic[8] = {'T', 'S', 'R', 'Y', 'S', 'R', 'C', 'H'};
inline constexpr size_t kChunk = 4096;  // bytes covered by one CRC-32C

enum Flags : uint32_t {
  kHasFrame = 1,
  kHasSnapshot = 2,
  kContributionsPositive = 4,  // every BM25 contribution at the file's statistics
};

struct FileHeader {
  char magic[8];
  uint32_t version;
  uint32_t section_count;
  uint64_t log_end;  // bytes of ostrune.wal covered
  uint64_t last_frame;
  uint64_t last_lsn;
  uint32_t last_checksum;
  uint32_t flags;
  uint64_t snapshot_device;
  uint64_t snapshot_inode;
  uint64_t snapshot_size;
  uint64_t media, ideas, spoken, written, entities, mentions;
  uint64_t orphan_ideas;
  double avgdl, k1, b;
  uint64_t chunk_table_offset;
  uint64_t chunk_count;
  uint32_t chunk_table_crc;
  uint32_t zero;
  int64_t log_mtime_ns;
  int64_t snapshot_mtime_ns;
  uint64_t works, notices;
  double idf_floor;     // what a negative idf is raised to
  double bounds_avgdl;  // the average length the skipping bounds were taken at
};
static_assert(offsetof(FileHeader, version) == 8);
static_assert(offsetof(FileHeader, section_count) == 12);
static_assert(offsetof(FileHeader, log_end) == 16);
static_assert(offsetof(FileHeader, last_frame) == 24);
static_assert(offsetof(FileHeader, last_lsn) == 32);
static_assert(offsetof(FileHeader, last_checksum) == 40);
static_assert(offsetof(FileHeader, flags) == 44);
static_assert(offsetof(FileHeader, snapshot_device) == 48);
static_assert(offsetof(FileHeader, snapshot_inode) == 56);
static_assert(offsetof(FileHeader, snapshot_size) == 64);
static_assert(offsetof(FileHeader, media) == 72);
static_assert(offsetof(FileHeader, mentions) == 112);
static_assert(offsetof(FileHeader, orphan_ideas) == 120);
static_assert(offsetof(FileHeader, avgdl) == 128);
static_assert(offsetof(FileHeader, b) == 144);
static_assert(offsetof(FileHeader, chunk_table_offset) == 152);
static_assert(offsetof(FileHeader, chunk_count) == 160);
static_assert(offsetof(FileHeader, chunk_table_crc) == 168);
static_assert(offsetof(FileHeader, log_mtime_ns) == 176);
static_assert(offsetof(FileHeader, snapshot_mtime_ns) == 184);
static_assert(offsetof(FileHeader, works) == 192);
static_assert(offsetof(FileHeader, notices) == 200);
static_assert(offsetof(FileHeader, idf_floor) == 208);
static_assert(offsetof(FileHeader, bounds_avgdl) == 216);
static_assert(sizeof(FileHeader) == 224);

// One entry of the section table that follows the header.
struct SectionEntry {
  uint64_t offset;  // from the start of the file, a multiple of 8
  uint64_t length;  // bytes
};
static_assert(sizeof(SectionEntry) == 16);

// The texts of an idea follow each other in the idea texts in this order.
enum IdeaText : size_t { kId, kMediaId, kStatement, kQuote, kSource, kSpeaker, kIdeaTextCount };

struct IdeaRecord {
  uint64_t node;
  double t_start;
  uint64_t text_offset;  // into the idea texts
  uint32_t lengths[kIdeaTextCount];
  uint32_t flags;  // 1: has a speaker
  uint32_t zero;
};
static_assert(offsetof(IdeaRecord, t_start) == 8);
static_assert(offsetof(IdeaRecord, text_offset) == 16);
static_assert(offsetof(IdeaRecord, lengths) == 24);
static_assert(offsetof(IdeaRecord, flags) == 48);
static_assert(sizeof(IdeaRecord) == 56);
inline constexpr uint32_t kHasSpeaker = 1;

// Key, url, native language, title, date and work follow each other in the media texts.
enum MediaText : size_t { kKey, kUrl, kLanguage, kTitle, kDate, kWork, kMediaTextCount };

struct MediaRecord {
  uint64_t text_offset;  // into the media texts
  uint32_t lengths[kMediaTextCount];
  uint8_t kind;  // core::MediaKind
  uint8_t has_language;
  uint8_t zero[6];
};
static_assert(offsetof(MediaRecord, lengths) == 8);
static_assert(offsetof(MediaRecord, kind) == 32);
static_assert(offsetof(MediaRecord, has_language) == 33);
static_assert(sizeof(MediaRecord) == 40);

// No media item (an idea whose item the store does not hold) or no speaker.
inline constexpr uint32_t kNone = UINT32_MAX;

// The rows hits are shown from, after the scorer's columns, and what filters and the
// searches beside the text read: derived from the rows and the vocabulary when written.
// A word list holds (text, owner) entries sorted by text, then owner.
template <template <typename> class Array>
struct RowArrays {
  Array<uint64_t> idea_nodes;  // ascending: the documents are the ideas in node-id order
  Array<IdeaRecord> idea_records;
  Array<char> idea_texts;
  Array<MediaRecord> media_records;  // ascending by key
  Array<char> media_texts;
  Array<uint32_t> doc_media;    // by document: its media record, or kNone
  Array<uint32_t> doc_speaker;  // by document: its speaker's number, or kNone
  // The words of each speaker's name (owner: speaker number) and of each media title (owner:
  // media record).
  Array<char> speaker_word_texts;
  Array<uint64_t> speaker_word_ends;
  Array<uint32_t> speaker_word_owners;
  Array<char> title_word_texts;
  Array<uint64_t> title_word_ends;
  Array<uint32_t> title_word_owners;
  // Word forms: "<stemmer>\x1f<stem>" for every term and stemmer (owner: term id), and the
  // stemmers, one a line.
  Array<char> stem_texts;
  Array<uint64_t> stem_ends;
  Array<uint32_t> stem_owners;
  Array<char> stemmers;
};

template <template <typename> class Array>
constexpr auto row_table() {
  using R = RowArrays<Array>;
  using query::ColumnSpec;
  using E = query::Extent;
  using Q = query::QueryRead;
  return std::tuple{
      ColumnSpec{&R::idea_nodes, E::kDocuments, Q::kNone},
      ColumnSpec{&R::idea_records, E::kDocuments, Q::kNone},
      ColumnSpec{&R::idea_texts, E::kFree, Q::kNone},
      ColumnSpec{&R::media_records, E::kFree, Q::kNone},
      ColumnSpec{&R::media_texts, E::kFree, Q::kNone},
      ColumnSpec{&R::doc_media, E::kDocuments, Q::kNone},
      ColumnSpec{&R::doc_speaker, E::kDocuments, Q::kNone},
      ColumnSpec{&R::speaker_word_texts, E::kFree, Q::kNone},
      ColumnSpec{&R::speaker_word_ends, E::kFree, Q::kNone},
      ColumnSpec{&R::speaker_word_owners, E::kFree, Q::kNone},
      ColumnSpec{&R::title_word_texts, E::kFree, Q::kNone},
      ColumnSpec{&R::title_word_ends, E::kFree, Q::kNone},
      ColumnSpec{&R::title_word_owners, E::kFree, Q::kNone},
      ColumnSpec{&R::stem_texts, E::kFree, Q::kNone},
      ColumnSpec{&R::stem_ends, E::kFree, Q::kNone},
      ColumnSpec{&R::stem_owners, E::kFree, Q::kNone},
      ColumnSpec{&R::stemmers, E::kFree, Q::kNone},
  };
}

// Every section in file order: the scorer's columns, then the rows.
template <template <typename> class Array>
constexpr auto section_table() {
  return std::tuple_cat(query::bm25_column_table<Array>(), row_table<Array>());
}

inline constexpr size_t kSectionCount =
    std::tuple_size_v<decltype(section_table<query::ConstSpan>())>;

// The section of a member of the columns or the rows.
template <typename Member>
constexpr size_t section_of(Member member) {
  size_t found = kSectionCount;
  query::for_each_column(section_table<query::ConstSpan>(), [&](auto i, const auto& column) {
    if constexpr (std::is_same_v<decltype(column.member), Member>) {
      if (column.member == member) found = i;
    }
  });
  assert(found < kSectionCount);  // a member of the columns or the rows, as declared there
  return found;
}

// Bytes of the header with its section table and that table's CRC-32C, padded to 8.
inline constexpr size_t kHeaderBytes =
    (sizeof(FileHeader) + sizeof(SectionEntry) * kSectionCount + 4 + 7) / 8 * 8;

}  // namespace tessary::search::search_format
