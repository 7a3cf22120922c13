// The keys of the write-back box: Ctrl+N opens it for a note on the selected hit's idea (or
// the selected work while the library is open), Ctrl+E with the idea's statement to correct,
// Ctrl+T with the item's tags. While it is open it takes every key, so that nothing changes
// under it: Enter saves, Escape drops it, the query's editing keys edit its text, Ctrl+V
// pastes, and the rest do nothing. While its write is under way every key waits.
#include "tessary-desktop/keys.h"
#include "tessary-desktop/line_edit.h"

namespace tessary::desktop {
namespace {

// What Ctrl+N, Ctrl+E and Ctrl+T say when the store shown cannot be written.
constexpr std::string_view kNotWritable =
    "Nothing to write to: the window shows the built-in seed corpus \u00b7 start it on a store "
    "directory to keep notes, corrections and tags";

// What they say on a note of the researcher's own, found by the search.
constexpr std::string_view kOnANote =
    "A note of your own takes no note, correction or tag \u00b7 select what it is about";

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// Opens the box of `kind` on the selected work (library) or hit; nothing when there is none
// or the kind does not apply to it.
Effect open_box(ViewState& state, WriteBox::Kind kind) {
  WriteBox box;
  box.kind = kind;
  if (state.library_open) {
    if (kind == WriteBox::Kind::Statement || state.selected_work >= state.works.size()) {
      return Effect::None;
    }
    const WorkCard& work = state.works[state.selected_work];
    box.key = work.id;
    box.about = work.title.empty() ? work.key : work.title;
    box.tags_before = work.tags;
  } else {
    if (!state.selected_hit || *state.selected_hit >= state.hits.size()) return Effect::None;
    const Hit& hit = state.hits[*state.selected_hit];
    if (hit.own_note) {
      state.write_message = std::string(kOnANote);
      return Effect::Redraw;
    }
    // A work found by the search takes notes and tags; only an idea has a statement.
    if (hit.item_key().empty() || (kind == WriteBox::Kind::Statement && hit.idea_id.empty())) {
      return Effect::None;
    }
    box.key = hit.item_key();
    box.about = hit.statement;
    box.tags_before = hit.tags;
    if (kind == WriteBox::Kind::Statement) box.text = hit.statement;
  }
  if (!state.writable) {
    state.write_message = std::string(kNotWritable);
    return Effect::Redraw;
  }
  if (kind == WriteBox::Kind::Tags) box.text = joined(box.tags_before);
  state.box = std::move(box);
  return Effect::Redraw;
}

// A key while the box is open.
std::optional<Effect> key_in_box(ViewState& state, NamedKey key, bool ctrl) {
  WriteBox& box = *state.box;
  if (box.saving) return Effect::None;
  if (std::optional<LineKey> edit = line_key(key, ctrl)) {
    LineEdit{box.text, box.caret}.apply(*edit);
    return Effect::Redraw;
  }
  switch (key) {
    case NamedKey::Enter:
      box.saving = true;
      return Effect::SaveBox;
    case NamedKey::Escape:
      state.box.reset();
      return Effect::Redraw;
    case NamedKey::V:
      return ctrl ? std::optional<Effect>(Effect::Paste) : std::nullopt;
    case NamedKey::Space:
    case NamedKey::C:
    case NamedKey::O:
    case NamedKey::N:
    case NamedKey::E:
    case NamedKey::T:
    case NamedKey::Other:
      // Letters type (with Ctrl they do nothing, as no text comes with them).
      return ctrl ? std::optional<Effect>(Effect::None) : std::nullopt;
    default:
      return Effect::None;
  }
}

}  // namespace

std::optional<Effect> press_box_key(ViewState& state, NamedKey key, bool ctrl) {
  if (state.box) return key_in_box(state, key, ctrl);
  if (!ctrl || state.view() != View::Search) return std::nullopt;
  switch (key) {
    case NamedKey::N:
      return open_box(state, WriteBox::Kind::Note);
    case NamedKey::E:
      return open_box(state, WriteBox::Kind::Statement);
    case NamedKey::T:
      return open_box(state, WriteBox::Kind::Tags);
    default:
      return std::nullopt;
  }
}

}  // namespace tessary::desktop
