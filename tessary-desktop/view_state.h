#pragma once
// Everything the window shows, as plain fields that the scenes read and the key handling
// writes. The model (model.h) adds the store and the search index on top of these fields;
// keeping them apart lets scenes and keys be exercised without building a store.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessary-ffi/version.h"

namespace tessary::desktop {

// One search result as the Search view shows it.
struct Hit {
  std::string speaker;    // empty when the idea has none
  std::string statement;
  std::string citation;   // the store's citation of the idea's moment

  bool operator==(const Hit&) const = default;
};

inline constexpr std::string_view kVersion = ffi::kFfiVersion;
inline constexpr std::string_view kInitialStatus =
    "Type a question + Enter \u00b7 Tab cycles 5 native views \u00b7 Up/Down adjusts view";
inline constexpr std::string_view kInitialPlate = "rram-40nm-landauer";
inline constexpr std::string_view kProbeBib =
    "@article{clean1, doi={10.1126/science.1225829}}\n"
    "@article{retracted1, doi={10.1000/retracted-canary}}";

// The five views, in tab order.
enum class View : std::uint8_t { Search = 0, Picks = 1, Plates = 2, Verify = 3, Devices = 4 };
inline constexpr std::uint8_t kViewCount = 5;

struct ViewState {
  std::string banner;               // second header line
  std::string query;                // typed in the Search view
  std::vector<Hit> hits;            // last query's results, at most kMaxHits
  std::string status{kInitialStatus};
  std::string plate_id{kInitialPlate};
  std::string probe_bib{kProbeBib};  // the bibliography the Verify view audits
  nlohmann::json picks;             // the picks document
  nlohmann::json audit;             // the audit document of probe_bib
  std::size_t selected_pick = 0;    // within the picks list
  std::uint32_t plate_t = 500;      // per mille, 0..1000 in steps of 100
  bool why_open = false;            // the selected pick shows its evidence
  bool neutral_thumbs = true;       // mid-frame thumbnails; false: publisher thumbnails
  std::uint8_t tab = 0;             // current view, 0..4

  View view() const { return static_cast<View>(tab); }
  // Moves plate_id to the next plate of the cycle; plate_t is kept.
  void cycle_plate();
};

inline constexpr std::size_t kMaxHits = 6;

// The plate after `plate_id` in the fixed cycle; any id outside the cycle goes to its start.
std::string next_plate_id(std::string_view plate_id);

}  // namespace tessary::desktop
