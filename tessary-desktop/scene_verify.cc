// The Verify view: the probe bibliography and its retraction audit, as recorded numbers.
#include "tessary-desktop/palette.h"
#include "tessary-desktop/scene.h"

namespace tessary::desktop {
namespace {

std::string json_or_null(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = json_member(object, key);
  return v != nullptr ? compact_json(*v) : "null";
}

}  // namespace

void record_verify(const ViewState& state, pellum::RenderCtx& ctx) {
  using namespace palette;
  ctx.fill_text({24, 130, 992, 20}, "cindral BibTeX Retraction Audit (Zero-Egress FFI)", kTeal,
                15);
  const pellum::Rect panel{24, 164, 992, 240};
  ctx.fill_rect(panel, kPanel);
  ctx.stroke_rect(panel, kBorder, 1);
  ctx.fill_text({38, 180, 964, 18}, "Active BibTeX Probe: " + clip(state.probe_bib, 94), kText,
                13);
  ctx.fill_text({38, 214, 964, 18},
                "DOIs detected: " + json_or_null(state.audit, "dois_detected") +
                    " \u00b7 Clean: " + json_or_null(state.audit, "clean_count") +
                    " \u00b7 Quarantined Retracted: " +
                    json_or_null(state.audit, "quarantined_retracted_count") +
                    " \u00b7 non_arbiter=true",
                kAmber, 13.5f);
  const nlohmann::json* sha = json_member(state.audit, "bib_sha256");
  ctx.fill_text({38, 248, 964, 16},
                "SHA-256 lock: " + (sha != nullptr && sha->is_string() ? sha->get<std::string>()
                                                                      : std::string()),
                kMuted, 12);
}

}  // namespace tessary::desktop
