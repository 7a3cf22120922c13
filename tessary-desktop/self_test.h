#pragma once
// The self-test: the seed model, one fixed query, the drawing commands of every view counted
// off-screen, and a one-line report. No font, window or event loop is involved.

#include <nlohmann/json.hpp>

#include "tessary-desktop/model.h"

namespace tessary::desktop {

// The fixed query; over the seed corpus it finds one idea.
inline constexpr std::string_view kSelfTestQuery = "Landauer";

// Runs the query on `model`, records every view (leaving `tab` at the last one) and returns
// the report: app, cindral_quarantined, ok, picks_count, search_hits, version,
// view_command_counts, views. "ok" holds when there is a hit and every view records at
// least 8 commands.
nlohmann::json run_self_test(Model& model);

}  // namespace tessary::desktop
