/*
 * Writes, maps and checks the kept search file, which holds the scorer's columns, the idea and
 * media rows and word lists derived from them. SearchRows gathers the rows; derive() works out the
 * lists; lay_out() hands sections, checksum table and header to a sink that fills memory or a
 * file. Reading goes the other way: open() or from_image() calls parse(), which checks the header
 * and the shape of the sections and sets typed views into the bytes. Contents are checked chunk by
 * chunk when first needed, so lookups verify a range before they read it, and the unchecked
 * accessors rely on their callers having done so.
 */
#include "tessary-search/search_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>
#include <unordered_map>

#include "tessary-base/crc32c.h"
#include "tessary-query/tokenizer.h"
#include "tessary-search/stemmer.h"

namespace tessary::search {

namespace {

using namespace search_format;
using query::ConstSpan;
using query::for_each_column;
using query::Vector;

// Rounds up: a length of kChunk + 1 takes two chunks, and an empty section takes none. Writer and
// reader both count this way, and parse() compares the totals.
size_t chunks_of(uint64_t length) {
  return static_cast<size_t>((length + kChunk - 1) / kChunk);
}

template <typename T>
std::span<const uint8_t> bytes_of(std::span<const T> s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size_bytes()};
}

tessary::base::Error damaged(const std::string& what) {
  return tessary::base::Error("kept search file is damaged: " + what);
}

void append_text(std::vector<char>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

// Starts rows that will follow those of a kept file. Their text offsets go on where its idea texts
// end: after 1000 kept bytes the first new idea gets offset 1000, though its text is at 0 in this
// object's own buffer.
SearchRows SearchRows::after(const SearchFile& file) {
  SearchRows out;
  out.text_base_ = file.v_.idea_texts.size();
  return out;
}

// The texts are stored end to end without separators, so their order here is part of the format:
// idea() and derive() find one by summing the lengths before it.
void SearchRows::add_idea(store::NodeId node, const store::IdeaRow& idea) {
  IdeaRecord r{};
  r.node = node.value();
  r.t_start = idea.t_start;
  r.text_offset = text_base_ + rows_.idea_texts.size();
  const std::string_view texts[kIdeaTextCount] = {
      idea.id,    idea.media_id, idea.statement,
      idea.quote, idea.source,   idea.speaker ? std::string_view(*idea.speaker) : ""};
  for (size_t i = 0; i < kIdeaTextCount; ++i) {
    r.lengths[i] = static_cast<uint32_t>(texts[i].size());
    append_text(rows_.idea_texts, texts[i]);
  }
  // The flag tells an idea without a speaker from one whose speaker is the empty string; both
  // store a length of zero.
  r.flags = idea.speaker ? kHasSpeaker : 0;
  rows_.idea_records.push_back(r);
  // The node is also in the record; this column lets idea_node() answer without reading records.
  // Both must grow together, since one index serves them.
  rows_.idea_nodes.push_back(node.value());
}

store::IdeaRow KeptIdea::row() const {
  store::IdeaRow row;
  row.id = id;
  row.media_id = media_id;
  row.statement = statement;
  row.quote = quote;
  row.source = source;
  if (speaker) row.speaker = std::string(*speaker);
  row.t_start = t_start;
  return row;
}

// media() finds an item by binary search on the key, so items must be added in ascending key
// order. Offsets start at zero even when a file is being grown, because the media are written
// whole each time.
void SearchRows::add_media(const KeptMedia& media) {
  MediaRecord r{};
  r.text_offset = rows_.media_texts.size();
  const std::string_view texts[kMediaTextCount] = {
      media.key,   media.url,  media.native_language.value_or(""),
      media.title, media.date, media.work};
  for (size_t i = 0; i < kMediaTextCount; ++i) {
    r.lengths[i] = static_cast<uint32_t>(texts[i].size());
    append_text(rows_.media_texts, texts[i]);
  }
  r.kind = static_cast<uint8_t>(media.kind);
  r.has_language = media.native_language ? 1 : 0;
  rows_.media_records.push_back(r);
}

namespace {

// (text, owner) entries, sorted and laid out as a word list.
class WordListBuilder {
 public:
  void add(std::string text, uint32_t owner) { entries_.emplace_back(std::move(text), owner); }
  // Appends the entries as three parallel pieces: the texts end to end, the end of each, and its
  // owner. The entries ("ada", 0), ("ada", 2) and ("bo", 1) give the texts adaadabo, the ends 3,
  // 6, 8 and the owners 0, 2, 1. A text is repeated for each owner, which owners_of() counts on.
  // The ends are positions in the whole buffer, so the output must start empty.
  void write(std::vector<char>& texts, std::vector<uint64_t>& ends, std::vector<uint32_t>& owners) {
    std::sort(entries_.begin(), entries_.end());
    entries_.erase(std::unique(entries_.begin(), entries_.end()), entries_.end());
    for (const auto& [text, owner] : entries_) {
      append_text(texts, text);
      ends.push_back(texts.size());
      owners.push_back(owner);
    }
  }

 private:
  std::vector<std::pair<std::string, uint32_t>> entries_;
};

// terms is scratch space that the caller passes in again for each text.
void add_words(WordListBuilder& list, std::string_view text, uint32_t owner,
               query::TermList& terms) {
  query::tokenize_into(text, terms);
  for (size_t i = 0; i < terms.size(); ++i) list.add(std::string(terms[i]), owner);
}

// The Snowball stemmers of the items' languages ("en-GB" asks for "en"); English when no
// item names a language one exists for.
std::vector<std::string> stemmer_names(std::span<const MediaRecord> media,
                                       std::span<const char> texts) {
  std::vector<std::string> names;
  for (const MediaRecord& r : media) {
    if (!r.has_language) continue;
    // The language text stands third, behind the key and the URL.
    const uint64_t at = r.text_offset + r.lengths[kKey] + r.lengths[kUrl];
    std::string lang(texts.data() + at, r.lengths[kLanguage]);
    lang = lang.substr(0, lang.find_first_of("-_"));
    for (char& c : lang) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Languages are compared after the cut, so en-GB and en-US ask for one stemmer between them.
    if (lang.empty() || std::find(names.begin(), names.end(), lang) != names.end()) continue;
    if (Stemmer(lang).valid()) names.push_back(lang);
  }
  if (names.empty()) names.push_back("en");
  // Sorting keeps the result independent of the order of the media.
  std::sort(names.begin(), names.end());
  return names;
}

// The rows a file is written from: those of a kept file (`old_*`, empty for none) followed by
// new ones, whose texts start at `text_base` among all of them; the media, all of them, are
// the new rows'.
struct RowSource {
  std::span<const IdeaRecord> old_records;
  std::span<const char> old_texts;
  const RowArrays<Vector>& rows;
  uint64_t text_base = 0;

  // An offset below text_base points into the kept file's texts, others into the new ones: with a
  // base of 1000, offset 1200 is byte 200 of the new texts.
  const char* texts_of(const IdeaRecord& r) const {
    return r.text_offset < text_base ? old_texts.data() + r.text_offset
                                     : rows.idea_texts.data() + (r.text_offset - text_base);
  }
  // Old records come first because a document's number is its place in this order; derive()
  // appends one entry per record and so stays aligned with the scorer's documents.
  template <typename F>
  void for_each_record(F&& f) const {
    for (const IdeaRecord& r : old_records) f(r);
    for (const IdeaRecord& r : rows.idea_records) f(r);
  }
};

// What filters and the searches beside the text read, derived from the rows and the terms
// (`term_count` of them, `term_text(t)` each), into `out`.
template <typename TermText>
void derive(size_t term_count, TermText&& term_text, const RowSource& source,
            RowArrays<Vector>& out) {
  const RowArrays<Vector>& rows = source.rows;
  out.doc_media.clear();
  out.doc_speaker.clear();
  // The keys of this map and of speaker_of are views into the texts of the rows, which must not
  // grow or move while derive() runs.
  std::unordered_map<std::string_view, uint32_t> media_of;
  for (uint32_t i = 0; i < rows.media_records.size(); ++i) {
    const MediaRecord& r = rows.media_records[i];
    media_of.emplace(std::string_view(rows.media_texts.data() + r.text_offset, r.lengths[kKey]), i);
  }
  std::unordered_map<std::string_view, uint32_t> speaker_of;
  WordListBuilder speaker_words, title_words, stems;
  query::TermList terms;
  source.for_each_record([&](const IdeaRecord& r) {
    const char* texts = source.texts_of(r);
    const std::string_view media(texts + r.lengths[kId], r.lengths[kMediaId]);
    const auto m = media_of.find(media);
    // An idea whose media item is not among the rows gets kNone, so the column still has an entry
    // for every document.
    out.doc_media.push_back(m == media_of.end() ? kNone : m->second);
    if (!(r.flags & kHasSpeaker)) {
      // The entry must be pushed before returning, or later documents would shift by one.
      out.doc_speaker.push_back(kNone);
      return;
    }
    uint64_t at = 0;
    for (size_t i = 0; i < kSpeaker; ++i) at += r.lengths[i];
    const std::string_view speaker(texts + at, r.lengths[kSpeaker]);
    // Speakers are numbered 0, 1, 2 ... as they first appear, the size being read before the
    // insertion. A name seen before keeps its number, and its words are listed once.
    const auto [it, added] = speaker_of.emplace(speaker, static_cast<uint32_t>(speaker_of.size()));
    if (added) add_words(speaker_words, speaker, it->second, terms);
    out.doc_speaker.push_back(it->second);
  });
  for (uint32_t i = 0; i < rows.media_records.size(); ++i) {
    const MediaRecord& r = rows.media_records[i];
    uint64_t at = r.text_offset;
    for (size_t t = 0; t < kTitle; ++t) at += r.lengths[t];
    add_words(title_words, std::string_view(rows.media_texts.data() + at, r.lengths[kTitle]), i,
              terms);
  }
  const std::vector<std::string> names = stemmer_names(rows.media_records, rows.media_texts);
  out.stemmers.clear();
  for (const std::string& name : names) {
    Stemmer stemmer(name);
    for (uint32_t t = 0; t < term_count; ++t) {
      // The stemmer's name and a separator go before the stem, so equal stems from two languages
      // stay apart in one sorted list. A lookup in the stem list has to build its key the same
      // way; the owner it finds is a term id.
      stems.add(name + '\x1f' + stemmer.stem(term_text(t)), t);
    }
    append_text(out.stemmers, name);
    out.stemmers.push_back('\n');
  }
  // write() appends and records ends from the start of the buffer, so leftovers would make the
  // ends wrong.
  for (auto* v : {&out.speaker_word_texts, &out.title_word_texts, &out.stem_texts}) v->clear();
  for (auto* v : {&out.speaker_word_ends, &out.title_word_ends, &out.stem_ends}) v->clear();
  for (auto* v : {&out.speaker_word_owners, &out.title_word_owners, &out.stem_owners}) v->clear();
  speaker_words.write(out.speaker_word_texts, out.speaker_word_ends, out.speaker_word_owners);
  title_words.write(out.title_word_texts, out.title_word_ends, out.title_word_owners);
  stems.write(out.stem_texts, out.stem_ends, out.stem_owners);
}

// The rows into the sections' views `v`, those derived from them where deriving made them,
// then every section of `v` as one run.
template <typename Views>
void one_run_each(const RowArrays<Vector>& given, const RowArrays<Vector>& derived, Views& v,
                  std::vector<std::span<const uint8_t>> (&sections)[kSectionCount]) {
  // The owned and the viewing table list the same columns in the same order, so index i names one
  // column in both.
  const auto owned_rows = row_table<Vector>();
  for_each_column(row_table<ConstSpan>(), [&](auto i, const auto& column) {
    const auto& mine = given.*std::get<i>(owned_rows).member;
    const auto& made = derived.*std::get<i>(owned_rows).member;
    // A column that deriving left empty is taken from the given rows. The views point into given
    // and derived, so both must outlive the writing.
    v.*column.member = made.empty() ? mine : made;
  });
  for_each_column(section_table<ConstSpan>(),
                  [&](auto i, const auto& column) { sections[i] = {bytes_of(v.*column.member)}; });
}

}  // namespace

// Lays the file out and hands its bytes to `out`: size(total) once, then put(offset, bytes)
// for every part in file order, the header last, then finish(). The image in memory and the
// file written in place are two such sinks, so neither layout can drift from the other.
template <typename Sink>
void SearchFile::emit(const SearchFileHeader& header, const query::Bm25Okapi& bm25,
                      const SearchRows& rows, Sink& out) {
  Views v;
  static_cast<query::Bm25Columns&>(v) = bm25.columns();
  // Declared out here because v.term_order may point into it until lay_out() returns. find_term()
  // searches by this order, so a scorer that carries none gets one made for the file.
  std::vector<uint32_t> order;
  if (v.term_order.empty() && bm25.term_count() > 0) {
    order = bm25.sorted_term_order();
    v.term_order = order;
  }
  RowArrays<Vector> derived;
  derive(
      bm25.term_count(), [&](uint32_t t) { return bm25.term_text(t); },
      RowSource{{}, {}, rows.rows_, rows.text_base_}, derived);
  Runs sections[kSectionCount];
  one_run_each(rows.rows_, derived, v, sections);
  lay_out(header, v, sections, out, nullptr);
}

// Writes a file from an old one plus what was added, without first joining them in memory: a
// section may be several runs, some of them still in the old file's mapping. Only the derived
// lists are worked out anew, over old and new rows together, since a new term or speaker can
// belong anywhere in a sorted list.
template <typename Sink>
void SearchFile::emit_grown(const SearchFileHeader& header, const SearchFile& old,
                            const query::Bm25Okapi::Growth& growth, const SearchRows& added,
                            Sink& out) {
  const query::TermTable& terms = growth.terms;
  RowArrays<Vector> derived;
  const RowSource source{old.v_.idea_records, old.v_.idea_texts, added.rows_, added.text_base_};
  derive(
      terms.size(), [&](uint32_t t) { return terms.term(t); }, source, derived);
  // What deriving read of the old rows is not needed again until they are written.
  old.release_pages(bytes_of(old.v_.idea_records));
  old.release_pages(bytes_of(old.v_.idea_texts));
  // The derived rows and the media as they are; the idea rows after the old ones.
  Views v;
  Runs sections[kSectionCount];
  one_run_each(added.rows_, derived, v, sections);
  // Puts the old bytes before the new run already in place. The new records' offsets were counted
  // from the end of the old texts, so they are right in the joined section.
  auto after_old = [&](auto member) {
    Runs& runs = sections[section_of(member)];
    runs.insert(runs.begin(), bytes_of(old.v_.*member));
  };
  after_old(&Views::idea_nodes);
  after_old(&Views::idea_records);
  after_old(&Views::idea_texts);
  // The scorer's columns in runs; the term texts from the grown term table.
  for_each_column(query::bm25_column_table<query::Spliced>(), [&](auto i, const auto& column) {
    // The index in the scorer's table is used directly as a section number, so the scorer's
    // columns must come first in the section table and in the same order.
    Runs& runs = sections[i];
    // Drops the run that one_run_each() put here from the unfilled scorer views.
    runs.clear();
    (growth.columns.*column.member).for_each_run([&](auto run) { runs.push_back(bytes_of(run)); });
  });
  const std::string_view arena = terms.arena();
  sections[section_of(&Views::term_arena)] = {
      bytes_of(std::span<const char>(arena.data(), arena.size()))};
  sections[section_of(&Views::term_ends)] = {bytes_of(terms.ends())};
  lay_out(header, growth.params, sections, out, &old);
}

template <typename Sink>
void SearchFile::lay_out(const SearchFileHeader& header, const query::Bm25Columns& params,
                         const Runs (&sections)[kSectionCount], Sink& out,
                         const SearchFile* release) {
  const query::Bm25Columns& v = params;
  // The first pass fixes every offset before a byte is written, since the sink wants the total
  // size at the start and the section table needs the offsets.
  uint64_t lengths[kSectionCount];
  size_t total = kHeaderBytes;
  SectionEntry entries[kSectionCount];
  size_t n_chunks = 0;
  for (size_t s = 0; s < kSectionCount; ++s) {
    lengths[s] = 0;
    for (const auto& run : sections[s]) lengths[s] += run.size();
    entries[s] = {total, lengths[s]};
    // Rounds the next offset up to a multiple of 8, so that mapped columns can be read as 8-byte
    // values: a section of 13 bytes at 64 ends at 77 and the next starts at 80. The table keeps
    // the true length, without the padding.
    total = (total + lengths[s] + 7) / 8 * 8;
    n_chunks += chunks_of(lengths[s]);
  }
  // The checksum table follows the last section, with 4 bytes for each chunk.
  const uint64_t crc_offset = total;
  total += 4 * n_chunks;
  out.size(total);
  std::vector<uint32_t> crcs;
  crcs.reserve(n_chunks);
  // Large runs go in pieces, so that the pages of a kept file they come from are let go as
  // they are written.
  constexpr size_t kPiece = size_t{8} << 20;
  for (size_t s = 0; s < kSectionCount; ++s) {
    uint64_t at = entries[s].offset;
    uint32_t crc = 0;
    // Chunks are counted from the start of the section, not of a run. The checksum and the fill
    // therefore carry over from piece to piece and from run to run, and a section gets the same
    // checksums however it is split.
    size_t in_chunk = 0;
    for (const std::span<const uint8_t> run : sections[s]) {
      for (size_t a = 0; a < run.size(); a += kPiece) {
        const std::span<const uint8_t> piece = run.subspan(a, std::min(kPiece, run.size() - a));
        out.put(at, piece);
        at += piece.size();
        for (size_t b = 0; b < piece.size();) {
          const size_t n = std::min(kChunk - in_chunk, piece.size() - b);
          crc = tessary::base::crc32c_extend(crc, piece.data() + b, n);
          b += n;
          in_chunk += n;
          if (in_chunk == kChunk) {
            crcs.push_back(crc);
            crc = 0;
            in_chunk = 0;
          }
        }
        // Must come after both the write and the checksum, which read the piece. Pieces that are
        // not in the kept file's mapping are left alone by release_pages().
        if (release != nullptr) release->release_pages(piece);
      }
    }
    // The last chunk of a section may be short and still gets a checksum; without it the count
    // would fall behind chunks_of() and every later section would look up the wrong entries.
    if (in_chunk > 0) crcs.push_back(crc);
  }
  const std::span<const uint8_t> crc_bytes(reinterpret_cast<const uint8_t*>(crcs.data()),
                                           4 * crcs.size());
  out.put(crc_offset, crc_bytes);

  // Zeroed first, because flags are set by or-ing and the struct's bytes are copied and
  // checksummed as they stand.
  FileHeader h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kSearchFileVersion;
  h.section_count = kSectionCount;
  const LogPosition& pos = header.position;
  h.log_end = pos.end;
  h.last_frame = pos.last_frame;
  h.last_lsn = pos.last_lsn;
  h.last_checksum = pos.last_checksum;
  if (pos.has_frame) h.flags |= kHasFrame;
  if (pos.snapshot.present) h.flags |= kHasSnapshot;
  if (v.contributions_positive) h.flags |= kContributionsPositive;
  h.snapshot_device = pos.snapshot.device;
  h.snapshot_inode = pos.snapshot.inode;
  h.snapshot_size = pos.snapshot_size;
  const store::Stats& st = header.stats;
  h.media = st.media;
  h.ideas = st.ideas;
  h.spoken = st.spoken;
  h.written = st.written;
  h.entities = st.entities;
  h.mentions = st.mentions;
  h.works = st.works;
  h.notices = st.notices;
  h.orphan_ideas = header.orphan_ideas;
  h.avgdl = v.avgdl;
  h.k1 = v.k1;
  h.b = v.b;
  h.idf_floor = v.idf_floor;
  h.bounds_avgdl = v.bounds_avgdl;
  h.chunk_table_offset = crc_offset;
  h.chunk_count = n_chunks;
  h.chunk_table_crc = tessary::base::crc32c(crc_bytes);
  h.log_mtime_ns = pos.log_mtime_ns;
  h.snapshot_mtime_ns = pos.snapshot_mtime_ns;
  uint8_t head[sizeof h + sizeof entries + 4];
  std::memcpy(head, &h, sizeof h);
  std::memcpy(head + sizeof h, entries, sizeof entries);
  const size_t table_end = sizeof h + sizeof entries;
  // Covers the header and the section table together; parse() computes it over the same bytes.
  const uint32_t head_crc = tessary::base::crc32c(std::span<const uint8_t>(head, table_end));
  std::memcpy(head + table_end, &head_crc, 4);
  // Sections start at kHeaderBytes, so header, table and checksum together must fit below that
  // offset.
  out.put(0, std::span<const uint8_t>(head, sizeof head));
  out.finish();
}

namespace {

struct ImageSink {
  std::vector<uint8_t> bytes;
  // Filling with zeros also sets the padding between sections, which nobody puts.
  void size(size_t total) { bytes.assign(total, 0); }
  void put(size_t offset, std::span<const uint8_t> part) {
    if (!part.empty()) std::memcpy(&bytes[offset], part.data(), part.size());
  }
  void finish() {}
};

// Writes the parts straight into an open file of the right length, small parts that follow
// each other gathered first; the first error stays.
struct FileSink {
  static constexpr size_t kGather = size_t{1} << 20;
  tessary::base::fs::File& file;
  tessary::base::Status status;
  std::vector<uint8_t> gathered;
  uint64_t gathered_at = 0;

  void size(size_t total) {
    // Sets the full length at once, so the gaps that no part covers read as zeros, just as in the
    // image in memory.
    if (status) status = file.truncate(total);
  }
  void put(size_t offset, std::span<const uint8_t> part) {
    if (part.empty()) return;
    // The file offset just behind the gathered bytes.
    const uint64_t end = gathered_at + gathered.size();
    // The padding between sections is zero, as the file is.
    if (!gathered.empty() && offset >= end && offset - end < 8 &&
        gathered.size() + (offset - end) + part.size() <= kGather) {
      // Fills the gap and joins the part to the gathered bytes: with 13 bytes gathered from 64 and
      // a part for 80, three zeros go in between and one write covers both.
      gathered.resize(gathered.size() + (offset - end), 0);
      gathered.insert(gathered.end(), part.begin(), part.end());
      return;
    }
    // The part does not continue the gathered bytes or would overfill them, so those go out first.
    // The header, put last at offset 0, takes this path.
    flush();
    // A large part is written from where it lies, which saves copying it.
    if (part.size() >= kGather / 2) {
      write_at(offset, part);
      return;
    }
    gathered_at = offset;
    gathered.assign(part.begin(), part.end());
  }
  void finish() { flush(); }
  void flush() {
    if (gathered.empty()) return;
    write_at(gathered_at, gathered);
    gathered.clear();
  }
  void write_at(size_t offset, std::span<const uint8_t> part) {
    // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped. Once
    // status holds an error the loop does not start, and later parts are skipped without further
    // calls.
    for (size_t done = 0; status && done < part.size();) {
      const ssize_t n = ::pwrite(file.fd(), part.data() + done, part.size() - done,
                                 static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that takes nothing has set no errno, so it is reported as EIO; trying again
        // could loop forever.
        status = tessary::base::fail(tessary::base::Error::from_errno(n < 0 ? errno : EIO));
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
};

}  // namespace

// Gives the same bytes as write() with the same arguments, since both go through emit().
std::vector<uint8_t> SearchFile::encode(const SearchFileHeader& header,
                                        const query::Bm25Okapi& bm25, const SearchRows& rows) {
  ImageSink image;
  emit(header, bm25, rows, image);
  return std::move(image.bytes);
}

namespace {

// Writes the kept file of `dir` crash-safely, its bytes handed by `emit_into(sink)` straight
// into the temporary file (forced, then renamed over).
template <typename Emit>
tessary::base::Status write_kept(const std::filesystem::path& dir, Emit&& emit_into) {
  const std::filesystem::path path = dir / kSearchFileName;
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  auto context = [&] { return "writing kept search file: " + path.string(); };
  // O_TRUNC empties a temporary file that an interrupted run may have left behind.
  tessary::base::fs::File file = TRY(with_context(
      tessary::base::fs::File::open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0666), context));
  FileSink sink{file, {}, {}, 0};
  emit_into(sink);
  tessary::base::Status written = std::move(sink.status);
  // The bytes are forced to disk before the rename, so that after a crash the final name does not
  // stand for a file whose contents were never stored.
  if (written) written = file.sync();
  if (written) written = file.close();
  if (written) {
    std::error_code ec;
    // Replaces the old file in one step. A process that has the old one mapped keeps its pages,
    // which write_grown() needs when its source is the file being replaced.
    std::filesystem::rename(temporary, path, ec);
    if (ec) written = tessary::base::fail(tessary::base::Error::from_errno(ec.value()));
  }
  // The rename is an entry in the directory, and syncing the directory makes it last through a
  // crash.
  if (written) written = tessary::base::fs::sync_dir(dir);
  if (!written) {
    std::error_code ec;
    // The result of the removal is ignored so that the caller gets the first error. If only the
    // directory sync failed, the file has already been renamed and there is nothing to remove.
    std::filesystem::remove(temporary, ec);
  }
  return with_context(std::move(written), context);
}

}  // namespace

tessary::base::Status SearchFile::write(const std::filesystem::path& dir,
                                        const SearchFileHeader& header,
                                        const query::Bm25Okapi& bm25, const SearchRows& rows) {
  return write_kept(dir, [&](FileSink& sink) { emit(header, bm25, rows, sink); });
}

std::vector<uint8_t> SearchFile::encode_grown(const SearchFileHeader& header, const SearchFile& old,
                                              const query::Bm25Okapi::Growth& growth,
                                              const SearchRows& added) {
  ImageSink image;
  emit_grown(header, old, growth, added, image);
  return std::move(image.bytes);
}

tessary::base::Status SearchFile::write_grown(const std::filesystem::path& dir,
                                              const SearchFileHeader& header, const SearchFile& old,
                                              const query::Bm25Okapi::Growth& growth,
                                              const SearchRows& added) {
  return write_kept(dir, [&](FileSink& sink) { emit_grown(header, old, growth, added, sink); });
}

void SearchFile::release_pages(std::span<const uint8_t> bytes) const {
  // An image in memory has no mapping and nothing to give back.
  if (mapping_ == nullptr || bytes.empty()) return;
  const auto base = reinterpret_cast<uintptr_t>(data_);
  const auto begin = reinterpret_cast<uintptr_t>(bytes.data());
  const uintptr_t end = begin + bytes.size();
  if (begin < base || end > base + size_) return;
  // Whole pages inside the bytes only: those around them may hold what is still in use.
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Rounds the start up and the end down to whole pages. With pages of 4096, bytes 5000 to 13000
  // release 8192 to 12288; a range inside one page releases nothing.
  const uintptr_t from = (begin + page - 1) / page * page, to = end / page * page;
  // The mapping is read-only and backed by the file, so a released page is read in again when next
  // touched. The views stay valid.
  if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

SearchFile::~SearchFile() {
  if (mapping_ != nullptr) munmap(mapping_, size_);
}

tessary::base::Result<std::shared_ptr<SearchFile>> SearchFile::open(
    const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kSearchFileName;
  auto context = [&] { return "opening kept search file: " + path.string(); };
  tessary::base::fs::File file =
      TRY(with_context(tessary::base::fs::File::open(path, O_RDONLY), context));
  const uint64_t size = TRY(with_context(file.size(), context));
  // parse() reads the header, the section table and their checksum without asking the size, so
  // this test must come first.
  if (size < kHeaderBytes) return tessary::base::fail(damaged("too short"));
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
  if (p == MAP_FAILED)
    return tessary::base::fail(tessary::base::Error::from_errno(errno).context(context()));
  // Owns the mapping from here on, so when parse() fails the destructor unmaps it. The mapping
  // does not need the file descriptor to stay open.
  std::shared_ptr<SearchFile> out(new SearchFile);
  out->mapping_ = p;
  out->data_ = static_cast<const uint8_t*>(p);
  out->size_ = size;
  return parse(std::move(out));
}

tessary::base::Result<std::shared_ptr<SearchFile>> SearchFile::from_image(
    std::vector<uint8_t> image) {
  std::shared_ptr<SearchFile> out(new SearchFile);
  out->image_ = std::move(image);
  // Taken from the member after the move, because the views must point into the buffer this object
  // keeps.
  out->data_ = out->image_.data();
  out->size_ = out->image_.size();
  if (out->size_ < kHeaderBytes) return tessary::base::fail(damaged("too short"));
  auto parsed = TRY(parse(std::move(out)));
  // Bytes this process made itself: nothing to check.
  for (size_t i = 0; i < parsed->chunk_crcs_.size(); ++i) parsed->checked_[i].store(1);
  return parsed;
}

// Checks what can be checked without reading the sections' contents: the header, the checksum
// table and the shape of each section. The caller has made sure of kHeaderBytes bytes. Damage
// inside a section shows later, when a verify function reaches its chunk.
tessary::base::Result<std::shared_ptr<SearchFile>> SearchFile::parse(
    std::shared_ptr<SearchFile> f) {
  const uint8_t* d = f->data_;
  FileHeader h;
  std::memcpy(&h, d, sizeof h);
  // Magic and version come before the header checksum, so a file of another version is named as
  // such and not called damaged, even if its header has another layout.
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) {
    return tessary::base::fail(damaged("not a kept search file"));
  }
  if (h.version != kSearchFileVersion) {
    return tessary::base::fail(tessary::base::Error("kept search file has version " +
                                                    std::to_string(h.version) + ", expected " +
                                                    std::to_string(kSearchFileVersion)));
  }
  if (h.section_count != kSectionCount) return tessary::base::fail(damaged("section count"));
  SectionEntry entries[kSectionCount];
  std::memcpy(entries, d + sizeof h, sizeof entries);
  const size_t table_end = sizeof h + sizeof entries;
  uint32_t head_crc;
  std::memcpy(&head_crc, d + table_end, 4);
  if (tessary::base::crc32c(std::span<const uint8_t>(d, table_end)) != head_crc) {
    return tessary::base::fail(damaged("header checksum"));
  }
  SearchFileHeader& out = f->header_;
  out.position.end = h.log_end;
  out.position.last_frame = h.last_frame;
  out.position.last_lsn = h.last_lsn;
  out.position.last_checksum = h.last_checksum;
  out.position.has_frame = (h.flags & kHasFrame) != 0;
  out.position.snapshot.present = (h.flags & kHasSnapshot) != 0;
  out.position.snapshot.device = h.snapshot_device;
  out.position.snapshot.inode = h.snapshot_inode;
  out.position.snapshot_size = h.snapshot_size;
  out.position.log_mtime_ns = h.log_mtime_ns;
  out.position.snapshot_mtime_ns = h.snapshot_mtime_ns;
  out.stats = {h.media, h.ideas, h.spoken, h.written, h.entities, h.mentions, h.works, h.notices};
  out.orphan_ideas = h.orphan_ideas;

  const uint64_t crc_offset = h.chunk_table_offset, n_chunks = h.chunk_count;
  // Dividing the space left, not multiplying the count, keeps a huge chunk_count from overflowing
  // past the test.
  if (crc_offset > f->size_ || n_chunks > (f->size_ - crc_offset) / 4) {
    return tessary::base::fail(damaged("chunk table"));
  }
  f->chunk_crcs_ = {reinterpret_cast<const uint32_t*>(d + crc_offset), n_chunks};
  if (tessary::base::crc32c(std::span<const uint8_t>(d + crc_offset, 4 * n_chunks)) !=
      h.chunk_table_crc) {
    return tessary::base::fail(damaged("chunk table checksum"));
  }
  f->sections_.resize(kSectionCount);
  uint64_t chunk = 0;
  for (size_t s = 0; s < kSectionCount; ++s) {
    Section& sec = f->sections_[s];
    sec.offset = entries[s].offset;
    sec.length = entries[s].length;
    // The length is compared with the space left before the checksum table; offset plus length
    // could wrap around and pass. The offset is tested first, so the subtraction cannot go below
    // zero.
    if (sec.offset % 8 != 0 || sec.offset > crc_offset || sec.length > crc_offset - sec.offset) {
      return tessary::base::fail(damaged("section table"));
    }
    // Sections share one checksum table, each owning the entries from first_chunk on. The order
    // must be the one lay_out() wrote.
    sec.first_chunk = chunk;
    chunk += chunks_of(sec.length);
  }
  if (chunk != n_chunks) return tessary::base::fail(damaged("chunk count"));
  // The flags start at zero, meaning not yet checked. They are atomic because the const verify
  // functions set them.
  f->checked_ = std::make_unique<std::atomic<uint8_t>[]>(n_chunks);

  // Every section whole elements long, and of the length its extent fixes: one entry per
  // term, per term and one more, per posting, block, champion or document, each counted by
  // the first section of its extent.
  Views& v = f->v_;
  bool ok = true;
  // Both arrays are indexed by Extent: the first section of an extent sets the count, and the
  // later ones must match it.
  size_t count[7] = {};
  bool counted[7] = {};
  for_each_column(section_table<ConstSpan>(), [&](auto i, const auto& column) {
    auto& view = v.*column.member;
    using T = typename std::remove_cvref_t<decltype(view)>::element_type;
    const Section& sec = f->sections_[i];
    ok &= sec.length % sizeof(T) == 0;
    // The view is set even if the length did not divide evenly; nothing reads through it before ok
    // is tested below.
    view = {reinterpret_cast<const T*>(d + sec.offset),
            static_cast<size_t>(sec.length / sizeof(T))};
    const auto e = static_cast<size_t>(column.extent);
    if (column.extent == query::Extent::kFree) return;
    if (column.extent == query::Extent::kTermBounds) {
      // Bounds have one entry more than there are terms, so that term t ends where t + 1 begins.
      // The count of terms must be known by now, so a section counted by term has to stand before
      // the first bounds in the table.
      ok &= view.size() == count[static_cast<size_t>(query::Extent::kTerms)] + 1;
    } else if (!counted[e]) {
      counted[e] = true;
      count[e] = view.size();
    } else {
      ok &= view.size() == count[e];
    }
  });
  // Positions: none, or a run for each term that ends where the next begins.
  ok &= v.position_offsets.empty() ? v.positions.empty()
                                   : v.position_offsets.size() == v.term_ends.size() + 1;
  // Word lists: an end and an owner for each entry.
  ok &= v.speaker_word_ends.size() == v.speaker_word_owners.size() &&
        v.title_word_ends.size() == v.title_word_owners.size() &&
        v.stem_ends.size() == v.stem_owners.size();
  if (!ok) return tessary::base::fail(damaged("shape"));
  // The counts are shown as they stand (`tessary stats`), so a header that claims more than a
  // file of this length can hold is damage too: every idea and media item takes some of its
  // bytes, and spoken and written ideas are ideas.
  const store::Stats& st = out.stats;
  if (st.ideas > f->size_ || st.media > f->size_ || st.spoken > st.ideas || st.written > st.ideas) {
    return tessary::base::fail(damaged("counts"));
  }
  v.avgdl = h.avgdl;
  v.k1 = h.k1;
  v.b = h.b;
  v.idf_floor = h.idf_floor;
  v.bounds_avgdl = h.bounds_avgdl;
  v.contributions_positive = (h.flags & kContributionsPositive) != 0;
  return f;
}

// Checks the bytes from begin to end, counted within the section, by the checksums of all chunks
// they touch. Each chunk is computed once and then remembered, so repeated lookups cost little.
bool SearchFile::verify_range(size_t section, uint64_t begin, uint64_t end) const {
  const Section& s = sections_[section];
  // Callers pass ranges computed from file contents, so one that is reversed or too long is
  // answered with false and not read.
  if (begin > end || end > s.length) return false;
  // Returns before end - 1 is formed, which would wrap around for an empty range at 0.
  if (begin == end) return true;
  // The last chunk is that of byte end - 1: a range that ends at exactly kChunk stays within chunk
  // 0, and one byte more brings in chunk 1.
  for (uint64_t c = begin / kChunk; c <= (end - 1) / kChunk; ++c) {
    std::atomic<uint8_t>& seen = checked_[s.first_chunk + c];
    // Two threads may both find the flag unset and check the same chunk; they reach the same
    // answer, so no lock is needed.
    if (seen.load(std::memory_order_acquire) != 0) continue;
    const uint64_t a = c * kChunk;
    // The section's last chunk is cut to its length, as it was when written.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, s.length - a));
    if (tessary::base::crc32c(std::span<const uint8_t>(data_ + s.offset + a, n)) !=
        chunk_crcs_[s.first_chunk + c]) {
      // The flag stays unset, so a damaged chunk fails again on the next request.
      return false;
    }
    seen.store(1, std::memory_order_release);
  }
  return true;
}

// Takes a range of elements, not bytes, of one column: elements 2 to 5 of a uint32_t column are
// bytes 8 to 20 of its section.
template <typename Member>
bool SearchFile::verify_elements(Member member, uint64_t begin, uint64_t end) const {
  using T = typename std::remove_cvref_t<decltype(v_.*member)>::element_type;
  return verify_range(section_of(member), begin * sizeof(T), end * sizeof(T));
}

bool SearchFile::verify_all() const {
  for (size_t s = 0; s < kSectionCount; ++s) {
    if (!verify_range(s, 0, sections_[s].length)) return false;
    // Gives each section's pages back once checked, so that checking a large file does not keep
    // all of it in memory.
    release_pages({data_ + sections_[s].offset, sections_[s].length});
  }
  return true;
}

// Makes the columns a query reads for these terms usable without further tests. Per-term entries
// come first, then the slices they name, and last the document numbers. One bad term fails the
// whole call.
bool SearchFile::verify_terms(std::span<const uint32_t> term_ids) const {
  using query::QueryRead;
  const Views& c = v_;
  for (const uint32_t t : term_ids) {
    if (t >= c.term_ends.size()) return false;
    bool ok = true;
    // The term's own entries first: they give the slices of the rest.
    for_each_column(section_table<ConstSpan>(), [&](auto i, const auto& column) {
      if (column.read != QueryRead::kTermSlice) return;
      // A bounds column is read at t and t + 1, so both entries must be checked; other per-term
      // columns need one.
      const uint64_t n = column.extent == query::Extent::kTermBounds ? 2 : 1;
      using T = typename std::remove_cvref_t<decltype(c.*column.member)>::element_type;
      ok = ok && verify_range(i, t * sizeof(T), (t + n) * sizeof(T));
    });
    if (!ok) return false;
    const uint64_t p0 = c.offsets[t], p1 = c.offsets[t + 1];
    const uint64_t b0 = c.block_offsets[t], b1 = c.block_offsets[t + 1];
    const uint64_t c0 = c.champ_offsets[t], c1 = c.champ_offsets[t + 1];
    // Matching checksums do not prove that bounds fit their columns, so order and upper end are
    // tested before they become ranges.
    if (p0 > p1 || p1 > c.post_docs.size() || b0 > b1 || b1 > c.block_max.size() || c0 > c1 ||
        c1 > c.champ_docs.size()) {
      return false;
    }
    for_each_column(section_table<ConstSpan>(), [&](auto i, const auto& column) {
      uint64_t begin = 0, end = 0;
      switch (column.read) {
        case QueryRead::kPostings:
          begin = p0, end = p1;
          break;
        case QueryRead::kBlocks:
          begin = b0, end = b1;
          break;
        case QueryRead::kChampions:
          begin = c0, end = c1;
          break;
        default:
          // Columns that are not read by slices of postings, blocks or champions need nothing
          // here.
          return;
      }
      using T = typename std::remove_cvref_t<decltype(c.*column.member)>::element_type;
      ok = ok && verify_range(i, begin * sizeof(T), end * sizeof(T));
    });
    if (!ok) return false;
    // Documents the postings name must lie within the corpus (the scorer indexes by them).
    for (uint64_t p = p0; p < p1; ++p) {
      if (c.post_docs[p] >= c.doc_lengths.size()) return false;
    }
  }
  return true;
}

// Returns nullopt both for an index past the end and for damaged bytes. The record is verified
// before its offset and lengths are used, and the texts before they are viewed.
std::optional<KeptIdea> SearchFile::idea(size_t i) const {
  if (i >= idea_count()) return std::nullopt;
  if (!verify_elements(&Views::idea_records, i, i + 1)) return std::nullopt;
  const IdeaRecord& r = v_.idea_records[i];
  uint64_t offset = r.text_offset;
  // Added up in 64 bits, since several 32-bit lengths may exceed 32 bits together.
  uint64_t total = 0;
  for (const uint32_t n : r.lengths) total += n;
  if (!verify_elements(&Views::idea_texts, offset, offset + total)) return std::nullopt;
  std::string_view texts[kIdeaTextCount];
  for (size_t p = 0; p < kIdeaTextCount; ++p) {
    texts[p] = std::string_view(v_.idea_texts.data() + offset, r.lengths[p]);
    offset += r.lengths[p];
  }
  KeptIdea idea;
  idea.node = store::NodeId(r.node);
  idea.t_start = r.t_start;
  idea.id = texts[kId];
  idea.media_id = texts[kMediaId];
  idea.statement = texts[kStatement];
  idea.quote = texts[kQuote];
  idea.source = texts[kSource];
  if (r.flags & kHasSpeaker) idea.speaker = texts[kSpeaker];
  return idea;
}

// Reads without a test of its own: i must be below the idea count and the idea_nodes section
// already verified.
store::NodeId SearchFile::idea_node(size_t i) const {
  return store::NodeId(v_.idea_nodes[i]);
}

// Reads record and texts as they stand. checked_media() makes the needed tests before it calls
// this; other callers must have verified both media sections.
KeptMedia SearchFile::media_at(size_t i) const {
  const MediaRecord& r = v_.media_records[i];
  std::string_view texts[kMediaTextCount];
  uint64_t at = r.text_offset;
  for (size_t t = 0; t < kMediaTextCount; ++t) {
    texts[t] = std::string_view(v_.media_texts.data() + at, r.lengths[t]);
    at += r.lengths[t];
  }
  KeptMedia m;
  m.key = texts[kKey];
  m.url = texts[kUrl];
  if (r.has_language != 0) m.native_language = texts[kLanguage];
  m.title = texts[kTitle];
  m.date = texts[kDate];
  m.work = texts[kWork];
  m.kind = static_cast<core::MediaKind>(r.kind);
  return m;
}

std::optional<KeptMedia> SearchFile::checked_media(size_t i) const {
  if (i >= media_count() || !verify_elements(&Views::media_records, i, i + 1)) return std::nullopt;
  const MediaRecord& r = v_.media_records[i];
  const uint64_t offset = r.text_offset;
  uint64_t total = 0;
  for (const uint32_t n : r.lengths) total += n;
  const uint64_t texts = v_.media_texts.size();
  // Compared with the space left, so that a huge offset cannot wrap around. The kind is tested
  // because media_at() casts the number straight to the enum, where Structure3d is taken as the
  // largest value.
  if (offset > texts || total > texts - offset ||
      r.kind > static_cast<uint8_t>(core::MediaKind::Structure3d) ||
      !verify_elements(&Views::media_texts, offset, offset + total)) {
    return std::nullopt;
  }
  return media_at(i);
}

// Binary search for the first key not below the one asked for; the items must be in ascending key
// order. damaged is set on a failed check and never cleared, so the caller starts it at false and
// can tell damage from a key that is not there.
std::optional<KeptMedia> SearchFile::media(std::string_view key, bool& damaged) const {
  size_t lo = 0, hi = media_count();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const std::optional<KeptMedia> m = checked_media(mid);
    if (!m) {
      damaged = true;
      return std::nullopt;
    }
    if (m->key < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == media_count()) return std::nullopt;
  // The search ends between items, so the one at lo is read once more and compared for equality.
  std::optional<KeptMedia> m = checked_media(lo);
  if (!m) damaged = true;
  if (!m || m->key != key) return std::nullopt;
  return m;
}

std::optional<std::string_view> SearchFile::checked_term(uint32_t id) const {
  const Views& c = v_;
  if (id >= c.term_ends.size()) return std::nullopt;
  // A term begins where the one before it ends, so two entries are needed: term 5 uses ends 4 and
  // 5, bytes 32 to 48. Term 0 begins at 0 and needs its own end alone.
  const uint64_t from = id == 0 ? 0 : 8ull * (id - 1);
  if (!verify_range(section_of(&Views::term_ends), from, 8ull * id + 8)) return std::nullopt;
  const uint64_t begin = id == 0 ? 0 : c.term_ends[id - 1], end = c.term_ends[id];
  if (begin > end || end > c.term_arena.size() ||
      !verify_elements(&Views::term_arena, begin, end)) {
    return std::nullopt;
  }
  return std::string_view(c.term_arena.data() + begin, end - begin);
}

// term_order holds term ids sorted by their text, so the search runs over places in that order and
// returns the id found there, not the place. kNotFound with damaged unset means that the term is
// not in the file.
uint32_t SearchFile::find_term(std::string_view term, bool& damaged) const {
  // The same probes as the scorer's own lookup, each checked.
  const Views& c = v_;
  size_t lo = 0, hi = c.term_order.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    std::optional<std::string_view> text;
    // The id is verified before it is used, and checked_term() tests that it lies within the
    // terms.
    if (verify_elements(&Views::term_order, mid, mid + 1)) text = checked_term(c.term_order[mid]);
    if (!text) {
      damaged = true;
      return query::TermTable::kNotFound;
    }
    if (*text < term) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // Every term sorts before the one asked for, and term_order has no entry at lo to read.
  if (lo == c.term_order.size()) return query::TermTable::kNotFound;
  if (!verify_elements(&Views::term_order, lo, lo + 1)) {
    damaged = true;
    return query::TermTable::kNotFound;
  }
  const std::optional<std::string_view> text = checked_term(c.term_order[lo]);
  if (!text) damaged = true;
  if (!text || *text != term) return query::TermTable::kNotFound;
  return c.term_order[lo];
}

// The scorer works on views into this file's bytes, so self must be this same file; it is handed
// on to keep the bytes alive while the scorer uses them.
query::Bm25Okapi SearchFile::scorer(std::shared_ptr<const SearchFile> self) const {
  return query::Bm25Okapi::from_columns(v_, std::move(self));
}

// Stores an image that encode() or encode_grown() has already made.
tessary::base::Status SearchFile::write(const std::filesystem::path& dir,
                                        std::span<const uint8_t> image) {
  const std::filesystem::path path = dir / kSearchFileName;
  return with_context(tessary::base::fs::write_file_atomic(path, image),
                      [&] { return "writing kept search file: " + path.string(); });
}

// To be called after verify_terms() for the same terms, whose posting bounds it uses unchecked.
// pattern_docs() needs both.
bool SearchFile::verify_positions(std::span<const uint32_t> term_ids) const {
  const Views& c = v_;
  // The file was written without positions, so phrases cannot be looked up in it.
  if (c.position_offsets.empty()) return false;
  for (const uint32_t t : term_ids) {
    if (t >= c.term_ends.size() || !verify_elements(&Views::position_offsets, t, t + 2)) {
      return false;
    }
    const uint64_t p0 = c.offsets[t], p1 = c.offsets[t + 1];  // checked by verify_terms()
    const uint64_t q0 = c.position_offsets[t], q1 = c.position_offsets[t + 1];
    if (p1 > c.post_tfs.size() || q0 > q1 || q1 > c.positions.size() ||
        !verify_elements(&Views::post_tfs, p0, p1) || !verify_elements(&Views::positions, q0, q1)) {
      return false;
    }
    // pattern_docs() moves through a term's positions by adding up its frequencies, so their sum
    // must be exactly the length of the run. Frequencies 2, 1 and 3 need six positions; with fewer
    // it would read into the next term's.
    uint64_t total = 0;
    for (uint64_t p = p0; p < p1; ++p) total += c.post_tfs[p];
    if (total != q1 - q0) return false;
  }
  return true;
}

// Verifies the whole column once, since filters may ask for any document. nullopt means damage; an
// intact file without ideas gives an empty span.
std::optional<std::span<const uint32_t>> SearchFile::doc_media() const {
  if (!verify_range(section_of(&Views::doc_media), 0, v_.doc_media.size_bytes())) return {};
  return v_.doc_media;
}

std::optional<std::span<const uint32_t>> SearchFile::doc_speaker() const {
  if (!verify_range(section_of(&Views::doc_speaker), 0, v_.doc_speaker.size_bytes())) return {};
  return v_.doc_speaker;
}

// Finds the owners of one text in a word list: speaker numbers, media indexes or term ids,
// depending on the list. The text must match the stored form, meaning a tokenized word or, for
// stems, the name, separator and stem that derive() joins.
std::vector<uint32_t> SearchFile::owners_of(WordList list, std::string_view text,
                                            bool& damaged) const {
  using Rows = RowArrays<ConstSpan>;
  using Texts = std::span<const char> Rows::*;
  using Ends = std::span<const uint64_t> Rows::*;
  using Owners = std::span<const uint32_t> Rows::*;
  // Speaker words are the default; the branches below swap all three members together, since
  // texts, ends and owners are parallel.
  Texts texts_m = &Views::speaker_word_texts;
  Ends ends_m = &Views::speaker_word_ends;
  Owners owners_m = &Views::speaker_word_owners;
  if (list == WordList::kTitleWords) {
    texts_m = &Views::title_word_texts, ends_m = &Views::title_word_ends,
    owners_m = &Views::title_word_owners;
  } else if (list == WordList::kStems) {
    texts_m = &Views::stem_texts, ends_m = &Views::stem_ends, owners_m = &Views::stem_owners;
  }
  const std::span<const char> texts = v_.*texts_m;
  const std::span<const uint64_t> ends = v_.*ends_m;
  const std::span<const uint32_t> owners = v_.*owners_m;
  const size_t texts_s = section_of(texts_m), ends_s = section_of(ends_m),
               owners_s = section_of(owners_m);
  // Entry i's text, checked; nullopt when damaged.
  auto entry = [&](size_t i) -> std::optional<std::string_view> {
    // Entry 3 needs ends 2 and 3, bytes 16 to 32; entry 0 needs its own end alone.
    if (!verify_range(ends_s, 8 * (i == 0 ? 0 : i - 1), 8 * (i + 1))) return std::nullopt;
    const uint64_t begin = i == 0 ? 0 : ends[i - 1], end = ends[i];
    if (begin > end || end > texts.size() || !verify_range(texts_s, begin, end)) {
      return std::nullopt;
    }
    return std::string_view(texts.data() + begin, end - begin);
  };
  size_t lo = 0, hi = ends.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const std::optional<std::string_view> t = entry(mid);
    if (!t) {
      damaged = true;
      return {};
    }
    if (*t < text) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  std::vector<uint32_t> out;
  // Equal texts stand side by side from lo on, one per owner, so the loop gathers until the text
  // changes. The list was sorted by text and owner without duplicates, so the owners come out
  // ascending and distinct.
  for (size_t i = lo; i < ends.size(); ++i) {
    const std::optional<std::string_view> t = entry(i);
    if (!t || !verify_range(owners_s, 4 * i, 4 * i + 4)) {
      // Damage discards the owners gathered so far, so the caller never gets a partial list.
      damaged = true;
      return {};
    }
    if (*t != text) break;
    out.push_back(owners[i]);
  }
  return out;
}

// Splits the names that derive() wrote, each ended by a line feed: "en\nfr\n" gives en and fr, and
// the empty rest after the last one ends the loop.
std::vector<std::string> SearchFile::stemmers(bool& damaged) const {
  const std::span<const char> names = v_.stemmers;
  if (!verify_range(section_of(&Views::stemmers), 0, names.size())) {
    damaged = true;
    return {};
  }
  std::vector<std::string> out;
  std::string_view rest(names.data(), names.size());
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    out.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return out;
}

}  // namespace tessary::search
