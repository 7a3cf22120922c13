#include "tessary-desktop/keys.h"

#include <algorithm>
#include <utility>

#include "tessary-desktop/line_edit.h"
#include "tessary-desktop/scene.h"
#include "tessary-desktop/scene_panels.h"

namespace tessary::desktop {
namespace {

// Lines the detail panel moves per Page Up/Down and per wheel notch; pieces of evidence the
// evidence panel moves per Page Up/Down.
constexpr std::size_t kPanelPage = 10;
constexpr std::size_t kWheelLines = 3;
constexpr long kEvidencePage = 5;

// The plate's time runs from 0 to kPlateEnd per mille, an arrow key or wheel notch moving it
// by kPlateStep.
constexpr std::uint32_t kPlateStep = 100;
constexpr std::uint32_t kPlateEnd = 1000;

// After any edit of the query: the hits on screen no longer answer it, so nothing stays
// selected (Enter runs the new query), and an emptied query clears them.
void query_edited(ViewState& state) {
  state.selected_hit.reset();
  state.detail_open = false;
  state.detail.reset();
  if (state.query.empty() && !state.hits.empty()) {
    state.hits.clear();
    state.hit_scroll = 0;
    state.status = std::string(kInitialStatus);
  }
}

Effect edit_query_line(ViewState& state, LineKey key) {
  if (LineEdit{state.query, state.caret}.apply(key) == LineChange::Text) query_edited(state);
  return Effect::Redraw;
}

// The first card of the last page: pages start at multiples of a page, so that paging never
// shows a hit twice (15 hits page as 1-6, 7-12, 13-15).
std::size_t max_hit_scroll(const ViewState& state) {
  return state.hits.size() > kCardsPerPage ? (state.hits.size() - 1) / kCardsPerPage * kCardsPerPage
                                           : 0;
}

// Scrolls by the least amount that shows the selected card. With 4 cards a page, an offset of 2
// and card 7 selected, the offset becomes 4 and cards 4 to 7 are shown.
void keep_selected_hit_visible(ViewState& state) {
  if (!state.selected_hit) return;
  const std::size_t sel = *state.selected_hit;
  if (sel < state.hit_scroll) state.hit_scroll = sel;
  if (sel >= state.hit_scroll + kCardsPerPage) state.hit_scroll = sel + 1 - kCardsPerPage;
}

// Moves the hit selection by `delta` cards (starting from the first card shown when nothing
// is selected yet).
void move_hit_selection(ViewState& state, long delta) {
  if (state.hits.empty()) return;
  const long last = static_cast<long>(state.hits.size()) - 1;
  // Without a selection delta is ignored: the first Up or Down only selects the top card on
  // screen.
  long sel = state.selected_hit ? static_cast<long>(*state.selected_hit) + delta
                                : static_cast<long>(state.hit_scroll);
  sel = std::clamp(sel, 0L, last);
  state.selected_hit = static_cast<std::size_t>(sel);
  keep_selected_hit_visible(state);
}

// Moves the page and the selection by the same distance, each clamped to its own range. Near an
// end the two can move by different amounts, so the selection is brought back into view last.
void page_hits(ViewState& state, long pages) {
  const long page = static_cast<long>(kCardsPerPage);
  const long top = std::clamp(static_cast<long>(state.hit_scroll) + pages * page, 0L,
                              static_cast<long>(max_hit_scroll(state)));
  state.hit_scroll = static_cast<std::size_t>(top);
  if (state.selected_hit) {
    const long last = static_cast<long>(state.hits.size()) - 1;
    state.selected_hit = static_cast<std::size_t>(
        std::clamp(static_cast<long>(*state.selected_hit) + pages * page, 0L, last));
    keep_selected_hit_visible(state);
  }
}

// The "why_evidence" array of the selected pick, or nullptr.
const nlohmann::json* pick_evidence(const ViewState& state) {
  const nlohmann::json* pick = selected_pick_object(state);
  const nlohmann::json* why = pick == nullptr ? nullptr : json_member(*pick, "why_evidence");
  return why != nullptr && why->is_array() ? why : nullptr;
}

std::size_t evidence_count(const ViewState& state) {
  const nlohmann::json* why = pick_evidence(state);
  return why == nullptr ? 0 : why->size();
}

void move_evidence(ViewState& state, long delta) {
  const std::size_t n = evidence_count(state);
  // With nothing to select, the upper clamp bound n - 1 would be -1, below the lower one.
  if (n == 0) return;
  state.selected_evidence = static_cast<std::size_t>(
      std::clamp(static_cast<long>(state.selected_evidence) + delta, 0L, static_cast<long>(n) - 1));
  if (state.selected_evidence < state.evidence_scroll) {
    state.evidence_scroll = state.selected_evidence;
  }
}

// Holds only the lower bound: 3 moved by -10 gives 0. The sum is signed because an unsigned one
// would wrap to a huge offset.
void scroll_by(std::size_t& scroll, long delta) {
  scroll = static_cast<std::size_t>(std::max(0L, static_cast<long>(scroll) + delta));
}

// Opening and closing both go back to the first piece, so a position from one pick is not carried
// over to another.
void toggle_evidence(ViewState& state) {
  state.evidence_open = !state.evidence_open;
  state.selected_evidence = 0;
  state.evidence_scroll = 0;
}

// Moves the plate's time by `steps` plate steps, within its range.
void step_plate(ViewState& state, long steps) {
  const long t = static_cast<long>(state.plate_t) + steps * static_cast<long>(kPlateStep);
  state.plate_t = static_cast<std::uint32_t>(std::clamp(t, 0L, static_cast<long>(kPlateEnd)));
}

// Selects the hit and opens an empty panel. Returning OpenDetail asks the caller to supply the
// content; an index past the hits changes nothing.
Effect open_hit_detail(ViewState& state, std::size_t index) {
  if (index >= state.hits.size()) return Effect::Redraw;
  state.selected_hit = index;
  keep_selected_hit_visible(state);
  state.detail_open = true;
  // Drops the previous hit's detail so that it is not shown under the new one.
  state.detail.reset();
  state.detail_scroll = 0;
  return Effect::OpenDetail;
}

Effect close_detail(ViewState& state) {
  state.detail_open = false;
  state.detail.reset();
  state.detail_scroll = 0;
  return Effect::Redraw;
}

bool has_selected_hit(const ViewState& state) {
  return state.selected_hit && *state.selected_hit < state.hits.size();
}

// Query editing keys of the Search view.
std::optional<Effect> edit_query(ViewState& state, NamedKey key, bool ctrl) {
  if (key == NamedKey::V && ctrl) return Effect::Paste;
  if (std::optional<LineKey> edit = line_key(key, ctrl)) return edit_query_line(state, *edit);
  return std::nullopt;
}

// The keys of the Search view's open detail panel: it scrolls, and Enter, F3 and Escape
// close it.
std::optional<Effect> detail_key(ViewState& state, NamedKey key) {
  switch (key) {
    case NamedKey::Enter:
    case NamedKey::F3:
    case NamedKey::Escape:
      return close_detail(state);
    case NamedKey::Down:
    case NamedKey::Up:
      scroll_by(state.detail_scroll, key == NamedKey::Down ? 1 : -1);
      return Effect::Redraw;
    case NamedKey::PageDown:
    case NamedKey::PageUp:
      scroll_by(state.detail_scroll,
                (key == NamedKey::PageDown ? 1 : -1) * static_cast<long>(kPanelPage));
      return Effect::Redraw;
    default:
      return std::nullopt;
  }
}

// The Search view: the library while it is open (F4 opens it), copy and open of the selected
// hit, query editing, then the detail panel or the hit list.
std::optional<Effect> search_key(ViewState& state, NamedKey key, bool ctrl) {
  if (key == NamedKey::F4 || state.library_open) {
    if (std::optional<Effect> library = press_library_key(state, key, ctrl)) return library;
  }
  if (ctrl && (key == NamedKey::C || key == NamedKey::O)) {
    // Ctrl+C copies the selected hit's reference with its link. Its citation may still be
    // unread (the model reads them as cards are shown), so a selected hit is enough.
    if (!has_selected_hit(state)) return Effect::None;
    return key == NamedKey::C ? Effect::CopyReference : Effect::OpenAddress;
  }
  if (std::optional<Effect> edit = edit_query(state, key, ctrl)) return edit;
  if (state.detail_open) return detail_key(state, key);
  switch (key) {
    case NamedKey::Enter:
      if (state.selected_hit) return open_hit_detail(state, *state.selected_hit);
      return std::nullopt;
    case NamedKey::F3:
      if (state.hits.empty()) return Effect::Redraw;
      return open_hit_detail(state, state.selected_hit.value_or(state.hit_scroll));
    case NamedKey::Down:
    case NamedKey::Up:
      move_hit_selection(state, key == NamedKey::Down ? 1 : -1);
      return Effect::Redraw;
    case NamedKey::PageDown:
    case NamedKey::PageUp:
      page_hits(state, key == NamedKey::PageDown ? 1 : -1);
      return Effect::Redraw;
    default:
      return std::nullopt;
  }
}

// The Picks view: Space opens the selected pick's "Why?", F2 switches thumbnails, F3 opens
// and closes the evidence panel; arrows move through the evidence while it is open, else
// through the picks.
std::optional<Effect> picks_key(ViewState& state, NamedKey key) {
  switch (key) {
    case NamedKey::Space:
      state.why_open = !state.why_open;
      return Effect::Redraw;
    case NamedKey::F2:
      state.neutral_thumbs = !state.neutral_thumbs;
      return Effect::Redraw;
    case NamedKey::F3:
      toggle_evidence(state);
      return Effect::Redraw;
    default:
      break;
  }
  if (state.evidence_open) {
    switch (key) {
      case NamedKey::Escape:
        toggle_evidence(state);
        return Effect::Redraw;
      case NamedKey::Down:
      case NamedKey::Up:
        move_evidence(state, key == NamedKey::Down ? 1 : -1);
        return Effect::Redraw;
      case NamedKey::PageDown:
      case NamedKey::PageUp:
        move_evidence(state, (key == NamedKey::PageDown ? 1 : -1) * kEvidencePage);
        return Effect::Redraw;
      default:
        return std::nullopt;
    }
  }
  switch (key) {
    case NamedKey::Down:
      if (state.selected_pick + 1 < pick_count(state)) ++state.selected_pick;
      return Effect::Redraw;
    case NamedKey::Up:
      if (state.selected_pick > 0) --state.selected_pick;
      return Effect::Redraw;
    default:
      return std::nullopt;
  }
}

// The Plates view: arrows move the plate's time, F2 goes to the next plate.
std::optional<Effect> plates_key(ViewState& state, NamedKey key) {
  switch (key) {
    case NamedKey::Down:
    case NamedKey::Up:
      step_plate(state, key == NamedKey::Down ? 1 : -1);
      return Effect::Redraw;
    case NamedKey::F2:
      state.cycle_plate();
      return Effect::Redraw;
    default:
      return std::nullopt;
  }
}

// The keys every view shares, for those its own table leaves: Tab and F1 go to the next view,
// Enter runs the query, Escape quits, Backspace edits the query, F5 reads the bibliography
// again, Ctrl+C and Ctrl+O copy and open the selected address; the view keys Up, Down and F2
// only redraw where they mean nothing.
std::optional<Effect> any_view_key(ViewState& state, NamedKey key, bool ctrl) {
  switch (key) {
    case NamedKey::Tab:
    case NamedKey::F1:
      state.tab = static_cast<std::uint8_t>((state.tab + 1) % kViewCount);
      return Effect::Redraw;
    case NamedKey::Enter:
      return Effect::RunQuery;
    case NamedKey::Escape:
      return Effect::Exit;
    case NamedKey::Backspace:
      return edit_query_line(state, ctrl ? LineKey::WordBackspace : LineKey::Backspace);
    case NamedKey::F5:
      // Only a bibliography given on the command line can be read again.
      if (state.bib_path.empty()) return std::nullopt;
      return Effect::ReloadBib;
    case NamedKey::C:
    case NamedKey::O:
      if (!ctrl) return std::nullopt;
      if (selected_address(state).empty()) return Effect::None;
      return key == NamedKey::C ? Effect::CopyAddress : Effect::OpenAddress;
    case NamedKey::Up:
    case NamedKey::Down:
    case NamedKey::F2:
      return Effect::Redraw;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::size_t pick_count(const ViewState& state) {
  const nlohmann::json* picks = json_member(state.picks, "picks");
  return picks != nullptr && picks->is_array() ? picks->size() : 1;
}

std::string selected_address(const ViewState& state) {
  switch (state.view()) {
    case View::Search:
      if (state.library_open) {
        return state.selected_work < state.works.size() ? state.works[state.selected_work].link
                                                        : std::string();
      }
      return has_selected_hit(state) ? state.hits[*state.selected_hit].citation : std::string();
    case View::Picks:
      if (state.evidence_open) {
        const nlohmann::json* why = pick_evidence(state);
        if (why == nullptr || state.selected_evidence >= why->size()) return {};
        return string_member((*why)[state.selected_evidence], "hn_url");
      }
      if (const nlohmann::json* pick = selected_pick_object(state)) {
        return string_member(*pick, "canonical_url");
      }
      return {};
    case View::Plates:
    case View::Verify:
    case View::Devices:
      return {};
  }
  return {};
}

std::optional<Effect> press_named_key(ViewState& state, NamedKey key, bool ctrl) {
  // The write-back box, while it is open, takes every key.
  std::optional<Effect> effect = press_box_key(state, key, ctrl);
  if (effect || state.box) return effect;
  switch (state.view()) {
    case View::Search:
      effect = search_key(state, key, ctrl);
      break;
    case View::Picks:
      effect = picks_key(state, key);
      break;
    case View::Plates:
      effect = plates_key(state, key);
      break;
    case View::Verify:
    case View::Devices:
      break;
  }
  return effect ? effect : any_view_key(state, key, ctrl);
}

bool insert_text(ViewState& state, std::string_view text) {
  if (state.box)
    return !state.box->saving && LineEdit{state.box->text, state.box->caret}.insert(text);
  if (!LineEdit{state.query, state.caret}.insert(text)) return false;
  query_edited(state);
  return true;
}

Effect type_text(ViewState& state, std::string_view text) {
  if (text.empty()) return Effect::None;
  if (state.box) return insert_text(state, text) ? Effect::Redraw : Effect::None;
  if (state.view() == View::Search) {
    insert_text(state, text);
    return Effect::Redraw;
  }
  if (text.size() == 1 && text[0] >= '1' && text[0] <= '5') {
    state.tab = static_cast<std::uint8_t>(text[0] - '1');
    return Effect::Redraw;
  }
  return Effect::None;
}

namespace {

Effect click(ViewState& state, const Click& c) {
  if (state.box) return Effect::None;  // nothing moves under the write-back box
  const PointTarget target = target_at(state, c.x, c.y);
  if (state.library_open && target.kind == PointTarget::Kind::WorkCard) {
    state.selected_work = target.index;
    return c.clicks >= 2 ? press_library_key(state, NamedKey::Enter, false).value_or(Effect::Redraw)
                         : Effect::Redraw;
  }
  switch (target.kind) {
    case PointTarget::Kind::Tab:
      state.tab = static_cast<std::uint8_t>(target.index);
      return Effect::Redraw;
    case PointTarget::Kind::HitCard:
      if (c.clicks >= 2) return open_hit_detail(state, target.index);
      state.selected_hit = target.index;
      return Effect::Redraw;
    case PointTarget::Kind::PickCard:
      if (state.selected_pick != target.index) {
        state.selected_pick = target.index;
        state.evidence_open = false;
      }
      if (c.clicks >= 2 && !state.evidence_open) toggle_evidence(state);
      return Effect::Redraw;
    case PointTarget::Kind::WorkCard:
    case PointTarget::Kind::None:
      return Effect::None;
  }
  return Effect::None;
}

Effect wheel(ViewState& state, const Wheel& w) {
  if (w.steps == 0 || state.box) return Effect::None;
  const long steps = w.steps;
  switch (state.view()) {
    case View::Search:
      if (state.library_open) {
        press_library_key(state, steps > 0 ? NamedKey::Down : NamedKey::Up, false);
      } else if (state.detail_open) {
        scroll_by(state.detail_scroll, steps * static_cast<long>(kWheelLines));
      } else {
        state.hit_scroll =
            static_cast<std::size_t>(std::clamp(static_cast<long>(state.hit_scroll) + steps, 0L,
                                                static_cast<long>(max_hit_scroll(state))));
      }
      return Effect::Redraw;
    case View::Picks:
      if (state.evidence_open) {
        move_evidence(state, steps);  // the panel follows the selected piece
      } else {
        state.selected_pick =
            static_cast<std::size_t>(std::clamp(static_cast<long>(state.selected_pick) + steps, 0L,
                                                static_cast<long>(pick_count(state)) - 1));
      }
      return Effect::Redraw;
    case View::Plates:
      step_plate(state, steps);
      return Effect::Redraw;
    case View::Verify:
    case View::Devices:
      return Effect::None;
  }
  return Effect::None;
}

}  // namespace

Effect KeyInput::on_event(ViewState& state, const InputEvent& event) {
  if (const auto* press = std::get_if<KeyPress>(&event)) {
    drop_next_text_ = false;
    // News of the last write lasts until the next key.
    const bool had_news = !std::exchange(state.write_message, std::string()).empty();
    const std::optional<Effect> effect = press_named_key(state, press->key, press->ctrl);
    if (!effect) return had_news ? Effect::Redraw : Effect::None;
    if (*effect == Effect::None && had_news) return Effect::Redraw;
    // Space is the only command key that also types text; its text event must not type.
    if (press->key == NamedKey::Space) drop_next_text_ = true;
    return *effect;
  }
  if (std::holds_alternative<KeyRelease>(event)) {
    drop_next_text_ = false;
    return Effect::None;
  }
  if (const auto* c = std::get_if<Click>(&event)) return click(state, *c);
  if (const auto* w = std::get_if<Wheel>(&event)) return wheel(state, *w);
  const auto& typed = std::get<TextEntered>(event);
  if (drop_next_text_) {
    drop_next_text_ = false;
    return Effect::None;
  }
  return type_text(state, typed.text);
}

}  // namespace tessary::desktop
