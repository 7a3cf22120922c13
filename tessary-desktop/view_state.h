#pragma once
// Everything the window shows, as plain fields that the scenes read and the key handling
// writes. The model (model.h) adds the store and the search index on top of these fields;
// keeping them apart lets scenes and keys be exercised without building a store.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessary-desktop/bib_file.h"
#include "tessary-ffi/citation_audit.h"
#include "tessary-ffi/version.h"

namespace tessary::desktop {

// One search result as the Search view shows it.
struct Hit {
  std::string speaker;  // empty when the idea has none
  std::string statement;
  std::string citation;             // the store's citation of the idea's moment
  std::string idea_id{};            // the idea's key; empty for hits made outside a store
  bool by_meaning_only = false;     // found by meaning, by no word of the query
  bool machine_transcript = false;  // recognised speech: rough text, findable, not quotable
  bool own_note = false;            // a note of the researcher's own, found beside the ideas
  // Its source's title and moment, and "matched only in the quote" when so.
  std::string source{};
  std::vector<std::string> tags{};  // the researcher's tags on the idea, by name
  // The work's id when the hit is a work of the bibliography (speaker then holds what the
  // work is, statement its title, citation its link); empty for an idea.
  std::string work_id{};

  // The key of what the hit is: its work's id, else its idea's key.
  const std::string& item_key() const { return work_id.empty() ? idea_id : work_id; }

  bool operator==(const Hit&) const = default;
};

// Everything the detail panel shows of one hit, read from the store when the panel opens.
struct HitDetail {
  std::string speaker;
  std::string statement;
  std::string quote;
  std::string media_title;
  std::string media_kind;             // the kind's name ("av", "document", ...)
  std::string media_date;             // the item's upload date, empty when unknown
  std::vector<std::string> entities;  // labels of the entities the idea mentions
  std::string citation;
  bool by_meaning_only = false;
  bool machine_transcript = false;
  std::string work{};  // the work the item presents ("Oduya17 · title"), empty when none
  std::vector<std::string> tags{};   // the researcher's tags on the idea, by name
  std::vector<std::string> notes{};  // the researcher's notes on it, in written order
  // The ideas of the same item just before and after it, as context ("0:05 · statement");
  // empty where there is none.
  std::string before{}, after{};

  bool operator==(const HitDetail&) const = default;
};

// One work of the store's bibliography as the library list shows it.
struct WorkCard {
  std::string id;   // the work's id in the store
  std::string key;  // its cite key (its id when it has none)
  std::string authors;
  std::string year;
  std::string title;
  std::string venue;
  std::string notice;               // "Retraction (2025-03-14)"; empty when the work has no notice
  bool retracted = false;           // the notice quarantines citations of it
  std::string link;                 // the DOI's resolver address, else the work's URL; may be empty
  std::vector<std::string> tags{};  // the researcher's tags on the work, by name

  bool operator==(const WorkCard&) const = default;
};

// Everything the detail panel shows of one work, read from the store when the panel opens.
struct WorkDetail {
  std::string heading;  // cite key, entry type, year
  std::string title;
  std::string authors;
  std::string venue;
  std::string notice;  // the retraction notice in full, empty when none
  bool retracted = false;
  std::string reference;                                    // in the default citation style
  std::vector<std::pair<std::string, std::string>> fields;  // name, plain text
  std::vector<std::string> media;                           // one line each
  std::vector<std::string> ideas;                           // one line each
  std::vector<std::string> tags{};   // the researcher's tags on the work, by name
  std::vector<std::string> notes{};  // the researcher's notes on it, in written order

  bool operator==(const WorkDetail&) const = default;
};

// The box that writes the researcher's own records to the store, opened on the selected hit
// or work: a note on it (Ctrl+N), a new wording of an idea's statement (Ctrl+E) or its tags
// (Ctrl+T). Its text is edited as the query is; Enter saves it, Escape drops it. A save that
// failed keeps the box open with its text, and the status line says why.
struct WriteBox {
  enum class Kind : std::uint8_t { Note, Statement, Tags };
  Kind kind = Kind::Note;
  std::string key;    // of the idea or work written about
  std::string about;  // what the box's heading names: the idea's statement, the work's title
  std::string text;
  std::size_t caret = std::string::npos;  // as ViewState::caret is in the query
  // The tags the item had when the box opened (Tags): those taken out of the text are removed.
  std::vector<std::string> tags_before;
  bool saving = false;  // the write is under way; keys wait for it

