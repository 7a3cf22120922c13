// One frame of each view, as the window paints it on every redraw: record the scene, clear
// the 1040 x 740 buffer and paint it (paint_frame). "direct" rasterises every glyph with FreeType
// each time; "cached" goes through a warm glyph cache. The floor is clearing the buffer and copying
// it once (what presenting costs at least).
//
// Uses the system's DejaVu Sans; skips when it is not installed. The Search view shows six
// hits with texts of the seed corpus's length.
//
// BM_Panel compares, through the same warm cache and with text measured by the font as the
// window does, the Latin Search frame with the frames that lay out more: the detail panel of a
// hit (a long statement and quote wrapped, the query's terms marked), the evidence panel of a
// pick, and the Latin frame scaled into a 1600 x 1200 window. Run it with random interleaving
// so that the contenders take turns.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "pellum/font.h"
#include "pellum/glyph_cache.h"
#include "pellum/rasterizer.h"
#include "pellum/text_shaper.h"
#include "pellum/utf8_decode.h"
#include "tessary-core/unicode.h"
#include "tessary-desktop/scene.h"
#include "tessary-desktop/viewport.h"
#include "tessary-ffi/citation_audit.h"
#include "tessary-ffi/pick_ranking.h"
#include "tessary-ffi/seed_corpus.h"

