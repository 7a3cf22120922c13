/*
 * Runs one query through the model, renders each tab from the resulting state, and gathers hits,
 * audit figures and command counts into one JSON object.
 */
#include "tessary-desktop/self_test.h"

#include "tessary-desktop/scene.h"

namespace tessary::desktop {
namespace {

// A key that is not found becomes JSON null, so the report has the same keys either way.
nlohmann::json value_or_null(const nlohmann::json& doc, std::string_view key) {
  const nlohmann::json* v = json_member(doc, key);
  return v != nullptr ? *v : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json run_self_test(Model& model) {
  model.query = kSelfTestQuery;
  model.run_query();
  nlohmann::json counts = nlohmann::json::array();
  bool ok = !model.hits.empty();
  for (std::uint8_t tab = 0; tab < kViewCount; ++tab) {
    model.tab = tab;
    const std::size_t n = render_scene(model).size();
    counts.push_back(n);
    // A view with 7 commands clears ok for good, yet later views are still counted.
    if (n < 8) ok = false;
  }
  nlohmann::json report = nlohmann::json::object();
  report["app"] = "tessary-desktop";
  report["cindral_quarantined"] = value_or_null(model.audit, "quarantined_retracted_count");
  report["ok"] = ok;
  report["picks_count"] = value_or_null(model.picks, "picks_count");
  report["search_hits"] = model.hits.size();
  report["version"] = kVersion;
  report["view_command_counts"] = std::move(counts);
  report["views"] = kViewCount;
  return report;
}

}  // namespace tessary::desktop