  bool operator==(const WriteBox&) const = default;
};

inline constexpr std::string_view kVersion = ffi::kFfiVersion;
inline constexpr std::string_view kInitialStatus =
    "Type a question + Enter \u00b7 Tab cycles 5 native views \u00b7 Up/Down adjusts view";
inline constexpr std::string_view kInitialPlate = "rram-40nm-landauer";
inline constexpr std::string_view kProbeBib =
    "@article{clean1, doi={10.1126/science.1225829}}\n"
    "@article{retracted1, doi={10.1000/retracted-canary}}";

// The five views, in tab order.
enum class View : std::uint8_t { Search = 0, Picks = 1, Plates = 2, Verify = 3, Devices = 4 };
inline constexpr std::uint8_t kViewCount = 5;

struct ViewState {
  std::string banner;     // second header line
  std::string query;      // typed in the Search view
  std::vector<Hit> hits;  // every hit of the last query, best first
  std::string status{kInitialStatus};
  std::string plate_id{kInitialPlate};
  std::string probe_bib{kProbeBib};  // the bibliography the Verify view audits
  nlohmann::json picks;              // the picks document
  nlohmann::json audit;              // the audit document of probe_bib
  // The user's BibTeX file (--bib) whose text probe_bib then holds; empty for the built-in
  // probe. Its entry keys per DOI, its entry count and the outcome of the last reload.
  std::string bib_path;
  DoiEntries bib_entries;
  std::size_t bib_entry_count = 0;
  std::string bib_note;
  // The notice a store keeps on the work with a DOI; empty while no store with notices is
  // read. The audit quarantines a DOI whose stored notice retracts it.
  std::function<std::optional<ffi::StoredNotice>(std::string_view doi)> stored_notice;
  std::size_t selected_pick = 0;  // within the picks list
  std::uint32_t plate_t = 500;    // per mille, 0..1000 in steps of 100
  bool why_open = false;          // the selected pick shows its evidence
  bool neutral_thumbs = true;     // mid-frame thumbnails; false: publisher thumbnails
  std::uint8_t tab = 0;           // current view, 0..4

  // Query editing: the caret as a byte offset into query, always on a character boundary;
  // npos (and anything past the end) means after the last character, where typing appends.
  std::size_t caret = std::string::npos;

  // Browsing the hits: the selected hit (none until Up/Down or a click picks one), the first
  // card shown, and the detail panel of the selected hit with its first shown line.
  std::optional<std::size_t> selected_hit;
  std::size_t hit_scroll = 0;
  bool detail_open = false;
  std::optional<HitDetail> detail;  // of the selected hit while detail_open
  std::size_t detail_scroll = 0;

  // The evidence panel of the selected pick: every piece of "Why?" evidence, whole; the
  // selected piece (what open and copy act on) and the first shown line.
  bool evidence_open = false;
  std::size_t selected_evidence = 0;
  std::size_t evidence_scroll = 0;

  // The library: in the Search view, the works of the store's bibliography in place of the
  // hits (F4), each with its retraction status; the selected work, the first card shown, and
  // the detail panel of the selected work with its first shown line. library_note says what
  // the list is waiting for while the store is read.
  bool library_open = false;
  std::vector<WorkCard> works;
  std::size_t selected_work = 0;
  std::size_t work_scroll = 0;
  std::optional<WorkDetail> work_detail;  // of the selected work, while its panel is open
  std::size_t work_detail_scroll = 0;
  std::string library_note;
  std::string library_message;  // the status line's news while the library is open ("copied")

  // The write-back box while it is open, and the status line's news of the last write
  // ("note saved"), which lasts until the next key.
  std::optional<WriteBox> box;
  std::string write_message;
  // Whether the store shown is one on disk that the box may write to (not the seed corpus).
  bool writable = false;

  View view() const { return static_cast<View>(tab); }
  // The caret's byte offset, within 0..query.size().
  std::size_t caret_pos() const { return caret < query.size() ? caret : query.size(); }
  // Moves plate_id to the next plate of the cycle; plate_t is kept.
  void cycle_plate();
  // Audits `text`, read from the BibTeX file `path`, in place of the probe.
  void use_bibliography(std::string path, std::string text);
  // Audits probe_bib again: against stored_notice when set, each DOI of the user's file
  // naming the first entry that cites it.
  void audit_bibliography();
};

// The hit cards one page of the Search view shows.
inline constexpr std::size_t kCardsPerPage = 6;

// The plate after `plate_id` in the fixed cycle; any id outside the cycle goes to its start.
std::string next_plate_id(std::string_view plate_id);

}  // namespace tessary::desktop