namespace {

using namespace tessary;
constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kW = 1040, kH = 740;

pellum::Font* shared_font() {
  static std::optional<pellum::Font> font = [] {
    std::optional<pellum::Font> f;
    if (auto loaded = pellum::Font::from_file(kFontPath)) f.emplace(std::move(*loaded));
    return f;
  }();
  return font ? &*font : nullptr;
}

desktop::ViewState view_state(int tab) {
  desktop::ViewState s;
  s.banner = "Zero-config offline store + FFI v0.72.0 \u00b7 Tab: switch view";
  s.picks = ffi::rank_picks(ffi::bundled_seed_comments());
  s.audit = ffi::cindral_bib_audit(s.probe_bib);
  s.tab = static_cast<std::uint8_t>(tab);
  if (tab == 0) {
    s.query = "Landauer";
    s.status = "6 cited results (BM25 + CJK bigrams)";
    for (const core::IdeaDoc& doc : ffi::bundled_seed_docs()) {
      s.hits.push_back({doc.speaker, doc.statement,
                        "https://tessary.app/watch?v=" + doc.media_id +
                            "&t=" + std::to_string(static_cast<int>(doc.t_start))});
    }
  }
  return s;
}

std::size_t glyph_count(const std::vector<pellum::DrawCommand>& cmds) {
  std::size_t n = 0;
  for (const auto& c : cmds)
    if (const auto* t = std::get_if<pellum::FillText>(&c)) {
      pellum::Utf8Decoder d(t->text);
      for (char32_t ch; d.next(ch);) ++n;
    }
  return n;
}

void BM_Frame(benchmark::State& state) {
  pellum::Font* font = shared_font();
  if (font == nullptr) {
    state.SkipWithError("no system font");
    return;
  }
  const bool cached = state.range(1) != 0;
  const desktop::ViewState s = view_state(static_cast<int>(state.range(0)));
  pellum::GlyphCache cache(*font);
  pellum::GlyphSource& glyphs = cached ? static_cast<pellum::GlyphSource&>(cache) : *font;
  std::vector<std::uint32_t> buffer(static_cast<std::size_t>(kW) * kH);
  {  // warm the cache and count
    auto cmds = desktop::render_scene(s);
    pellum::paint(cmds, glyphs, {buffer.data(), kW, kH, kW});
    state.counters["commands"] = static_cast<double>(cmds.size());
    state.counters["glyphs"] = static_cast<double>(glyph_count(cmds));
  }
  for (auto _ : state) {
    const auto cmds = desktop::render_scene(s);
    pellum::paint_frame(cmds, glyphs, {buffer.data(), kW, kH, kW});
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Frame)
    ->ArgNames({"view", "cached"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// 0: the Latin Search frame; 1: its detail panel; 2: the Picks evidence panel; 3: the Latin
// Search frame in a 1600 x 1200 window.
desktop::ViewState panel_state(int variant) {
  desktop::ViewState s = view_state(variant == 2 ? 1 : 0);
  if (variant == 1) {
    s.selected_hit = 0;
    s.detail_open = true;
    const std::vector<core::IdeaDoc> docs = ffi::bundled_seed_docs();
    const core::IdeaDoc& doc = docs.front();
    std::string statement, quote;
    for (int i = 0; i < 4; ++i) statement += doc.statement + " ";
    for (int i = 0; i < 6; ++i) quote += doc.quote + " Landauer ";
    s.detail = desktop::HitDetail{doc.speaker,
                                  statement,
                                  quote,
                                  doc.statement,
                                  "av",
                                  "2026-11-15",
                                  {"science", "verification"},
                                  s.hits.front().citation};
  } else if (variant == 2) {
    s.evidence_open = true;
  }
  return s;
}

void BM_Panel(benchmark::State& state) {
  pellum::Font* font = shared_font();
  if (font == nullptr) {
    state.SkipWithError("no system font");
    return;
  }
  const int variant = static_cast<int>(state.range(0));
  const desktop::ViewState s = panel_state(variant);
  const int w = variant == 3 ? 1600 : kW, h = variant == 3 ? 1200 : kH;
  pellum::GlyphCache cache(*font);
  const desktop::TextWidth width = desktop::glyph_text_width(cache);
  std::vector<std::uint32_t> buffer(static_cast<std::size_t>(w) * h);
  auto frame = [&] {
    auto cmds = desktop::place(desktop::render_scene(s, width), desktop::Viewport::fit(w, h), w, h);
    pellum::paint_frame(cmds, cache, {buffer.data(), w, h, w});
    return cmds;
  };
  {
    const auto cmds = frame();  // warm the cache and count
    state.counters["commands"] = static_cast<double>(cmds.size());
    state.counters["glyphs"] = static_cast<double>(glyph_count(cmds));
  }
  for (auto _ : state) {
    frame();
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Panel)->ArgName("variant")->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The Search view in other scripts, painted through the shaper as the window paints it:
// six hits of Japanese text (ideographs and kana from the fallback CJK font), or Japanese and
// Arabic hits (shaped, right to left), against the same view with the Latin seed hits through
// the same shaper. "fresh query" changes the query line on every frame, as typing does, so
// that one line is shaped anew each time.
desktop::ViewState script_state(int script) {
  desktop::ViewState s = view_state(0);
  if (script == 0) return s;
  const std::string japanese =
      "\u6771\u4eac\u5927\u5b66\u306e\u7814\u7a76\u8005\u306f\u91cf\u5b50\u8a08\u7b97"
      "\u6a5f\u306e\u8aa4\u308a\u8a02\u6b63\u3092\u8aac\u660e\u3057\u305f\u3002";
  const std::string arabic =
      "\u0634\u0631\u062d \u0627\u0644\u0628\u0627\u062d\u062b\u0648\u0646 \u0641\u064a "
      "\u062c\u0627\u0645\u0639\u0629 \u0627\u0644\u0642\u0627\u0647\u0631\u0629 "
      "\u062a\u0635\u062d\u064a\u062d \u0627\u0644\u0623\u062e\u0637\u0627\u0621 ";
  s.query = "\u91cf\u5b50\u8a08\u7b97";
  for (std::size_t i = 0; i < s.hits.size(); ++i) {
    desktop::Hit& hit = s.hits[i];
    const bool rtl = script == 2 && i % 2 == 1;
    const std::string& text = rtl ? arabic : japanese;
    hit.speaker = rtl ? "\u0623\u062d\u0645\u062f \u0639\u0644\u064a" : "\u5c71\u7530\u592a\u90ce";
    hit.statement.clear();
    while (core::scalar_count(hit.statement) < 110) hit.statement += text;
  }
  return s;
}

void BM_ScriptFrame(benchmark::State& state) {
  pellum::Font* font = shared_font();
  if (font == nullptr) {
    state.SkipWithError("no system font");
    return;
  }
  const int script = static_cast<int>(state.range(0));
  const bool fresh_query = state.range(1) != 0;
  pellum::TextShaper shaper(*font);
  const desktop::TextWidth width = desktop::glyph_text_width(shaper);
  std::vector<std::uint32_t> buffer(static_cast<std::size_t>(kW) * kH);
  {  // warm the caches (and load the fallback font) and count
    const auto cmds = desktop::render_scene(script_state(script), width);
    pellum::paint(cmds, shaper, {buffer.data(), kW, kH, kW});
    state.counters["glyphs"] = static_cast<double>(glyph_count(cmds));
  }
  desktop::ViewState s = script_state(script);
  const std::string query = s.query;
  std::uint64_t frame = 0;
  for (auto _ : state) {
    if (fresh_query) s.query = query + " " + std::to_string(++frame);
    const auto cmds = desktop::render_scene(s, width);
    pellum::paint_frame(cmds, shaper, {buffer.data(), kW, kH, kW});
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.counters["lines_shaped"] = static_cast<double>(shaper.lines_shaped());
}
BENCHMARK(BM_ScriptFrame)
    ->ArgNames({"script", "fresh_query"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The detail panel in other scripts, painted through the shaper as the window paints it:
// 0 the Latin Search frame of six hits (the baseline), 1 the Latin detail panel of BM_Panel,
// 2 the detail panel of a Japanese idea (a statement of about 500 characters and a quote of
// about 800, wrapped, the query's terms marked), 3 the same in Arabic with Hebrew and Latin
// inside (shaped right to left, the marks placed through the glyphs' clusters).
desktop::ViewState detail_script_state(int variant) {
  if (variant == 0) return view_state(0);
  desktop::ViewState s = panel_state(1);
  if (variant == 1) return s;
  const std::string japanese =
      "\u6771\u4eac\u5927\u5b66\u306e\u7814\u7a76\u8005\u306f\u91cf\u5b50\u8a08\u7b97"
      "\u6a5f\u306e\u8aa4\u308a\u8a02\u6b63\u3092\u8aac\u660e\u3057\u305f\u3002";
  const std::string arabic =
      "\u0634\u0631\u062d \u0627\u0644\u0628\u0627\u062d\u062b\u0648\u0646 \u0641\u064a "
      "\u062c\u0627\u0645\u0639\u0629 \u0627\u0644\u0642\u0627\u0647\u0631\u0629 "
      "\u062a\u0635\u062d\u064a\u062d \u0627\u0644\u0623\u062e\u0637\u0627\u0621 "
      "\u05ea\u05d9\u05e7\u05d5\u05df qubit ";
  const std::string& text = variant == 2 ? japanese : arabic;
  s.query = variant == 2 ? "\u91cf\u5b50\u8a08\u7b97" : "\u062a\u0635\u062d\u064a\u062d qubit";
  std::string statement, quote;
  while (core::scalar_count(statement) < 500) statement += text;
  while (core::scalar_count(quote) < 800) quote += text;
  s.hits.front().statement = statement;
  s.detail->speaker = variant == 2 ? "\u5c71\u7530\u592a\u90ce" : "\u0623\u062d\u0645\u062f";
  s.detail->statement = statement;
  s.detail->quote = quote;
  return s;
}

void BM_DetailScript(benchmark::State& state) {
  pellum::Font* font = shared_font();
  if (font == nullptr) {
    state.SkipWithError("no system font");
    return;
  }
  const desktop::ViewState s = detail_script_state(static_cast<int>(state.range(0)));
  pellum::TextShaper shaper(*font);
  const desktop::TextWidth width = desktop::glyph_text_width(shaper);
  std::vector<std::uint32_t> buffer(static_cast<std::size_t>(kW) * kH);
  auto frame = [&] {
    auto cmds = desktop::render_scene(s, width);
    pellum::paint_frame(cmds, shaper, {buffer.data(), kW, kH, kW});
    return cmds;
  };
  {  // warm the caches (and load the fallback font) and count
    const auto cmds = frame();
    state.counters["commands"] = static_cast<double>(cmds.size());
    state.counters["glyphs"] = static_cast<double>(glyph_count(cmds));
  }
  for (auto _ : state) {
    frame();
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DetailScript)->ArgName("variant")->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_ClearAndCopy(benchmark::State& state) {
  std::vector<std::uint32_t> buffer(static_cast<std::size_t>(kW) * kH);
  std::vector<std::uint32_t> window(buffer.size());
  for (auto _ : state) {
    std::memset(buffer.data(), 0, buffer.size() * 4);
    benchmark::ClobberMemory();
    std::memcpy(window.data(), buffer.data(), buffer.size() * 4);
    benchmark::DoNotOptimize(window.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ClearAndCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
