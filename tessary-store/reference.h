#pragma once
// Formatted references: a work, a media item or an idea (its work or media item, plus the
// moment or page it is grounded at) as one line of text in a citation style, ending in its
// link (the DOI's resolver address, the item's address, or the address that opens the
// idea's moment). Every style is one row of kStyles: how names are written and joined and a
// template of the entry. Pure formatting over what the store holds; never fails.
//
// Templates: "%name%" is a piece of the reference (authors, year, title, medium, container,
// volume, issue, pages, doi, link, and an idea's time or page); "{...}" is a group, written only
// when a piece inside it is not empty. So "{(%year%). }" writes "(2017). " for a dated work and
// nothing for an undated one.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessary-store/bib_records.h"
#include "tessary-store/tessary_store.h"

namespace tessary::store {

enum class NameForm {
  FamilyInitials,  // "Oduya, T."
  InitialsFamily,  // "T. Oduya"
};

struct ReferenceStyle {
  std::string_view name;
  std::string_view description;
  NameForm names;
  std::string_view two_join;   // between the names of two authors
  std::string_view last_join;  // before the last of three or more
  size_t et_al_after;          // more authors than this: the first this many, then "et al."
  std::string_view tmpl;
};

// The styles; the first is the default.
extern const std::vector<ReferenceStyle> kStyles;

// The style of this name (letter case ignored), or nothing.
const ReferenceStyle* find_style(std::string_view name);

// The pieces of a reference by name; a missing piece is empty.
using ReferencePieces = std::map<std::string, std::string>;

// The template filled in with the pieces.
std::string render_reference(std::string_view tmpl, const ReferencePieces& pieces);

// The names in a style's form, joined by its rules.
std::string format_names(const std::vector<PersonName>& names, const ReferenceStyle& style);

ReferencePieces work_pieces(const Work& work, const ReferenceStyle& style);

std::string format_reference(const Work& work, const ReferenceStyle& style);

// The reference of whatever `key` names in the store: a work (id, cite key or DOI), a media
// item (its work's reference when it presents one, else the item's own), or an idea (that
// of its media item, with the moment or page and the link that opens it). Nothing when the
// key names none of them.
std::optional<std::string> reference_of_key(const TessaryStore& store, std::string_view key,
                                            const ReferenceStyle& style);

}  // namespace tessary::store
