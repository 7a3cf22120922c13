#include "tessary-desktop/keys.h"

#include <algorithm>

#include "tessary-core/unicode.h"

namespace tessary::desktop {

std::size_t pick_count(const ViewState& state) {
  if (state.picks.is_object()) {
    auto it = state.picks.find("picks");
    if (it != state.picks.end() && it->is_array()) return it->size();
  }
  return 1;
}

std::optional<Effect> press_named_key(ViewState& state, NamedKey key) {
  const View view = state.view();
  switch (key) {
    case NamedKey::Enter:
      return Effect::RunQuery;
    case NamedKey::Tab:
    case NamedKey::F1:
      state.tab = static_cast<std::uint8_t>((state.tab + 1) % kViewCount);
      return Effect::Redraw;
    case NamedKey::Escape:
      return Effect::Exit;
    case NamedKey::Backspace:
      if (!state.query.empty()) {
        // Remove the last scalar value, not the last byte.
        std::size_t end = state.query.size() - 1;
        while (end > 0 && (static_cast<unsigned char>(state.query[end]) & 0xC0) == 0x80) --end;
        state.query.erase(end);
      }
      return Effect::Redraw;
    case NamedKey::Space:
      if (view != View::Picks) return std::nullopt;
      state.why_open = !state.why_open;
      return Effect::Redraw;
    case NamedKey::Down:
      if (view == View::Picks && state.selected_pick + 1 < pick_count(state)) {
        ++state.selected_pick;
      } else if (view == View::Plates) {
        state.plate_t = std::min<std::uint32_t>(state.plate_t + 100, 1000);
      }
      return Effect::Redraw;
    case NamedKey::Up:
      if (view == View::Picks && state.selected_pick > 0) {
        --state.selected_pick;
      } else if (view == View::Plates) {
        state.plate_t = state.plate_t >= 100 ? state.plate_t - 100 : 0;
      }
      return Effect::Redraw;
    case NamedKey::F2:
      if (view == View::Picks) {
        state.neutral_thumbs = !state.neutral_thumbs;
      } else if (view == View::Plates) {
        state.cycle_plate();
      }
      return Effect::Redraw;
    case NamedKey::Other:
      return std::nullopt;
  }
  return std::nullopt;
}

Effect type_text(ViewState& state, std::string_view text) {
  if (text.empty()) return Effect::None;
  if (state.view() == View::Search) {
    for (char32_t ch : core::decode_utf8(text)) {
      if (ch > 31 && !(ch >= 127 && ch <= 159)) core::append_utf8(state.query, ch);
    }
    return Effect::Redraw;
  }
  if (text.size() == 1 && text[0] >= '1' && text[0] <= '5') {
    state.tab = static_cast<std::uint8_t>(text[0] - '1');
    return Effect::Redraw;
  }
  return Effect::None;
}

Effect KeyInput::on_event(ViewState& state, const InputEvent& event) {
  if (const auto* press = std::get_if<KeyPress>(&event)) {
    drop_next_text_ = false;
    const std::optional<Effect> effect = press_named_key(state, press->key);
    if (!effect) return Effect::None;
    // Space is the only command key that also types text; its text event must not type.
    if (press->key == NamedKey::Space) drop_next_text_ = true;
    return *effect;
  }
  if (std::holds_alternative<KeyRelease>(event)) {
    drop_next_text_ = false;
    return Effect::None;
  }
  const auto& typed = std::get<TextEntered>(event);
  if (drop_next_text_) {
    drop_next_text_ = false;
    return Effect::None;
  }
  return type_text(state, typed.text);
}

}  // namespace tessary::desktop
