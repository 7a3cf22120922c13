// The Verify view: the probe bibliography and its retraction audit, as recorded numbers.
#include "tessary-desktop/palette.h"
#include "tessary-desktop/scene.h"

namespace tessary::desktop {
namespace {

// Prints the value as JSON, so a string appears in quotes and a number as stored. A missing key
// gives the word null, which keeps the counts line complete for an odd or empty audit.
std::string json_or_null(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = json_member(object, key);
  return v != nullptr ? compact_json(*v) : "null";
}

// The flagged DOIs of the user's bibliography, each with the keys of the entries citing it,
// as many as the panel holds, and the outcome of the last reload below the panel.
void record_flagged(const ViewState& state, pellum::RenderCtx& ctx) {
  using namespace palette;
  const nlohmann::json* flagged = json_member(state.audit, "quarantined");
  // A missing list, or one that is not an array, counts as zero, so the indexing in the loop below
  // is reached only for a real array.
  const std::size_t count = flagged != nullptr && flagged->is_array() ? flagged->size() : 0;
  constexpr std::size_t kRows = 5;
  ctx.fill_text({38, 276, 964, 16},
                count == 0 ? std::string("No DOI of this file has a retraction notice.")
                           : "Retraction notices (DOI \u2192 BibTeX entries):",
                kText, 12.5f);
  for (std::size_t i = 0; i < count && i < kRows; ++i) {
    const nlohmann::json* doi = json_member((*flagged)[i], "doi");
    const std::string text = doi != nullptr && doi->is_string() ? doi->get<std::string>() : "";
    std::string keys;
    // Looks up the DOI exactly as the audit spells it. Two citing entries a and b give "a, b"; a
    // DOI that is not in the map gets the placeholder text instead.
    if (auto it = state.bib_entries.find(text); it != state.bib_entries.end()) {
      for (const std::string& key : it->second) keys += (keys.empty() ? "" : ", ") + key;
    }
    const std::string line = text + "  \u2192  " + (keys.empty() ? "(no entry key)" : keys);
    // Clipping comes after the keys are joined, so a long key list is shortened while the DOI in
    // front stays readable.
    ctx.fill_text({52, 298 + 20.0f * static_cast<float>(i), 950, 16}, clip(line, 120), kAmber, 12);
  }
  // The check also keeps the unsigned subtraction from wrapping. With 12 flagged DOIs, five are
  // listed and this line, in the sixth row position, says 7 more.
  if (count > kRows) {
    ctx.fill_text({52, 298 + 20.0f * kRows, 950, 16},
                  "\u2026 and " + std::to_string(count - kRows) + " more flagged", kMuted, 12);
  }
  ctx.fill_text({24, 414, 992, 16}, state.bib_note, kMuted, 12);
}

}  // namespace

void record_verify(const ViewState& state, pellum::RenderCtx& ctx) {
  using namespace palette;
  ctx.fill_text({24, 130, 992, 20}, "cindral BibTeX Retraction Audit (Zero-Egress FFI)", kTeal, 15);
  const pellum::Rect panel{24, 164, 992, 240};
  // The panel is filled before its texts are recorded, because later commands paint over earlier
  // ones.
  ctx.fill_rect(panel, kPanel);
  ctx.stroke_rect(panel, kBorder, 1);
  // An empty path means that no file is loaded, so the built-in probe is shown; the same test at
  // the end decides whether the flagged list follows.
  if (state.bib_path.empty()) {
    ctx.fill_text({38, 180, 964, 18}, "Active BibTeX Probe: " + clip(state.probe_bib, 94), kText,
                  13);
  } else {
    ctx.fill_text({38, 180, 964, 18},
                  "BibTeX file: " + clip(state.bib_path, 70) + " \u00b7 " +
                      std::to_string(state.bib_entry_count) + " entries \u00b7 F5 reloads",
                  kText, 13);
  }
  ctx.fill_text({38, 214, 964, 18},
                "DOIs detected: " + json_or_null(state.audit, "dois_detected") + " \u00b7 Clean: " +
                    json_or_null(state.audit, "clean_count") + " \u00b7 Quarantined Retracted: " +
                    json_or_null(state.audit, "quarantined_retracted_count") +
                    " \u00b7 non_arbiter=true",
                kAmber, 13.5f);
  const nlohmann::json* sha = json_member(state.audit, "bib_sha256");
  // The type is checked before get, which throws for a value that is not a string; anything else
  // leaves the label without a hash.
  ctx.fill_text({38, 248, 964, 16},
                "SHA-256 lock: " +
                    (sha != nullptr && sha->is_string() ? sha->get<std::string>() : std::string()),
                kMuted, 12);
  if (!state.bib_path.empty()) record_flagged(state, ctx);
}

}  // namespace tessary::desktop
