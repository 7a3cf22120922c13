#pragma once
// The schema of the researcher's own records beside the talks' ideas: notes, tags and
// corrections (see NoteRow in tessary_store.h), and the checks their input passes before
// anything is written.

#include <string>
#include <string_view>

#include "ostrune/value.h"
#include "tessary-base/error.h"
#include "tessary-store/tessary_store.h"

namespace tessary::store {

inline constexpr std::string_view kNoteLabel = "note";
inline constexpr std::string_view kTagLabel = "tag";
inline constexpr std::string_view kAnnotatesLabel = "annotates";    // note -> item
inline constexpr std::string_view kTaggedLabel = "tagged";          // item -> tag
inline constexpr std::string_view kSupersedesLabel = "supersedes";  // new idea -> old idea

// The "source" of a note's row among the rows a search ranks: what marks a hit as the
// researcher's own.
inline constexpr std::string_view kNoteSource = "user_note";

// A note as its node's properties hold it.
NoteRow note_row_of(const ostrune::Props& props);
// The row a note takes among the ideas a search ranks: its text as the statement, no quote
// or speaker, its target's item and moment, and kNoteSource.
IdeaRow note_search_row(const NoteRow& note);

// The key of a note: "n:" and the hash of the target's key and the text, so the same note
// written twice is stored once.
std::string note_key(std::string_view target_key, std::string_view text);

// The key of a tag: its name with white space trimmed and folded as entity names are
// (NFKC, lower case, runs of white space as one space): "Open  Question" is "open question".
std::string tag_key(std::string_view name);

// A tag name as stored: white space trimmed; an error for a blank name or one holding a
// control character (a tab, a line break), which no listing could show.
tessary::base::Result<std::string> checked_tag_name(std::string_view name);
// A note's text: an error when it is blank; kept as typed otherwise.
tessary::base::Status check_note_text(std::string_view text);

}  // namespace tessary::store
