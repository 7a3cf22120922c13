// The keys of the library in the Search view: F4 opens and closes the list of works, Up/Down
// and Page Up/Down move the selection (or scroll an open detail), Enter and F3 open and
// close the selected work's detail, Escape closes the detail and then the list, Ctrl+C
// copies the selected work's reference. Query editing keys are left to the Search view.
#include <algorithm>

#include "tessary-desktop/keys.h"

namespace tessary::desktop {
namespace {

// Lines of the detail that Page Up/Down scroll by.
constexpr std::size_t kDetailPage = 10;

void select_work(ViewState& state, long delta) {
  if (state.works.empty()) return;
  const long last = static_cast<long>(state.works.size()) - 1;
  state.selected_work = static_cast<std::size_t>(
      std::clamp(static_cast<long>(state.selected_work) + delta, 0L, last));
  // The page shown follows the selection.
  if (state.selected_work < state.work_scroll) state.work_scroll = state.selected_work;
  if (state.selected_work >= state.work_scroll + kCardsPerPage) {
    state.work_scroll = state.selected_work + 1 - kCardsPerPage;
  }
}

void scroll_detail(ViewState& state, long delta) {
  const long at = static_cast<long>(state.work_detail_scroll) + delta;
  state.work_detail_scroll = static_cast<std::size_t>(std::max(at, 0L));
}

Effect toggle_detail(ViewState& state) {
  if (state.work_detail) {
    state.work_detail.reset();
    return Effect::Redraw;
  }
  if (state.selected_work >= state.works.size()) return Effect::Redraw;
  state.work_detail_scroll = 0;
  return Effect::OpenWork;
}

}  // namespace

std::optional<Effect> press_library_key(ViewState& state, NamedKey key, bool ctrl) {
  // News of the last copy lasts until the next key of the library.
  state.library_message.clear();
  if (key == NamedKey::F4) {
    state.work_detail.reset();
    state.library_open = !state.library_open;
    return state.library_open ? Effect::OpenLibrary : Effect::Redraw;
  }
  if (!state.library_open) return std::nullopt;
  const bool detail = state.work_detail.has_value();
  switch (key) {
    case NamedKey::C:
      if (!ctrl) return std::nullopt;
      return state.selected_work < state.works.size() ? Effect::CopyReference : Effect::None;
    case NamedKey::O:
      if (!ctrl) return std::nullopt;
      return selected_address(state).empty() ? Effect::None : Effect::OpenAddress;
    case NamedKey::Enter:
    case NamedKey::F3:
      return toggle_detail(state);
    case NamedKey::Escape:
      if (detail) {
        state.work_detail.reset();
      } else {
        state.library_open = false;
      }
      return Effect::Redraw;
    case NamedKey::Up:
    case NamedKey::Down: {
      const long dir = key == NamedKey::Down ? 1 : -1;
      if (detail) {
        scroll_detail(state, dir);
      } else {
        select_work(state, dir);
      }
      return Effect::Redraw;
    }
    case NamedKey::PageUp:
    case NamedKey::PageDown: {
      const long dir = key == NamedKey::PageDown ? 1 : -1;
      if (detail) {
        scroll_detail(state, dir * static_cast<long>(kDetailPage));
      } else {
        select_work(state, dir * static_cast<long>(kCardsPerPage));
      }
      return Effect::Redraw;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace tessary::desktop
